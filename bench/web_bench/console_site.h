#pragma once
// The console as installed, for the benchmark: settings (initialised, any free port) loaded as
// the process's own, logging as the installed server does it (SysLogger and WebServer at Info
// into files behind background writers), one domain, and `accounts` accounts of one password
// whose stored hash is one real 600,000-round hash. Its server runs in this process.
#include <filesystem>
#include <memory>
#include <string>

namespace web {
class WebServerHelper;
}

namespace web_bench {

class ConsoleSite {
 public:
  static constexpr const char* kDomain = "bench.example.com";
  static constexpr const char* kPassword = "WebBench2024pass";

  ConsoleSite(const std::filesystem::path& folder, int accounts);
  ~ConsoleSite();
  ConsoleSite(const ConsoleSite&) = delete;
  ConsoleSite& operator=(const ConsoleSite&) = delete;

  // Account 0 is the system administrator; the others administer or operate the domain.
  static std::string Email(int account);
  // The wall time of the one 600,000-round hash made for the accounts, in milliseconds.
  double HashMilliseconds() const { return hash_ms_; }

  // Starts the server; returns its port once it listens.
  int Start();
  void Stop();

 private:
  void Seed(int accounts);

  std::filesystem::path folder_;
  double hash_ms_ = 0;
  std::unique_ptr<web::WebServerHelper> server_;
};

}  // namespace web_bench
