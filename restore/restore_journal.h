#pragma once
// What a running restore must leave for the start-up after a kill: which task, the container it
// writes into and the folder of its temporary files. One small JSON file per task beside the
// domain's restore catalogue, replaced atomically and synced before any item goes, removed when
// the task ends. Holds no secret.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace restore {

struct RestoreJournal {
  int32_t TID = 0;
  std::string ContainerId;
  std::string TempFolder;

  // "<root>/<domain>/restore_journal_<TID>.json".
  static std::filesystem::path PathFor(const std::string& root, const std::string& domain,
                                       int32_t tid);
  // Throws std::runtime_error when the file cannot be written and synced.
  void Write(const std::string& root, const std::string& domain) const;
  // Missing files are no error.
  static void Remove(const std::string& root, const std::string& domain, int32_t tid);
  // Every journal of the domain that reads; unreadable ones are skipped (and removed).
  static std::vector<RestoreJournal> List(const std::string& root, const std::string& domain);
  // This task's temporary files ("R<TID>-*") in TempFolder; the number removed.
  int32_t RemoveTempFiles() const;
};

}  // namespace restore
