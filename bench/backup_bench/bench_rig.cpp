#include "bench/backup_bench/bench_rig.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "google/google_endpoints.h"
#include "host/logging_configuration.h"

namespace backup_bench {
namespace fs = std::filesystem;
namespace {

void ConfigureLogging(const fs::path& folder) {
  nlohmann::json file = {
      {"spdlog",
       {{"autoreload", false},
        {"throwConfigExceptions", true},
        {"targets",
         {{"console",
           {{"type", "ColoredConsole"},
            {"layout", "${level:uppercase=true:padding=-5}|${message}"}}},
          {"System",
           {{"type", "AsyncWrapper"},
            {"target",
             {{"wrappedFile",
               {{"type", "File"},
                {"fileName", (folder / "logs" / "Srv_${shortdate}.log").string()},
                {"layout",
                 "${date} | ${level:uppercase=true:padding=-5} | ${message} "
                 "${exception:format=tostring}"}}}}}}}}},
        {"rules",
         nlohmann::json::array(
             {{{"logger", "SysLogger"}, {"minLevel", "Info"}, {"writeTo", "System"}},
              {{"logger", "SysLogger"}, {"minLevel", "Error"}, {"writeTo", "console"}}})}}}};
  fs::create_directories(folder / "logs");
  std::ofstream(folder / "logging.json") << file.dump(2);
  host::LoggingConfiguration::Configure(folder / "logging.json");
}

}  // namespace

BenchRig::BenchRig(const std::string& name)
    : folder_(fs::temp_directory_path() / (name + "_" + std::to_string(::getpid()))) {
  fs::create_directories(folder_);
  try {
    ConfigureLogging(folder_);
    fake_.emplace("fake-google", folder_ / "servers");
    s3rver_.emplace("s3rver", folder_ / "servers");
  } catch (...) {
    Release();
    throw;
  }
  auto endpoints = google::GoogleEndpoints::AllAt(fake_->Value("BASE_URL"));
  endpoints.token_uris.push_back(fake_->Value("TOKEN_URI"));
  google::GoogleEndpoints::SetCurrent(endpoints);
}

BenchRig::~BenchRig() {
  Release();
}

void BenchRig::Release() {
  s3rver_.reset();
  fake_.reset();
  host::LoggingConfiguration::Shutdown();
  std::error_code ec;
  fs::remove_all(folder_, ec);
}

std::string BenchRig::KeyJson() const {
  std::ifstream in(fake_->Value("KEY_FILE"));
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace backup_bench
