#include "catalogue/known_sound_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "docdb/engine/engine_settings.h"

namespace catalogue {
namespace {

std::optional<KnownSoundFiles::FileState> FileStateOf(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0)
    return std::nullopt;
  return KnownSoundFiles::FileState{
      status.st_dev, status.st_ino, static_cast<int64_t>(status.st_size),
      static_cast<int64_t>(status.st_ctim.tv_sec) * 1'000'000'000 + status.st_ctim.tv_nsec};
}

size_t Hash(const std::string& text) {
  return std::hash<std::string>{}(text);
}

}  // namespace

std::optional<KnownSoundFiles::State> KnownSoundFiles::StateOf(const std::string& path) {
  std::optional<FileState> file = FileStateOf(path);
  if (!file)
    return std::nullopt;
  return State{*file, FileStateOf(docdb::EngineSettings::SuffixFile(path, "-log"))};
}

KnownSoundFiles& KnownSoundFiles::OfProcess() {
  // Never destroyed: a catalogue object may close from another static's destructor.
  static KnownSoundFiles* const known = new KnownSoundFiles(kProcessCapacity);
  return *known;
}

KnownSoundFiles::KnownSoundFiles(size_t capacity) : capacity_(capacity), pid_(::getpid()) {}

bool KnownSoundFiles::InParent() const {
  return ::getpid() == pid_;
}

bool KnownSoundFiles::IsKnownSound(const std::string& path, const std::string& password,
                                   const State& now) const {
  if (!InParent())
    return false;
  std::lock_guard lock(mutex_);
  auto found = entries_.find(Hash(path));
  return found != entries_.end() && found->second.Password == Hash(password) &&
         found->second.Known == now;
}

void KnownSoundFiles::FoundSound(const std::string& path, const std::string& password,
                                 const State& state) {
  if (!InParent())
    return;
  std::lock_guard lock(mutex_);
  RememberLocked(Hash(path), Hash(password), state);
}

void KnownSoundFiles::Forget(const std::string& path) {
  if (!InParent())
    return;
  std::lock_guard lock(mutex_);
  ForgetLocked(Hash(path));
}

void KnownSoundFiles::Closed(const std::string& path, const std::string& password, bool clean,
                             bool made) {
  if (!InParent())
    return;
  const std::optional<State> now = clean ? StateOf(path) : std::nullopt;
  const size_t key = Hash(path);
  std::lock_guard lock(mutex_);
  auto found = entries_.find(key);
  const bool known = found != entries_.end() && found->second.Password == Hash(password);
  if (now && (known || made))
    RememberLocked(key, Hash(password), *now);
  else
    ForgetLocked(key);
}

size_t KnownSoundFiles::Count() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void KnownSoundFiles::RememberLocked(size_t key, size_t password, const State& state) {
  ForgetLocked(key);
  ages_.push_front(key);
  entries_.emplace(key, Entry{password, state, ages_.begin()});
  while (entries_.size() > capacity_) {
    entries_.erase(ages_.back());
    ages_.pop_back();
  }
}

void KnownSoundFiles::ForgetLocked(size_t key) {
  auto found = entries_.find(key);
  if (found == entries_.end())
    return;
  ages_.erase(found->second.Age);
  entries_.erase(found);
}

}  // namespace catalogue
