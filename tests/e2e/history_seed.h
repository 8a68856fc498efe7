#pragma once
// Backup runs and restore jobs written into a stopped installation's catalogue, as the job
// engine would have left them, for the console's history pages: more runs than one page shows,
// one failed run with its users, shared drive and errors, and restore jobs with their items.
// Values from Google and from requests carry markup, which the pages must show as text.
#include <filesystem>
#include <string>

namespace e2e {

struct SeededHistory {
  int FailedRun = 0;  // the BID of the run with details and errors
  int Runs = 0;
  int ItemJob = 0;  // the TID of the job with items
};

SeededHistory SeedHistory(const std::filesystem::path& index, const std::string& domain,
                          const std::string& password);

}  // namespace e2e
