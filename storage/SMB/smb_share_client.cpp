/*
 * Wraps one libsmbclient context per connection. The constructor splits the node into server, port
 * and share path, hands the library its thread functions and makes a context whose login callback
 * reads credentials_; it ends with a stat of the share folder, so a constructed client has reached
 * its share. The other calls turn a relative path into a URL and run the context's own function
 * for the operation, and most failures surface as SmbError built from errno. A File works through
 * its client's context, so it must be gone before the client is.
 */
#include "storage/SMB/smb_share_client.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <libsmbclient.h>
#include <pthread.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace storage {
namespace {

// libsmbclient keeps its configuration process-wide: contexts are made and freed one at a time.
std::mutex& LibraryLock() {
  static std::mutex lock;
  return lock;
}

// The Samba utility library under libsmbclient keeps its talloc stack frames in one variable for
// the whole process unless it is handed thread functions first; with them every thread gets its
// own frames and contexts run side by side. libsmbclient declares smbc_thread_posix for this but
// does not export it, so the functions go to the utility library directly (its layout of them,
// seven pointers in this order, is the one smbc_thread_impl takes).
struct SambaThreadFunctions {
  int (*create_mutex)(const char* name, void** lock, const char* location);
  void (*destroy_mutex)(void* lock, const char* location);
  int (*lock_mutex)(void* lock, int type, const char* location);
  int (*create_tls)(const char* name, void** key, const char* location);
  void (*destroy_tls)(void** key, const char* location);
  int (*set_tls)(void* key, const void* value, const char* location);
  void* (*get_tls)(void* key, const char* location);
};

constexpr int kSambaUnlock = 2;

// Mutexes and keys live on the heap because the library holds each one through a single void
// pointer.
const SambaThreadFunctions kPosixThreads = {
    [](const char*, void** lock, const char*) {
      auto* mutex = new pthread_mutex_t;
      pthread_mutex_init(mutex, nullptr);
      *lock = mutex;
      return 0;
    },
    [](void* lock, const char*) {
      pthread_mutex_destroy(static_cast<pthread_mutex_t*>(lock));
      delete static_cast<pthread_mutex_t*>(lock);
    },
    [](void* lock, int type, const char*) {
      auto* mutex = static_cast<pthread_mutex_t*>(lock);
      // Any type other than kSambaUnlock takes the lock.
      return type == kSambaUnlock ? pthread_mutex_unlock(mutex) : pthread_mutex_lock(mutex);
    },
    [](const char*, void** key, const char*) {
      auto* made = new pthread_key_t;
      int error = pthread_key_create(made, nullptr);
      if (error != 0) {
        delete made;
        return error;
      }
      *key = made;
      return 0;
    },
    [](void** key, const char*) {
      // A null key was never made or is already destroyed; resetting it below makes a second call
      // do nothing.
      if (*key == nullptr)
        return;
      pthread_key_delete(*static_cast<pthread_key_t*>(*key));
      delete static_cast<pthread_key_t*>(*key);
      *key = nullptr;
    },
    [](void* key, const void* value, const char*) {
      return pthread_setspecific(*static_cast<pthread_key_t*>(key), value);
    },
    // The library asks before its first frame has made the key.
    [](void* key, const char*) {
      return key == nullptr ? nullptr : pthread_getspecific(*static_cast<pthread_key_t*>(key));
    },
};

// Before the library's first call: a frame made without the functions would be read as a key.
void MakeLibraryThreadAware() {
  // Runs once per process and keeps its result: after a failure, each later constructor throws
  // with the same code.
  static const int error = [] {
    using SetFunctions = int (*)(const SambaThreadFunctions*);
    auto set = reinterpret_cast<SetFunctions>(::dlsym(RTLD_DEFAULT, "smb_thread_set_functions"));
    // ENOSYS stands for a process in which the symbol cannot be found.
    return set == nullptr ? ENOSYS : set(&kPosixThreads);
  }();
  if (error != 0) {
    throw SmbError(error, "The SMB client library cannot run on several threads: " +
                              std::string(std::strerror(error)));
  }
}

// Percent-encodes a path but keeps "/" as the separator and bytes from 0x80 up, so UTF-8 names
// pass unchanged. A space (0x20) becomes %20: its high four bits pick '2', its low four '0'. "%"
// is encoded too, so a file really named "a%41" is not taken for "aA".
std::string Encode(const std::string& segment_path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : segment_path) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/' || c >= 0x80) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string Slashes(std::string text) {
  for (char& c : text) {
    if (c == '\\')
      c = '/';
  }
  return text;
}

[[noreturn]] void Fail(const std::string& what, const std::string& path) {
  // Read before the message is built, since building it may change errno; call Fail directly after
  // the failed library call.
  int error = errno;
  throw SmbError(error, what + " " + path + ": " + std::strerror(error));
}

}  // namespace

SmbShareClient::SmbShareClient(const std::string& node, const std::string& user,
                               const std::string& password)
    : credentials_(std::make_unique<Credentials>(Credentials{user, password})) {
  // For the node "files:1445\docs\in\" the steps below give server_ "files", port 1445,
  // share_path_ "docs/in" and display_root_ "\\files:1445\docs\in".
  std::string path = Slashes(node);
  while (!path.empty() && path.front() == '/')
    path.erase(0, 1);
  while (!path.empty() && path.back() == '/')
    path.pop_back();
  auto slash = path.find('/');
  server_ = path.substr(0, slash);
  share_path_ = slash == std::string::npos ? "" : Encode(path.substr(slash + 1));
  display_root_ = "\\\\" + node;
  while (!display_root_.empty() && display_root_.back() == '\\')
    display_root_.pop_back();
  int port = 0;
  if (auto colon = server_.rfind(':'); colon != std::string::npos) {
    // Text that is not a number gives 0, and then no port is set on the context.
    port = std::atoi(server_.c_str() + colon + 1);
    server_ = server_.substr(0, colon);
  }
  if (server_.empty() || share_path_.empty()) {
    throw SmbError(EINVAL, "The shared folder must name a server and a share.");
  }

  MakeLibraryThreadAware();
  // Held until the constructor ends, so the stat that connects runs under it too.
  std::lock_guard lock(LibraryLock());
  context_ = smbc_new_context();
  if (context_ == nullptr)
    Fail("Cannot create an SMB client for", display_root_);
  // The library keeps this raw pointer. It stays valid because the destructor frees the context in
  // its body, before the members are destroyed.
  smbc_setOptionUserData(context_, credentials_.get());
  smbc_setFunctionAuthDataWithContext(
      context_, [](SMBCCTX* context, const char*, const char*, char* workgroup, int workgroup_len,
                   char* username, int username_len, char* password, int password_len) {
        // The callback captures nothing, as a plain function pointer is needed, and finds the
        // credentials through the context. snprintf cuts a value that is too long for the
        // library's buffer and still terminates it.
        auto* creds = static_cast<Credentials*>(smbc_getOptionUserData(context));
        std::snprintf(workgroup, workgroup_len, "%s", "WORKGROUP");
        std::snprintf(username, username_len, "%s", creds->user.c_str());
        std::snprintf(password, password_len, "%s", creds->password.c_str());
      });
  smbc_setOptionUseKerberos(context_, 0);
  smbc_setOptionFallbackAfterKerberos(context_, 1);
  // Anonymous login stays possible only without a user; with one, a refused login fails instead of
  // continuing as an anonymous session.
  smbc_setOptionNoAutoAnonymousLogin(context_, user.empty() ? 0 : 1);
  if (port > 0)
    smbc_setPort(context_, static_cast<uint16_t>(port));
  if (smbc_init_context(context_) == nullptr) {
    // Saved before the context is freed, which may change errno. The context is freed here because
    // a constructor that throws runs no destructor.
    int error = errno;
    smbc_free_context(context_, 1);
    context_ = nullptr;
    throw SmbError(error, "Cannot start the SMB client: " + std::string(std::strerror(error)));
  }
  struct stat st {};
  // The empty path is the share folder itself. Making a context does not contact the server, so a
  // wrong name, password or share shows up here.
  if (smbc_getFunctionStat(context_)(context_, Url("").c_str(), &st) != 0) {
    int error = errno;
    smbc_free_context(context_, 1);
    context_ = nullptr;
    throw SmbError(error, "Cannot connect to " + display_root_ + ": " + std::strerror(error));
  }
}

SmbShareClient::~SmbShareClient() {
  if (context_ != nullptr) {
    std::lock_guard lock(LibraryLock());
    // The 1 makes the library shut the context down even if connections or files are still open on
    // it.
    smbc_free_context(context_, 1);
  }
}

std::string SmbShareClient::Url(const std::string& relative_path) const {
  std::string url = "smb://" + server_ + "/" + share_path_;
  std::string rest = Slashes(relative_path);
  if (!rest.empty())
    url += "/" + Encode(rest);
  return url;
}

std::string SmbShareClient::FullPath(const std::string& relative_path) const {
  return relative_path.empty() ? display_root_ : display_root_ + "\\" + relative_path;
}

std::optional<struct stat> SmbShareClient::LookUp(const std::string& relative_path) {
  struct stat st {};
  if (smbc_getFunctionStat(context_)(context_, Url(relative_path).c_str(), &st) == 0)
    return st;
  // ENOTDIR means that a file stands where the path needs a folder, so nothing can exist below it.
  if (errno == ENOENT || errno == ENOTDIR)
    return std::nullopt;
  Fail("Cannot look up", FullPath(relative_path));
}

// Makes one level only, so callers go from the top folder down. A file of that name gives false.
bool SmbShareClient::EnsureFolder(const std::string& relative_path) {
  struct stat st {};
  std::string url = Url(relative_path);
  if (smbc_getFunctionStat(context_)(context_, url.c_str(), &st) == 0)
    return S_ISDIR(st.st_mode);
  if (smbc_getFunctionMkdir(context_)(context_, url.c_str(), 0755) == 0)
    return true;
  // Another writer may have made it meanwhile.
  return smbc_getFunctionStat(context_)(context_, url.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::unique_ptr<SmbShareClient::File> SmbShareClient::Open(const std::string& relative_path,
                                                           int flags) {
  SMBCFILE* handle =
      smbc_getFunctionOpen(context_)(context_, Url(relative_path).c_str(), flags, 0644);
  if (handle == nullptr)
    Fail("Cannot open", FullPath(relative_path));
  return std::make_unique<File>(*this, handle, relative_path);
}

void SmbShareClient::Rename(const std::string& from, const std::string& to) {
  if (smbc_getFunctionRename(context_)(context_, Url(from).c_str(), context_, Url(to).c_str()) !=
      0) {
    Fail("Cannot rename to", FullPath(to));
  }
}

std::vector<SmbShareClient::Entry> SmbShareClient::List(const std::string& relative_path) {
  SMBCFILE* folder = smbc_getFunctionOpendir(context_)(context_, Url(relative_path).c_str());
  if (folder == nullptr)
    Fail("Cannot list", FullPath(relative_path));
  std::vector<Entry> entries;
  // The entry belongs to the library and lasts only until the next read, so its name is copied
  // first.
  while (const smbc_dirent* entry = smbc_getFunctionReaddir(context_)(context_, folder)) {
    std::string name(entry->name);
    // Entries that are neither folder nor file, such as printers or shares, are left out.
    if (name == "." || name == ".." ||
        (entry->smbc_type != SMBC_DIR && entry->smbc_type != SMBC_FILE))
      continue;
    entries.push_back({std::move(name), entry->smbc_type == SMBC_DIR});
  }
  smbc_getFunctionClosedir(context_)(context_, folder);
  return entries;
}

void SmbShareClient::Delete(const std::string& relative_path) {
  if (smbc_getFunctionUnlink(context_)(context_, Url(relative_path).c_str()) != 0) {
    Fail("Cannot delete", FullPath(relative_path));
  }
}

SmbShareClient::File::File(SmbShareClient& owner, _SMBCFILE* handle, std::string path)
    : owner_(owner), handle_(handle), path_(std::move(path)) {}

SmbShareClient::File::~File() {
  try {
    Close();
  } catch (...) {
    // Nothing to report from a destructor; writers close explicitly.
  }
}

// Returns the number of bytes read, 0 at the end of the file.
size_t SmbShareClient::File::Read(char* buffer, size_t size) {
  ssize_t n = smbc_getFunctionRead(owner_.context_)(owner_.context_, handle_, buffer, size);
  if (n < 0)
    Fail("Cannot read", owner_.FullPath(path_));
  return static_cast<size_t>(n);
}

void SmbShareClient::File::Write(const char* data, size_t size) {
  // The library may take fewer bytes than offered: of 262144 bytes with 100000 taken, the next
  // round offers the other 162144. A result of 0 counts as a failure, or the loop could run
  // forever.
  while (size > 0) {
    ssize_t n = smbc_getFunctionWrite(owner_.context_)(owner_.context_, handle_, data, size);
    if (n <= 0)
      Fail("Cannot write", owner_.FullPath(path_));
    data += n;
    size -= static_cast<size_t>(n);
  }
}

void SmbShareClient::File::Close() {
  if (handle_ == nullptr)
    return;
  SMBCFILE* handle = handle_;
  // Cleared before the close, so that neither a second Close nor the destructor closes the same
  // handle again after a failure.
  handle_ = nullptr;
  if (smbc_getFunctionClose(owner_.context_)(owner_.context_, handle) != 0) {
    Fail("Cannot close", owner_.FullPath(path_));
  }
}

}  // namespace storage
