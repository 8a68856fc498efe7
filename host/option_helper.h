#pragma once
// Owns appsettings.json beside the executable: loads it into the live records, installs the
// throttling policy and default proxy, and writes the whole file back atomically (temporary
// file, fsync, rename), one save at a time. A file that is not valid JSON fails the load with
// its path and position; it is never replaced by defaults.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "host/app_configs.h"
#include "host/configuration_view.h"
#include "host/storage_options.h"

namespace host {

class OptionHelper {
 public:
  // The settings file beside the executable; `settings_path` overrides it (tests).
  explicit OptionHelper(std::string settings_path = DefaultSettingsPath());

  // Replaces AppOption and StorageOption with new records bound from the file. Throws the
  // first error after logging "Load system settings failed: ...".
  void LoadSettings();
  // Writes the live records (with new throttling limits, when given, which take effect once
  // on disk). A bad throttling record throws its validation error and writes nothing. Once the
  // file records IsInit true, no save writes false over it.
  void SaveConfigAsync(std::shared_ptr<ThrottlingSettings> new_throttling = nullptr);

  // Called by every load once the records are bound, before the load is reported, for the
  // layers above the host that keep settings of their own (app/ installs it); it gets the
  // loader and the file's configuration, and what it throws fails the load. One listener per
  // process; an empty function removes it.
  using LoadedListener = std::function<void(const OptionHelper&, const ConfigurationView&)>;
  static void SetLoadedListener(LoadedListener listener);

  static void BindConfiguration(const ConfigurationView& view, AppConfigs& app_configs,
                                StorageOptions& storage_options);
  static std::string DefaultSettingsPath();

  const std::string& SettingsPath() const { return settings_path_; }
  // Absent before the first load.
  std::shared_ptr<AppConfigs> AppOption() const { return app_option_; }
  std::shared_ptr<StorageOptions> StorageOption() const { return storage_option_; }
  // IsInit as the settings file holds it: the live IsInit is also cleared by a missing
  // catalogue folder or an empty domain list, which must not reopen first set-up.
  bool RecordedIsInit() const { return recorded_is_init_.load(); }

  // The catalogue password used when the file gives none.
  static constexpr const char* kDefaultCatalogPassword = "Rq7#uW2&kPe";

 private:
  std::string settings_path_;
  std::mutex save_lock_;
  std::shared_ptr<AppConfigs> app_option_;
  std::shared_ptr<StorageOptions> storage_option_;
  std::atomic<bool> recorded_is_init_{false};
};

}  // namespace host
