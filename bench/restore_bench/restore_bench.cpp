// Restores of backups made by the real backup run, against the fake Google server answering
// after 100 ms (started here with s3rver, the rclone peer's target): Gmail under the per-user
// quota, then Drive, one large and one of many small files (the rows: restore_rows.h). Each
// restore is timed alone, wall and this process's CPU.
// Usage: restore_bench [gmail|drive]: both parts by default, or one of them.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "bench/backup_bench/bench_servers.h"
#include "bench/restore_bench/restore_rows.h"
#include "catalogue/dovu_ro_aot_mappings.h"
#include "docdb/client/bson_mapper.h"
#include "google/google_endpoints.h"
#include "host/logging_configuration.h"

namespace {

namespace fs = std::filesystem;

constexpr int kLatencyMs = 100;

// The task log as the installed server writes it: SysLogger at Info into a file behind a
// background writer; errors also on the console.
void ConfigureLogging(const fs::path& folder) {
  nlohmann::json layout =
      "${date} | ${level:uppercase=true:padding=-5} | ${message} "
      "${exception:format=tostring}";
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
                {"layout", layout}}}}}}}}},
        {"rules",
         nlohmann::json::array(
             {{{"logger", "SysLogger"}, {"minLevel", "Info"}, {"writeTo", "System"}},
              {{"logger", "SysLogger"}, {"minLevel", "Error"}, {"writeTo", "console"}}})}}}};
  fs::create_directories(folder / "logs");
  std::ofstream(folder / "logging.json") << file.dump(2);
  host::LoggingConfiguration::Configure(folder / "logging.json");
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

int Run(bool gmail, bool drive) {
  const auto start = std::chrono::steady_clock::now();
  const fs::path folder =
      fs::temp_directory_path() / ("restore_bench_" + std::to_string(::getpid()));
  fs::create_directories(folder);
  struct Cleanup {
    fs::path path;
    ~Cleanup() {
      host::LoggingConfiguration::Shutdown();
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  } cleanup{folder};
  ConfigureLogging(folder);

  backup_bench::TestServer fake("fake-google", folder / "servers");
  backup_bench::TestServer s3rver("s3rver", folder / "servers");
  auto endpoints = google::GoogleEndpoints::AllAt(fake.Value("BASE_URL"));
  endpoints.token_uris.push_back(fake.Value("TOKEN_URI"));
  google::GoogleEndpoints::SetCurrent(endpoints);
  backup_bench::FakeAdmin admin(fake.Value("BASE_URL"));

  restore_bench::BenchContext bench{folder,
                                    &admin,
                                    fake.Value("BASE_URL"),
                                    ReadFile(fake.Value("KEY_FILE")),
                                    {s3rver.Value("URL"), s3rver.Value("BUCKET"),
                                     s3rver.Value("ACCESS_KEY"), s3rver.Value("SECRET_KEY")},
                                    kLatencyMs};
  if (gmail)
    restore_bench::RunGmailRows(bench);
  if (drive)
    restore_bench::RunDriveRows(bench);
  std::printf("benchmark: %.0f s\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string part = argc > 1 ? argv[1] : "";
  if (argc > 2 || (!part.empty() && part != "gmail" && part != "drive")) {
    std::fprintf(stderr, "usage: restore_bench [gmail|drive]\n");
    return 2;
  }
  // As start-up does before any catalogue file is opened.
  docdb::BsonMapper::Global().EnumsAsIntegers = true;
  catalogue::DovuRoAotMappings::Register(&docdb::BsonMapper::Global());
  try {
    return Run(part != "drive", part != "gmail");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "benchmark failed: %s\n", e.what());
    return 1;
  }
}
