#pragma once
// The routes of "/api/wizard": one ApiSetupWizard per request. Only AddNewDomain checks the
// login itself; the steps are guarded by the wizard's own gate. Multipart bodies that do not
// parse end the call with an error the router answers with status 500.
#include "web/http/api_answer.h"
#include "web/http/request_context.h"
#include "web/payload/web_api_result.h"

namespace web::wizard_controller {

WebApiResult WizardWelcome(RequestContext& context);
WebApiResult WizardStorage(RequestContext& context);
// Writes the bare array of folder nodes, or the empty JSON string with the failure's status.
void GetLocalFolders(RequestContext& context);
WebApiResult GetFreeSpace(RequestContext& context);
WebApiResult WizardCreateFolder(RequestContext& context);
WebApiResult WizardDomain(RequestContext& context);
WebApiResult WizardGrantAccess(RequestContext& context);
WebApiResult WizardGetUsers(RequestContext& context);
WebApiResult WizardSaveUsers(RequestContext& context);
WebApiResult WizardFinish(RequestContext& context);
// Level 99.
WebApiResult AddNewDomain(RequestContext& context);

}  // namespace web::wizard_controller
