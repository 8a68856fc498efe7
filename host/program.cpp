#include "host/program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/utsname.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "host/embedded_resources.h"
#include "host/logging.h"
#include "host/logging_configuration.h"
#include "host/ruv_globals.h"
#include "host/ruv_service.h"
#include "host/ruv_utilities.h"

namespace host {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLoggingFileName = "logging.json";
constexpr const char* kSettingsFileName = "appsettings.json";
constexpr const char* kResourcePrefix = "RarOzurid.Resources.ConfigFiles.";

bool HasArgument(const std::vector<std::string>& arguments, std::string_view long_form,
                 std::string_view short_form) {
  return std::any_of(arguments.begin(), arguments.end(),
                     [&](const std::string& a) { return a == long_form || a == short_form; });
}

std::string OperatingSystemDescription() {
  utsname name{};
  if (uname(&name) != 0)
    return "Linux";
  return std::string(name.sysname) + " " + name.release + " " + name.version;
}

// Creates the file, owner-only from the first byte since the settings hold secrets, and writes
// the text. False when something already stands at the path (a link included), which is left
// as it is. A failed write removes the part written, so that the next start writes it again.
bool WriteNewFile(const fs::path& path, std::string_view text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0 && errno == EEXIST)
    return false;
  if (fd < 0)
    throw std::runtime_error(std::strerror(errno));
  int error = 0;
  for (size_t done = 0; done < text.size() && error == 0;) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n >= 0)
      done += static_cast<size_t>(n);
    else if (errno != EINTR)
      error = errno;
  }
  if (::close(fd) != 0 && error == 0)
    error = errno;
  if (error != 0) {
    ::unlink(path.c_str());
    throw std::runtime_error(std::strerror(error));
  }
  return true;
}

// Runs the service until SIGINT or SIGTERM, or until the service ends by itself.
int RunHost(RuvService& service, bool console_mode) {
  auto lifetime = GetLogger("Host.Lifetime");
  std::stop_source stopping;
  std::atomic<bool> finished{false};
  std::exception_ptr failure;
  std::thread worker([&] {
    try {
      service.ExecuteAsync(stopping.get_token());
    } catch (...) {
      failure = std::current_exception();
    }
    finished = true;
  });

  bool notify = !console_mode && std::getenv("NOTIFY_SOCKET") != nullptr;
  if (notify)
    sd_notify(0, "READY=1");
  lifetime->info(console_mode ? "Application started. Press Ctrl+C to shut down."
                              : "Application started.");

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  const timespec poll{0, 100 * 1000 * 1000};
  while (!finished) {
    int signal = sigtimedwait(&signals, nullptr, &poll);
    if (signal == SIGINT || signal == SIGTERM)
      break;
  }
  lifetime->info("Application is shutting down...");
  if (notify)
    sd_notify(0, "STOPPING=1");
  stopping.request_stop();
  worker.join();
  if (failure)
    return 1;
  return service.ExitStatus();
}

}  // namespace

void Program::PrintUsage(std::ostream& out) {
  out << "RarOzurid - Google Workspace Backup & Restore Tool\n"
         "\n"
         "Usage:\n"
         "  RarOzurid [options]\n"
         "\n"
         "Options:\n"
         "  --console, -c    Run in console mode\n"
         "  --help, -h       Show this help information\n"
         "  --version, -v    Show version information\n"
         "\n"
         "Examples:\n"
         "  RarOzurid                # Run in service mode\n"
         "  RarOzurid --console      # Run in console mode\n"
         "  RarOzurid --version      # Show version information\n";
}

void Program::AppendToLogSafelyAsync(const std::string& log_file_path, const std::string& message) {
  try {
    auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::ofstream out(log_file_path, std::ios::app | std::ios::binary);
    out << stamp << " | " << message << "\n";
  } catch (...) {
    // The early log is best effort: nothing may stop start-up here.
  }
}

bool Program::RestoreResouceToFileAsync(const std::string& folder, const std::string& file_name) {
  fs::path target = fs::path(folder) / file_name;
  std::error_code ec;
  if (fs::exists(fs::symlink_status(target, ec)))
    return true;
  fs::path logs = fs::path(folder) / "logs";
  fs::create_directories(logs, ec);
  if (ec)
    std::cout << "Cannot create log directory: " << ec.message() << std::endl;
  std::string early_log = (logs / "RarOzurid-System.log").string();

  std::string resource_name = kResourcePrefix + file_name;
  auto resource = EmbeddedResources::Find(resource_name);
  if (!resource) {
    std::string message = "Cannot find embedded resource: " + resource_name;
    AppendToLogSafelyAsync(early_log, message);
    std::cout << message << std::endl;
    return false;
  }
  try {
    std::string_view text = *resource;
    if (text.starts_with("\xEF\xBB\xBF"))
      text.remove_prefix(3);
    fs::create_directories(target.parent_path());
    if (!WriteNewFile(target, text))
      return true;  // it appeared meanwhile: never overwritten
    AppendToLogSafelyAsync(early_log, "Successfully restored config file: " + file_name);
    std::cout << "Config file restored: " << file_name << std::endl;
    return true;
  } catch (const std::exception& e) {
    std::string message = "Failed to restore config file " + file_name + ": " + e.what();
    AppendToLogSafelyAsync(early_log, message);
    AppendToLogSafelyAsync(early_log, "System cannot continue running");
    std::cout << message << std::endl << "System cannot continue running" << std::endl;
    return false;
  }
}

int Program::Main(const std::vector<std::string>& arguments, const ProgramServices& services) {
  if (HasArgument(arguments, "--help", "-h")) {
    PrintUsage(std::cout);
    return 0;
  }
  if (HasArgument(arguments, "--version", "-v")) {
    std::cout << "RarOzurid Version: " << RuvUtilities::GetAppVersion() << "\n";
    return 0;
  }
  bool console_mode = HasArgument(arguments, "--console", "-c");

  // Every thread started from here on inherits this mask, so only RunHost sees the signals.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  if (services.register_mappings)
    services.register_mappings();

  std::string folder = RuvUtilities::GetCurrentFolder();
  // A missing default file ends the process with a failure status so that systemd sees it.
  if (!RestoreResouceToFileAsync(folder, kLoggingFileName))
    return 2;
  if (!RestoreResouceToFileAsync(folder, kSettingsFileName))
    return 2;

  std::error_code ec;
  fs::current_path(folder, ec);
  try {
    LoggingConfiguration::Configure(fs::path(folder) / kLoggingFileName);
  } catch (const std::exception& e) {
    AppendToLogSafelyAsync((fs::path(folder) / "logs" / "RarOzurid-System.log").string(), e.what());
    std::cerr << e.what() << std::endl;
    return 2;
  }
  auto logger = GetLogger("SysLogger");
  const std::string rule(42, '=');
  logger->info(rule);
  logger->info("Qim Backup Version {} Starting", RuvUtilities::GetAppVersion());
  logger->info("OS: {}", OperatingSystemDescription());
  logger->info(rule);

  int status = 0;
  bool engine_failed = false;
  try {
    logger->info("Startup Mode: {}", console_mode ? "Console Mode" : "Service Mode");
    logger->info("Platform: Linux/Unix");
    RuvService service(services);
    status = RunHost(service, console_mode);
    engine_failed = status != 0;
  } catch (const std::exception& e) {
    LogError(*logger, spdlog::level::err, "Program startup failed", e);
    std::cout << "Program startup failed: " << e.what() << std::endl;
    status = 1;
  }
  LoggingConfiguration::Shutdown();
  if (engine_failed) {
    // Parts of a job engine that failed to stop may still run: the process ends here, its
    // output flushed, instead of destroying static state under them.
    std::cout.flush();
    std::cerr.flush();
    std::_Exit(status);
  }
  // The backup workers end while the libraries they used are still set up: OpenSSL frees a
  // thread's state when the thread ends, but only until its own exit handler has run.
  RuvGlobals::BackupBulkhead.reset();
  return status;
}

}  // namespace host
