#include "jobs/credential_file_reader.h"

#include <stdexcept>

#include "host/operation_canceled_exception.h"
#include "storage/Store/mirt_file_helper.h"

namespace jobs {

std::optional<std::string> ReadCredentialFile(const std::filesystem::path& path) {
  try {
    return storage::MirtFileHelper().MirtReadJwtFileAsync(path.string());
  } catch (const host::OperationCanceledException&) {
    throw;
  } catch (const std::exception& e) {
    // The cipher's own words ("Padding is invalid…") tell an operator neither which file nor
    // what to do about it.
    throw std::runtime_error(
        "The domain's service-account key file cannot be read: " + path.string() + " (" + e.what() +
        "). Replace the domain's service-account key in the console's "
        "domain settings.");
  }
}

}  // namespace jobs
