#include "jobs/email_notification_sender.h"

#include <optional>
#include <stdexcept>
#include <string>

#include "host/ruv_globals.h"

namespace jobs {
namespace {

struct StorageLocation {
  std::string provider;
  std::string location;
};

// A text member of settings that must be there, as `missing` says otherwise. Absent and empty
// look the same once the settings are bound, and neither names a place.
template <typename Settings>
const std::string& RequiredSetting(const std::optional<Settings>& settings,
                                   std::string Settings::*member, const char* missing) {
  if (!settings || ((*settings).*member).empty())
    throw std::logic_error(missing);
  return (*settings).*member;
}

StorageLocation DataStorageLocation(const host::StorageOptions& options) {
  switch (options.Method) {
    case host::StorageMethod::Local:
      return {"Local disk",
              RequiredSetting(options.LocalStorageOption, &host::LocalProviderOptions::BasePath,
                              "Local storage settings are missing.")};
    case host::StorageMethod::SharedFolder:
      return {"Shared folder",
              "\\\\" +
                  RequiredSetting(options.SMBStorageOption, &host::SMBProviderOptions::Node,
                                  "Shared folder settings are missing.") +
                  "\\RarOzurid"};
    case host::StorageMethod::AmazonS3:
      return {"Amazon S3",
              RequiredSetting(options.AWSStorageOption, &host::AmazonProviderOptions::Bucket,
                              "Amazon S3 settings are missing.") +
                  "/RarOzurid"};
    case host::StorageMethod::AzureStorage:
      return {"Azure", "RarOzurid"};
    case host::StorageMethod::GoogleCloud:
      return {"Google Cloud",
              RequiredSetting(options.GoogleStorageOption, &host::GoogleProviderOptions::Bucket,
                              "Google Cloud settings are missing.") +
                  "/RarOzurid"};
  }
  throw std::logic_error("Invalid storage method for email notification.");
}

EmailStorageReport StorageReportLine(std::string kind, StorageLocation where, int64_t free_bytes,
                                     int64_t total_bytes) {
  EmailStorageReport line;
  line.Kind = std::move(kind);
  line.Provider = std::move(where.provider);
  line.Location = std::move(where.location);
  line.Available = free_bytes >= 0 && total_bytes > 0;
  if (line.Available) {
    line.FreeBytes = free_bytes;
    line.TotalBytes = total_bytes;
  }
  return line;
}

}  // namespace

std::vector<EmailStorageReport> EmailNotificationSender::BuildStorageReportItems(
    const host::DiskSpaceInformation& disk_space) {
  std::shared_ptr<host::StorageOptions> options =
      host::RuvGlobals::Options ? host::RuvGlobals::Options->StorageOption() : nullptr;
  if (!options)
    throw std::logic_error("The settings are not loaded.");
  std::vector<EmailStorageReport> lines;
  lines.push_back(StorageReportLine("index", {"Local disk", options->IndexDBPath},
                                    disk_space.IndexFree, disk_space.IndexTotal));
  lines.push_back(StorageReportLine("data", DataStorageLocation(*options), disk_space.StorageFree,
                                    disk_space.StorageTotal));
  return lines;
}

}  // namespace jobs
