/*
 * Moves the application settings between the JSON file and the live records. LoadSettings binds
 * the file into new records, applies throttling and the proxy, derives the temporary folder and
 * the thread count, and then calls the process-wide listener. SaveConfigAsync goes the other way:
 * it copies the records into a document, merges in the file's other sections, writes a temporary
 * file and renames it over the settings. New throttling limits go live only after that rename, and
 * the recorded IsInit flag links the two directions.
 */
#include "host/option_helper.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "host/binding_extensions.h"
#include "host/configuration_json_context.h"
#include "host/logging.h"
#include "host/network_throttling.h"
#include "host/proxy_helper.h"
#include "host/ruv_utilities.h"
#include "host/sync_folder.h"

namespace host {
namespace {

namespace fs = std::filesystem;

std::mutex listener_mutex;
OptionHelper::LoadedListener loaded_listener;

// Each byte gives two digits, high half first, so 16 bytes make 32 characters; 0xA7 becomes "a7".
std::string RandomHex32() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1)
    throw std::runtime_error("no random bytes available");
  static const char* const digits = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Writes the whole text and forces it to the disk before returning.
void WriteDurably(const std::string& path, const std::string& text) {
  // O_EXCL refuses a name that already exists, links included, and 0600 lets only the owner read
  // the settings, which include a password.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0)
    throw std::runtime_error("Cannot create '" + path + "': " + std::strerror(errno));
  size_t done = 0;
  while (done < text.size()) {
    // A write may take only part of the text, so done advances by what was accepted and the loop
    // sends the rest.
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      // Saved first because close may overwrite errno.
      int error = errno;
      ::close(fd);
      throw std::runtime_error("Cannot write '" + path + "': " + std::strerror(error));
    }
    done += static_cast<size_t>(n);
  }
  // Must come before the rename in SaveConfigAsync: otherwise a crash could leave the settings
  // name on a file whose data never reached the disk.
  if (::fsync(fd) != 0) {
    int error = errno;
    ::close(fd);
    throw std::runtime_error("Cannot flush '" + path + "': " + std::strerror(error));
  }
  ::close(fd);
}

JsonTree TreeOf(const nlohmann::ordered_json& value) {
  switch (value.type()) {
    case nlohmann::ordered_json::value_t::object: {
      JsonTree tree = JsonTree::Object();
      for (const auto& [name, member] : value.items())
        tree.Set(name, TreeOf(member));
      return tree;
    }
    case nlohmann::ordered_json::value_t::array: {
      JsonTree tree = JsonTree::Array();
      for (const auto& element : value)
        tree.Push(TreeOf(element));
      return tree;
    }
    case nlohmann::ordered_json::value_t::string:
      return JsonTree::String(value.get<std::string>());
    case nlohmann::ordered_json::value_t::boolean:
      return JsonTree::Bool(value.get<bool>());
    case nlohmann::ordered_json::value_t::null:
      return JsonTree();
    default:
      // Numbers are passed on as text, so a large integer is not squeezed through a double.
      return JsonTree::NumberText(value.dump());
  }
}

// The sections of the file that the live records do not hold (the Google endpoints of a test
// rig, say), so that a save keeps them.
void KeepOtherSections(const std::string& path, JsonTree& tree) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  if (text.starts_with("\xEF\xBB\xBF"))
    text.erase(0, 3);
  nlohmann::ordered_json file =
      nlohmann::ordered_json::parse(text, nullptr, false, /*ignore_comments=*/true);
  // A missing or empty file parses to a discarded value instead of throwing, and then there is
  // nothing to keep.
  if (!file.is_object())
    return;
  for (const auto& [name, section] : file.items()) {
    if (name != "Setting" && name != "Storage")
      tree.Set(name, TreeOf(section));
  }
}

}  // namespace

std::string OptionHelper::DefaultSettingsPath() {
  std::string folder = RuvUtilities::GetCurrentFolder();
  return (fs::path(folder) / "appsettings.json").string();
}

void OptionHelper::SetLoadedListener(LoadedListener listener) {
  std::lock_guard lock(listener_mutex);
  loaded_listener = std::move(listener);
}

OptionHelper::OptionHelper(std::string settings_path) : settings_path_(std::move(settings_path)) {}

void OptionHelper::BindConfiguration(const ConfigurationView& view, AppConfigs& app_configs,
                                     StorageOptions& storage_options) {
  // Lists are appended to when bound, so the default work days must go when the file has any.
  app_configs.Throttling = std::make_shared<ThrottlingSettings>();
  if (view.Exists("Setting:Throttling:WorkDays"))
    app_configs.Throttling->WorkDays.emplace();
  BindingExtensions::Bind(view, "Setting", app_configs);
  BindingExtensions::Bind(view, "Storage", storage_options);
}

void OptionHelper::LoadSettings() {
  auto logger = GetLogger("SysLogger");
  try {
    logger->debug("Loading system settings");
    ConfigurationView view = ConfigurationView::FromFile(settings_path_);
    storage_option_ = std::make_shared<StorageOptions>();
    app_option_ = std::make_shared<AppConfigs>();
    BindConfiguration(view, *app_option_, *storage_option_);
    // Taken before the check below can clear the live flag, so a missing index folder does not
    // look like an installation that was never set up.
    recorded_is_init_ = app_option_->IsInit;
    NetworkThrottling::Apply(*app_option_->Throttling, app_option_->NetworkTimeout());
    ProxyHelper::ConfigureDefaultProxy(app_option_->Proxy.value_or(""));
    StorageOptions& storage = *storage_option_;
    storage.TempFilePath =
        storage.IndexDBPath.empty() ? "temp" : (fs::path(storage.IndexDBPath) / "temp").string();
    std::error_code ec;
    if (!app_option_->IsInit || !fs::is_directory(storage.IndexDBPath, ec)) {
      app_option_->IsInit = false;
      logger->warn("Qim Backup is NOT yet initialized");
    }
    if (storage.EncryptPassword.empty())
      storage.EncryptPassword = kDefaultCatalogPassword;
    int32_t& threads = app_option_->BackupThreads;
    // Clamps to 2 through 16: 1 becomes 2, 8 stays 8, 40 becomes 16.
    threads = threads <= 2 ? 2 : threads >= 16 ? 16 : threads;
    if (app_option_->IsInit) {
      logger->info("Working folders: ");
      logger->info("\t Index folder: {}", storage.IndexDBPath);
      if (storage.Method == StorageMethod::Local && storage.LocalStorageOption &&
          !storage.LocalStorageOption->BasePath.empty()) {
        logger->info("\t File folder: {}", storage.LocalStorageOption->BasePath);
      }
      logger->info("\t Temporary folder: {}", storage.TempFilePath);
    }
    LoadedListener listener;
    {
      // The listener is copied under the lock and called outside it, so it may itself call
      // SetLoadedListener without a deadlock.
      std::lock_guard lock(listener_mutex);
      listener = loaded_listener;
    }
    if (listener)
      listener(*this, view);
    logger->info("System settings loaded from {}; AllowRemote={}", settings_path_,
                 app_option_->AllowRemote ? "True" : "False");
  } catch (const std::exception& e) {
    logger->error("Load system settings failed: {}", e.what());
    throw;
  }
}

void OptionHelper::SaveConfigAsync(std::shared_ptr<ThrottlingSettings> new_throttling) {
  // Runs outside the try block, so the caller gets the validation error itself, not one wrapped in
  // "Save system settings failed".
  if (new_throttling)
    new_throttling->Validate();
  std::lock_guard lock(save_lock_);
  std::string temporary;
  auto logger = GetLogger("SysLogger");
  try {
    // The temporary file sits in the same folder as the target because rename replaces a file
    // atomically only within one file system.
    temporary = settings_path_ + "." + RandomHex32() + ".tmp";
    logger->debug("Saving system settings");
    ApplicationSettingsDocument document;
    if (app_option_)
      document.Setting = *app_option_;
    // A live false with a recorded true is written as true; only the copy in document changes, so
    // the live flag stays false.
    const bool is_init = document.Setting.IsInit || recorded_is_init_;
    document.Setting.IsInit = is_init;
    if (storage_option_)
      document.Storage = *storage_option_;
    JsonTree tree = ConfigurationJsonContext::ToTree(document);
    KeepOtherSections(settings_path_, tree);
    if (new_throttling) {
      // The new limits go into the written tree only; the live record takes them after the rename,
      // so a failed write leaves the old limits in force.
      JsonTree setting = ConfigurationJsonContext::ToTree(document.Setting);
      setting.Set("Throttling", ConfigurationJsonContext::ToTree(*new_throttling));
      tree.Set("Setting", std::move(setting));
    }
    WriteDurably(temporary, "\xEF\xBB\xBF" + tree.Write());
    if (::rename(temporary.c_str(), settings_path_.c_str()) != 0) {
      throw std::runtime_error("Cannot replace '" + settings_path_ + "': " + std::strerror(errno));
    }
    // The rename changes the folder's entry, which the earlier fsync of the file does not cover.
    host::SyncFolder(fs::path(settings_path_).parent_path());
    recorded_is_init_ = is_init;
    if (new_throttling && app_option_) {
      app_option_->Throttling = new_throttling;
      NetworkThrottling::Apply(*new_throttling, app_option_->NetworkTimeout());
    }
    logger->debug("Settings system saved");
  } catch (const std::exception& e) {
    // Errors from the removal go to ec, so they cannot replace the error being reported.
    std::error_code ec;
    if (!temporary.empty())
      fs::remove(temporary, ec);
    std::throw_with_nested(
        std::runtime_error(std::string("Save system settings failed: ") + e.what()));
  }
  std::error_code ec;
  fs::remove(temporary, ec);
}

}  // namespace host
