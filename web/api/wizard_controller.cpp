/*
 * Turns each setup-wizard request into one call on an ApiSetupWizard that is built over the
 * request's context and lives only for that call. Query values are read here and passed on as
 * arguments. Results travel back as the return value, except for the folder listing, which is
 * written straight into the response.
 */
#include "web/api/wizard_controller.h"

#include <optional>

#include "web/api/api_setup_wizard.h"
#include "web/payload/web_payload_json.h"

namespace web::wizard_controller {
namespace {

// A missing parameter and an empty one look the same to the caller; handlers that must tell them
// apart call Last() themselves.
std::string WizardQueryValue(RequestContext& context, const char* name) {
  return context.Query().Last(name).value_or("");
}

}  // namespace

WebApiResult WizardWelcome(RequestContext& context) {
  context.EnsureSession();
  ApiSetupWizard api(&context);
  return api.WizardWelcomeAsync();
}

WebApiResult WizardStorage(RequestContext& context) {
  ApiSetupWizard api(&context);
  return api.WizardStorageAsync();
}

void GetLocalFolders(RequestContext& context) {
  ApiSetupWizard api(&context);
  FolderPicker::Listing listing = api.GetLocalFoldersAsync(WizardQueryValue(context, "id"));
  HttpResponse& response = context.Response();
  response.status = listing.status;
  response.Set("Content-Type", "application/json; charset=utf-8");
  // Two quote characters keep the failure body valid JSON under the content type set above.
  response.body = listing.status == 200 ? WebPayloadJson::Serialize(listing.folders) : "\"\"";
}

WebApiResult GetFreeSpace(RequestContext& context) {
  ApiSetupWizard api(&context);
  std::optional<std::string> dir = context.Query().Last("dir");
  // A missing dir ends the call with an exception, while an empty one is passed on.
  if (!dir)
    throw std::invalid_argument("The query has no \"dir\".");
  return api.GetFreeSpaceAsync(*dir);
}

WebApiResult WizardCreateFolder(RequestContext& context) {
  ApiSetupWizard api(&context);
  return api.WizardCreateFolder(WizardQueryValue(context, "dir"),
                                WizardQueryValue(context, "newfolder"));
}

WebApiResult WizardDomain(RequestContext& context) {
  ApiSetupWizard api(&context);
  return api.WizardDomainAsync();
}

WebApiResult WizardGrantAccess(RequestContext& context) {
  ApiSetupWizard api(&context);
  return api.WizardGrantAccess();
}

WebApiResult WizardGetUsers(RequestContext& context) {
  ApiSetupWizard api(&context);
  // The optional is passed on whole, so a request without orgPath stays distinct from one with an
  // empty value.
  return api.WizardGetUsers(context.Query().Last("orgPath"));
}

WebApiResult WizardSaveUsers(RequestContext& context) {
  ApiSetupWizard api(&context);
  return api.WizardSaveUsers();
}

WebApiResult WizardFinish(RequestContext& context) {
  ApiSetupWizard api(&context);
  return api.WizardFinish();
}

WebApiResult AddNewDomain(RequestContext& context) {
  ApiSetupWizard api(&context);
  // A value from CheckLogin is the finished answer and goes back unchanged.
  if (std::optional<WebApiResult> refusal = api.CheckLogin(99))
    return *refusal;
  return api.AddNewDomain();
}

}  // namespace web::wizard_controller
