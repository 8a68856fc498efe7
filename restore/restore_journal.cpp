#include "restore/restore_journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "catalogue/catalogue_paths.h"
#include "google/google_api_base.h"
#include "host/sync_folder.h"

namespace restore {
namespace fs = std::filesystem;
namespace {

constexpr char kPrefix[] = "restore_journal_";
constexpr char kSuffix[] = ".json";

fs::path DomainFolder(const std::string& root, const std::string& domain) {
  return catalogue::CataloguePaths::Join({root, catalogue::CataloguePaths::CheckedDomain(domain)});
}

void WriteAll(int fd, const std::string& text, const fs::path& path) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      throw std::runtime_error("Cannot write " + path.string() + ": " + std::strerror(errno));
    done += static_cast<size_t>(n);
  }
}

std::optional<RestoreJournal> Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  nlohmann::json json = nlohmann::json::parse(text.str(), nullptr, false);
  if (!json.is_object() || !json.contains("TID") || !json["TID"].is_number_integer())
    return std::nullopt;
  RestoreJournal journal;
  journal.TID = json["TID"].get<int32_t>();
  journal.ContainerId = json.value("ContainerId", "");
  journal.TempFolder = json.value("TempFolder", "");
  return journal;
}

}  // namespace

fs::path RestoreJournal::PathFor(const std::string& root, const std::string& domain, int32_t tid) {
  return DomainFolder(root, domain) / (kPrefix + std::to_string(tid) + kSuffix);
}

void RestoreJournal::Write(const std::string& root, const std::string& domain) const {
  const fs::path path = PathFor(root, domain, TID);
  fs::create_directories(path.parent_path());
  const fs::path temp = path.string() + ".tmp";
  const std::string text =
      nlohmann::json{{"TID", TID}, {"ContainerId", ContainerId}, {"TempFolder", TempFolder}}.dump();
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0)
    throw std::runtime_error("Cannot create " + temp.string() + ": " + std::strerror(errno));
  try {
    WriteAll(fd, text, temp);
    if (::fsync(fd) != 0)
      throw std::runtime_error("Cannot sync " + temp.string() + ": " + std::strerror(errno));
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  fs::rename(temp, path);
  host::SyncFolder(path.parent_path());
}

void RestoreJournal::Remove(const std::string& root, const std::string& domain, int32_t tid) {
  std::error_code ec;
  fs::remove(PathFor(root, domain, tid), ec);
}

std::vector<RestoreJournal> RestoreJournal::List(const std::string& root,
                                                 const std::string& domain) {
  std::vector<RestoreJournal> journals;
  std::error_code ec;
  const fs::path folder = DomainFolder(root, domain);
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(kPrefix))
      continue;
    if (name.ends_with(".tmp")) {
      fs::remove(it->path(), ec);
      continue;
    }
    if (!name.ends_with(kSuffix))
      continue;
    std::optional<RestoreJournal> journal = Read(it->path());
    if (journal)
      journals.push_back(std::move(*journal));
    else
      fs::remove(it->path(), ec);
  }
  return journals;
}

int32_t RestoreJournal::RemoveTempFiles() const {
  if (TempFolder.empty())
    return 0;
  const std::string prefix = google::GoogleApiBase::JobTag('R', TID) + "-";
  int32_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(TempFolder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with(prefix) && fs::remove(it->path(), ec))
      ++removed;
  }
  return removed;
}

}  // namespace restore
