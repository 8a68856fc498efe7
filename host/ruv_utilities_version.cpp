/*
 * Supplies the application's version string, a constant compiled into the program.
 */
#include "host/ruv_utilities.h"

namespace host {

std::string RuvUtilities::GetAppVersion() { return "1.0.9.11"; }

}  // namespace host
