#pragma once
// The body posted to the password-recovery web service. Plain data; its JSON form is in the
// application JSON context.
#include <string>

namespace jobs {

struct PasswordRecoveryRequest {
  std::string FullName;
  std::string Email;
  std::string Url;
};

}  // namespace jobs
