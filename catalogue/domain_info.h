#pragma once
// The stored record of one protected domain: its settings and usage counters. The domain name is
// held in lower case whichever way it is set (never absent: the empty text when unset), so
// lookups by name can ignore case.
#include <cstdint>
#include <string>

#include "catalogue/stored_values.h"

namespace catalogue {

class DomainInfo {
 public:
  int32_t UID = 0;  // the key; 0 until stored
  OptionalText AdminEmail;
  int64_t TotalUsed = 0;
  int64_t FileUsed = 0;
  int64_t DBUsed = 0;
  bool IsGmail = true;
  bool IsDrive = true;
  bool IsCalendar = true;
  bool IsTasks = true;
  bool IsContacts = true;
  bool IsSharedWithMe = false;
  bool IsAutoBackupNewUser = true;
  bool IsAutoBackupSharedDrive = false;
  int32_t Retentions = -7;
  int32_t BakType = 0;
  int32_t BakInterval = 30;
  OptionalText BakCrontab = std::string();
  OptionalText JwtJsonFile = std::string();
  int32_t Status = 0;

  // Out of line: the copies, moves and destruction of its many members are large, and each
  // source that handles the record would otherwise compile them again.
  DomainInfo() = default;
  DomainInfo(const DomainInfo&);
  DomainInfo(DomainInfo&&) noexcept;
  DomainInfo& operator=(const DomainInfo&);
  DomainInfo& operator=(DomainInfo&&) noexcept;
  ~DomainInfo();

  const std::string& Domain() const { return domain_; }
  // Stored lower-cased; an absent value stores the empty text.
  void SetDomain(const OptionalText& domain);

 private:
  std::string domain_;
};

}  // namespace catalogue
