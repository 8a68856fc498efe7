#pragma once
// The route table of the web API: one registration function per area, each filling its module
// in the order of its routes. Areas whose endpoints are not built yet stay empty (404).
#include "web/http/web_router.h"

namespace web::StaticWebApiRoutes {

void RegisterCommon(WebApiModule& module);
void RegisterAccount(WebApiModule& module);
void RegisterWizard(WebApiModule& module);
void RegisterRestoreFrom(WebApiModule& module);
void RegisterContacts(WebApiModule& module);
void RegisterCalendar(WebApiModule& module);
void RegisterTasks(WebApiModule& module);
void RegisterGmail(WebApiModule& module);
void RegisterDrive(WebApiModule& module);
void RegisterSharedDrive(WebApiModule& module);
void RegisterHistory(WebApiModule& module);
void RegisterSettings(WebApiModule& module);

// The twelve modules, in their order, on the router.
void RegisterAll(WebRouter& router);

}  // namespace web::StaticWebApiRoutes
