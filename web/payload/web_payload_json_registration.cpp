// Each type with its members in writing order, under the names as declared.
#include "web/payload/web_payload_json_registration.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "jobs/application_json_context_builders.h"
#include "jobs/application_json_extra_types.h"
#include "web/payload/console_payloads.h"
#include "web/payload/history_payload_registration.h"
#include "web/payload/page_data.h"
#include "web/payload/settings_payload_registration.h"
#include "web/payload/web_api_result.h"
#include "web/payload/web_payload_json_members.h"
#include "web/payload/ws_result.h"

namespace web {
// Named, so that its using-declarations stay here in a unity build.
namespace payload_registration {
namespace {

using jobs::Field;
using jobs::JsonElement;
using jobs::JsonTypeRegistry;

// The envelopes keep their payload as JSON text; it is written in place, unchanged.
template <typename Envelope>
auto EnvelopeData() {
  // Works for any envelope with an optional SerializedData string. Converted pairs a getter with a
  // setter, and JsonElement marks the text as finished JSON, so the payload is not quoted and
  // escaped a second time as a plain string would be.
  return Converted<Envelope, std::optional<JsonElement>>(
      "data",
      [](const Envelope& envelope) {
        // Without a payload the getter gives none instead of an element with empty text, since
        // empty text is not a JSON value.
        return envelope.SerializedData ? std::optional(JsonElement{*envelope.SerializedData})
                                       : std::nullopt;
      },
      [](Envelope& envelope, std::optional<JsonElement> data) {
        // The element arrives by value, so its text can be moved out. When no data was read, the
        // assignment clears whatever text the envelope held before.
        envelope.SerializedData =
            data ? std::optional(std::move(data->Json)) : std::optional<std::string>();
      });
}

// Both envelopes end with the same EnvelopeData member, so a change to how the payload is carried
// reaches the two of them together.
void RegisterEnvelopes(JsonTypeRegistry& r) {
  r.Object<WebApiResult>(Field("code", &WebApiResult::code), Field("msg", &WebApiResult::msg),
                         EnvelopeData<WebApiResult>());
  // Differs from WebApiResult by the leading domain; the other names match, so a client can read
  // code, msg and data the same way from either.
  r.Object<WsResult>(Field("domain", &WsResult::domain), Field("code", &WsResult::code),
                     Field("msg", &WsResult::msg), EnvelopeData<WsResult>());
}

// Covers the three nested levels of a status message: the payload, the map from domain name to
// status, and the status itself.
void RegisterStatusChannel(JsonTypeRegistry& r) {
  r.Object<WsOverviewPayload>(Field("overview", &WsOverviewPayload::overview));
  // These names start with capitals while "overview" does not; the strings are what the client
  // sees, so their case is part of the contract.
  r.Object<WSDomainStatus>(Field("IsDone", &WSDomainStatus::IsDone),
                           Field("RecentHistories", &WSDomainStatus::RecentHistories),
                           Field("RemainMinutes", &WSDomainStatus::RemainMinutes));
  r.Map<std::map<std::string, WSDomainStatus>>();
}

void RegisterPageData(JsonTypeRegistry& r) {
  // PageMsg is computed: written, and ignored when read.
  r.Object<PageData>(Field("Total", &PageData::Total), Field("PageCount", &PageData::PageCount),
                     Field("PageIndex", &PageData::PageIndex),
                     Converted<PageData, std::string>(
                         "PageMsg", [](const PageData& page) { return page.PageMsg(); },
                         [](PageData&, std::string) {}),
                     Field("FirstPage", &PageData::FirstPage),
                     Field("Previous", &PageData::Previous), Field("Next", &PageData::Next),
                     Field("LastPage", &PageData::LastPage));
}

// The JSON name and the member pointer are given separately: renaming a C++ member leaves the
// output alone, while editing the string changes it for clients.
void RegisterConsolePayloads(JsonTypeRegistry& r) {
  r.Object<EncryptionKeyPayload>(Field("encryptionKey", &EncryptionKeyPayload::encryptionKey));
  r.Object<CaptchaPayload>(Field("showCaptcha", &CaptchaPayload::showCaptcha));
  r.Object<CommonPagePayload>(Field("role", &CommonPagePayload::role),
                              Field("keyWords", &CommonPagePayload::keyWords));
  r.Object<OverviewParameters>(Field("domain", &OverviewParameters::domain),
                               Field("pieChartData", &OverviewParameters::pieChartData));
  r.Object<OverviewPayload>(Field("paraKey", &OverviewPayload::paraKey),
                            Field("role", &OverviewPayload::role),
                            Field("keyWords", &OverviewPayload::keyWords));
  // One row of the account list. CreatedAt is an ordinary Field here, unlike in
  // AccountDetailPayload, which describes its own through HostDateTimeField.
  r.Object<AccountListItem>(
      Field("UID", &AccountListItem::UID), Field("Uname", &AccountListItem::Uname),
      Field("Email", &AccountListItem::Email), Field("RoleName", &AccountListItem::RoleName),
      Field("CreatedAt", &AccountListItem::CreatedAt),
      Field("IsActived", &AccountListItem::IsActived));
  // The page is described with SharedField and its two neighbours with Field; the helper has to
  // suit the type of the member it describes.
  r.Object<AccountsPayload>(SharedField("page", &AccountsPayload::page),
                            Field("accounts", &AccountsPayload::accounts),
                            Field("domains", &AccountsPayload::domains));
  r.Object<AccountDetailPayload>(
      Field("UID", &AccountDetailPayload::UID), Field("Uname", &AccountDetailPayload::Uname),
      Field("Email", &AccountDetailPayload::Email),
      Field("CompanyName", &AccountDetailPayload::CompanyName),
      Field("Role", &AccountDetailPayload::Role), Field("Comment", &AccountDetailPayload::Comment),
      Field("Domains", &AccountDetailPayload::Domains),
      HostDateTimeField("CreatedAt", &AccountDetailPayload::CreatedAt),
      Field("IsActived", &AccountDetailPayload::IsActived));
}

// Each call names one exact container type. A vector of another element or a map with another
// value type needs a call of its own.
void RegisterPayloadListsAndMaps(JsonTypeRegistry& r) {
  r.List<std::vector<AccountListItem>>();
  // A null value of the page texts is written as JSON null.
  r.Map<std::map<std::string, std::optional<std::string>>>();
}

}  // namespace
}  // namespace payload_registration

// Passed as a callback to SetExtraJsonTypes. A payload type added to one of the helpers is picked
// up here, while a new helper must also be called from this list.
void RegisterWebPayloadJsonTypes(jobs::JsonTypeRegistry& registry) {
  using namespace payload_registration;
  RegisterEnvelopes(registry);
  RegisterStatusChannel(registry);
  RegisterPageData(registry);
  RegisterConsolePayloads(registry);
  RegisterHistoryPayloadJsonTypes(registry);
  RegisterPayloadListsAndMaps(registry);
  RegisterSettingsPayloadJsonTypes(registry);
}

// Call this before serialising a payload, as the ToJson functions do. Repeated calls cost little,
// because a function-local static is initialised once even when several threads arrive together.
void EnsureWebPayloadJson() {
  // The comma expression exists for its side effect: it installs the callback and then yields true
  // for the static. If the installation throws, the static stays uninitialised and the next call
  // tries again.
  [[maybe_unused]] static const bool installed =
      (jobs::SetExtraJsonTypes(RegisterWebPayloadJsonTypes), true);
}

}  // namespace web
