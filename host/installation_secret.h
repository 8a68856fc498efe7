#pragma once
// The secrets each installation makes for itself at first set-up (the catalogue password and the
// key-file secret): 32 characters drawn evenly from ASCII letters and digits by the system's
// secure generator. Throws std::runtime_error when it gives no bytes.
#include <string>

namespace host {

std::string NewInstallationSecret();

}  // namespace host
