#pragma once
// The payloads that the sign-in page, the page header, the overview and the accounts page
// receive. Records are written only, in member order, under the member names as declared.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/date_time.h"
#include "web/payload/page_data.h"

namespace web {

using OptionalText = std::optional<std::string>;
// Null values inside a map are written as JSON null.
using KeyWords = std::optional<std::map<std::string, OptionalText>>;

struct EncryptionKeyPayload {
  OptionalText encryptionKey;
};

struct CaptchaPayload {
  bool showCaptcha = false;
};

struct CommonPagePayload {
  int32_t role = 0;
  KeyWords keyWords;
};

struct OverviewParameters {
  OptionalText domain;
  OptionalText pieChartData;
};

struct OverviewPayload {
  std::optional<OverviewParameters> paraKey;
  int32_t role = 0;
  KeyWords keyWords;
};

struct AccountListItem {
  int32_t UID = 0;
  OptionalText Uname;
  OptionalText Email;
  OptionalText RoleName;
  OptionalText CreatedAt;
  bool IsActived = false;
};

struct AccountsPayload {
  // Shared, as the record compares it by identity.
  std::shared_ptr<PageData> page;
  std::optional<std::vector<AccountListItem>> accounts;
  std::optional<std::vector<OptionalText>> domains;
};

// An account as GetAccount shows it: never its salt or hash.
struct AccountDetailPayload {
  int32_t UID = 0;
  OptionalText Uname;
  OptionalText Email;
  OptionalText CompanyName;
  int32_t Role = 0;
  OptionalText Comment;
  std::optional<std::vector<OptionalText>> Domains;
  host::DateTime CreatedAt;
  bool IsActived = false;
};

// One domain's state on the status channel.
class WSDomainStatus {
 public:
  bool IsDone = true;
  OptionalText RecentHistories;
  OptionalText RemainMinutes;
};

struct WsOverviewPayload {
  std::optional<std::map<std::string, WSDomainStatus>> overview;
};

}  // namespace web
