/*
 * Binds the paths of the web API to controller functions. RegisterAll creates one module per
 * prefix on the router and hands it straight to the function of that area, which declares verb,
 * path, handler and, for some routes, the ReadOnly effect. Handlers that return their answer pass
 * through Result, which gives them one common signature; Captcha and GetLocalFolders are
 * registered as self-writing routes and are passed bare.
 */
#include "web/routes/static_web_api_routes.h"

#include "web/api/account_controller.h"
#include "web/api/captcha_controller.h"
#include "web/api/common_controller.h"
#include "web/api/history_controller.h"
#include "web/api/wizard_controller.h"

namespace web::StaticWebApiRoutes {

namespace {

// Adapts a handler to the signature the route table stores. The explicit ApiAnswer return type
// converts whatever the handler returns, so handlers with different return types fit as long as
// each converts to ApiAnswer.
template <typename F>
std::function<ApiAnswer(RequestContext&)> Result(F f) {
  // The handler is captured by copy because the returned function outlives this call; a reference
  // to the parameter would dangle.
  return [f](RequestContext& context) -> ApiAnswer { return f(context); };
}

}  // namespace

void RegisterCommon(WebApiModule& m) {
  // The same path is registered twice under different verbs, so GET and POST reach different
  // functions. Of the two, only the GET declares ReadOnly.
  m.RegisterControllerRoute(RouteVerb::Get, "/PageInfo", Result(common_controller::PageInfo),
                            RouteEffect::ReadOnly);
  m.RegisterControllerRoute(RouteVerb::Post, "/PageInfo", Result(common_controller::PageInfoPost));
  // This route and the next accept any verb and leave out the effect argument, so the default of
  // RegisterControllerRoute applies to them.
  m.RegisterControllerRoute(RouteVerb::Any, "/BackupNow", Result(common_controller::BackupNow));
  m.RegisterControllerRoute(RouteVerb::Any, "/CancelNow", Result(common_controller::CancelNow));
}

void RegisterAccount(WebApiModule& m) {
  // Passed without Result: a self-writing route does not hand back an ApiAnswer for the module to
  // write.
  m.RegisterSelfWritingRoute(RouteVerb::Get, "/Captcha", captcha_controller::Captcha,
                             RouteEffect::ReadOnly);
  // Login and the three password routes below are bound to POST alone, so this table gives a GET
  // of those paths no handler.
  m.RegisterControllerRoute(RouteVerb::Post, "/Login", Result(account_controller::Login));
  m.RegisterControllerRoute(RouteVerb::Post, "/RetrievePassword",
                            Result(account_controller::RetrievePassword));
  m.RegisterControllerRoute(RouteVerb::Post, "/ResetPassword",
                            Result(account_controller::ResetPassword));
  m.RegisterControllerRoute(RouteVerb::Post, "/ChangePassword",
                            Result(account_controller::ChangePassword));
  m.RegisterControllerRoute(RouteVerb::Any, "/Logout", Result(account_controller::Logout));
  m.RegisterControllerRoute(RouteVerb::Post, "/SwitchDomain",
                            Result(account_controller::SwitchDomain));
  m.RegisterControllerRoute(RouteVerb::Any, "/GetAccounts",
                            Result(account_controller::GetAccounts));
  m.RegisterControllerRoute(RouteVerb::Any, "/GetAccount", Result(account_controller::GetAccount));
  m.RegisterControllerRoute(RouteVerb::Any, "/DelAccount", Result(account_controller::DelAccount));
  m.RegisterControllerRoute(RouteVerb::Any, "/SaveAccount",
                            Result(account_controller::SaveAccount));
#ifdef RAROZURID_TEST_HOOKS
  // Compiled in only when RAROZURID_TEST_HOOKS is defined; in other builds this table has no such
  // path.
  m.RegisterControllerRoute(RouteVerb::Get, "/TestCaptchaCode",
                            Result(captcha_controller::TestCaptchaCode), RouteEffect::ReadOnly);
#endif
}

void RegisterWizard(WebApiModule& m) {
  m.RegisterControllerRoute(RouteVerb::Any, "/WizardWelcome",
                            Result(wizard_controller::WizardWelcome));
  m.RegisterControllerRoute(RouteVerb::Any, "/WizardStorage",
                            Result(wizard_controller::WizardStorage));
  // The second self-writing route, also passed without Result.
  m.RegisterSelfWritingRoute(RouteVerb::Get, "/GetLocalFolders", wizard_controller::GetLocalFolders,
                             RouteEffect::ReadOnly);
  // Read-only like the route above, yet it returns its answer through Result: how a route writes
  // and what effect it has are independent choices.
  m.RegisterControllerRoute(RouteVerb::Get, "/GetFreeSpace",
                            Result(wizard_controller::GetFreeSpace), RouteEffect::ReadOnly);
  // A GET without ReadOnly, unlike the two GET routes above. The effect is declared by hand and
  // does not follow from the verb, so decide it for each new route by what the handler does.
  m.RegisterControllerRoute(RouteVerb::Get, "/WizardCreateFolder",
                            Result(wizard_controller::WizardCreateFolder));
  // POST alone, while the wizard's page steps around it accept any verb.
  m.RegisterControllerRoute(RouteVerb::Post, "/AddNewDomain",
                            Result(wizard_controller::AddNewDomain));
  m.RegisterControllerRoute(RouteVerb::Any, "/WizardDomain",
                            Result(wizard_controller::WizardDomain));
  m.RegisterControllerRoute(RouteVerb::Any, "/WizardGrantAccess",
                            Result(wizard_controller::WizardGrantAccess));
  m.RegisterControllerRoute(RouteVerb::Any, "/WizardGetUsers",
                            Result(wizard_controller::WizardGetUsers));
  m.RegisterControllerRoute(RouteVerb::Any, "/WizardSaveUsers",
                            Result(wizard_controller::WizardSaveUsers));
  m.RegisterControllerRoute(RouteVerb::Any, "/WizardFinish",
                            Result(wizard_controller::WizardFinish));
}
void RegisterRestoreFrom(WebApiModule&) {}
void RegisterContacts(WebApiModule&) {}
void RegisterCalendar(WebApiModule&) {}
void RegisterTasks(WebApiModule&) {}
void RegisterGmail(WebApiModule&) {}
void RegisterDrive(WebApiModule&) {}
void RegisterSharedDrive(WebApiModule&) {}
// All five routes accept any verb and use the default effect; a path beginning with Get does not
// by itself make a route ReadOnly.
void RegisterHistory(WebApiModule& m) {
  m.RegisterControllerRoute(RouteVerb::Any, "/GetBackupHistory",
                            Result(history_controller::GetBackupHistory));
  m.RegisterControllerRoute(RouteVerb::Any, "/GetBackupDetails",
                            Result(history_controller::GetBackupDetails));
  m.RegisterControllerRoute(RouteVerb::Any, "/GetBackupErrors",
                            Result(history_controller::GetBackupErrors));
  m.RegisterControllerRoute(RouteVerb::Any, "/GetRestoreHistory",
                            Result(history_controller::GetRestoreHistory));
  m.RegisterControllerRoute(RouteVerb::Any, "/GetRestoreDetails",
                            Result(history_controller::GetRestoreDetails));
}
void RegisterSettings(WebApiModule&) {}

// AddModule returns a reference to the module, which the area's function fills at once. Prefix and
// path together name the endpoint: "/api/account" with "/Login" stands for /api/account/Login.
void RegisterAll(WebRouter& router) {
  RegisterCommon(router.AddModule("/api/common"));
  RegisterAccount(router.AddModule("/api/account"));
  RegisterWizard(router.AddModule("/api/wizard"));
  RegisterRestoreFrom(router.AddModule("/api/restorefrom"));
  RegisterContacts(router.AddModule("/api/contacts"));
  RegisterCalendar(router.AddModule("/api/calendar"));
  RegisterTasks(router.AddModule("/api/tasks"));
  RegisterGmail(router.AddModule("/api/gmail"));
  RegisterDrive(router.AddModule("/api/drive"));
  RegisterSharedDrive(router.AddModule("/api/shareddrive"));
  RegisterHistory(router.AddModule("/api/history"));
  // The prefix is the singular "setting" although the function says Settings; clients depend on
  // the string, not on the function's name.
  RegisterSettings(router.AddModule("/api/setting"));
}

}  // namespace web::StaticWebApiRoutes
