#pragma once
// The payload types the console may be sent, and Serialize over them. To accept a new type, add
// one line to WebPayloadTypes and give the type JSON metadata in RegisterWebPayloadJsonTypes.
// Types match exactly (a derived class is another type); a null payload (nullptr, an empty
// optional or pointer) throws std::invalid_argument.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <typeindex>
#include <vector>

#include "catalogue/system_user.h"
#include "jobs/application_json_context.h"
#include "web/payload/console_payloads.h"
#include "web/payload/history_payloads.h"
#include "web/payload/settings_payloads.h"
#include "web/payload/web_payload_json.h"

namespace web {

template <typename... Types>
struct PayloadTypeList {
  template <typename T>
  static constexpr bool kContains = (std::is_same_v<T, Types> || ...);

  // visit(std::type_identity<T>{}) for each type, in list order.
  template <typename Visit>
  static void ForEach(Visit&& visit) {
    (visit(std::type_identity<Types>{}), ...);
  }
};

// clang-format off
using WebPayloadTypes = PayloadTypeList<
    std::string,            // a JSON string
    int32_t,                // a JSON number
    std::vector<uint8_t>,   // a Base64 string
    catalogue::SystemUser,
    EncryptionKeyPayload,
    CaptchaPayload,
    AccountsPayload,
    AccountDetailPayload,
    BackupHistoryPayload,
    BackupDetailsPayload,
    BackupErrorsPayload,
    RestoreHistoryPayload,
    RestoreDetailsPayload,
    RestoreFormData,
    OverviewPayload,
    CommonPagePayload,
    DomainSettingsPayload,
    std::vector<AutoBackupOrgItem>,
    ThrottlingSettingsPayload,
    SmtpSettingsPayload,
    SetupPathsPayload,
    std::vector<WizardUserItem>,
    ServiceAccountReplacementPayload,
    std::vector<TreeNode>,
    std::vector<RestoreOrgItem>>;
// clang-format on

// Adds the console's JSON metadata to the application JSON context, once; later calls do
// nothing. Serialize and the envelopes call it; app/ calls it at start, before anything else
// uses the context, which takes new types only until it is first built (else std::logic_error).
void EnsureWebPayloadJson();

[[noreturn]] void ThrowPayloadNotSupported(std::type_index type);
[[noreturn]] void ThrowMissingPayload();

namespace payload_detail {

template <typename T>
struct IsNullableHandle : std::is_pointer<T> {};
template <typename X>
struct IsNullableHandle<std::optional<X>> : std::true_type {};
template <typename X>
struct IsNullableHandle<std::shared_ptr<X>> : std::true_type {};
template <typename X>
struct IsNullableHandle<std::unique_ptr<X>> : std::true_type {};

template <typename T>
constexpr bool kIsCharArray =
    std::is_array_v<T>&& std::is_same_v<std::remove_cv_t<std::remove_extent_t<T>>, char>;
template <typename T>
constexpr bool kIsCharPointer =
    std::is_pointer_v<T>&& std::is_same_v<std::remove_cv_t<std::remove_pointer_t<T>>, char>;

}  // namespace payload_detail

template <typename T>
std::string WebPayloadJson::Serialize(const T& payload) {
  if constexpr (std::is_null_pointer_v<T>) {
    ThrowMissingPayload();
  } else if constexpr (payload_detail::kIsCharArray<T>) {
    return Serialize(std::string(payload));
  } else if constexpr (payload_detail::kIsCharPointer<T>) {
    if (payload == nullptr)
      ThrowMissingPayload();
    return Serialize(std::string(payload));
  } else if constexpr (payload_detail::IsNullableHandle<T>::value) {
    if (!payload)
      ThrowMissingPayload();
    return Serialize(*payload);
  } else if constexpr (WebPayloadTypes::kContains<T>) {
    EnsureWebPayloadJson();
    return jobs::ApplicationJsonContext::Serialize(payload);
  } else {
    ThrowPayloadNotSupported(typeid(T));
  }
}

}  // namespace web
