#pragma once
// An account of the web console. A new account is an active system administrator, created now
// (local time).
#include <cstdint>
#include <string>
#include <vector>

#include "catalogue/catalogue_enums.h"
#include "catalogue/stored_values.h"

namespace catalogue {

struct SystemUser {
  int32_t UID = 0;  // the key; 0 until stored
  OptionalText Uname;
  OptionalText Email;
  OptionalText Salt;
  OptionalText Password;
  OptionalText CompanyName = std::string();
  SystemUserRole Role = SystemUserRole::SystemAdmin;
  OptionalText Comment = std::string("User");
  TextList Domains = std::vector<OptionalText>();
  DateTime CreatedAt = DateTime::Now();
  bool IsActived = true;
};

}  // namespace catalogue
