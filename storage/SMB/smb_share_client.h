#pragma once
// One connection to an SMB2/SMB3 share folder through libsmbclient: the "root node" of the
// SMB provider. Paths are relative to the share folder with "\" separators. Not for
// concurrent use: one thread at a time calls it (a context must not be shared). Clients run side
// by side, each on its own connection; only their making and freeing share one process-wide lock
// (libsmbclient's configuration is global). Credentials live only in this
// object's memory and are handed to libsmbclient through its authentication callback, never
// in a URL or a message.
#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

struct _SMBCCTX;
struct _SMBCFILE;

namespace storage {

class SmbShareClient {
 public:
  // node: "server[:port]\share[\folder...]\" as the provider keeps it. Connects and checks that
  // the share folder is reachable; errno-style failures raise SmbError.
  SmbShareClient(const std::string& node, const std::string& user, const std::string& password);
  ~SmbShareClient();
  SmbShareClient(const SmbShareClient&) = delete;
  SmbShareClient& operator=(const SmbShareClient&) = delete;

  // The file or folder at the relative path; none when it does not exist.
  std::optional<struct stat> LookUp(const std::string& relative_path);
  // Creates the folder when missing; false when it can be neither found nor created.
  bool EnsureFolder(const std::string& relative_path);
  // An open file; the handle is closed by the returned object.
  class File;
  std::unique_ptr<File> Open(const std::string& relative_path, int flags);
  void Rename(const std::string& from, const std::string& to);
  // The names in the folder, without "." and "..".
  struct Entry {
    std::string name;
    bool is_folder;
  };
  std::vector<Entry> List(const std::string& relative_path);
  void Delete(const std::string& relative_path);
  // The full path of a relative path as shown to administrators: \\server\share\folder\path.
  std::string FullPath(const std::string& relative_path) const;

 private:
  friend class File;
  std::string Url(const std::string& relative_path) const;

  _SMBCCTX* context_ = nullptr;
  std::string server_;
  std::string share_path_;  // share and folder, "/" separated, percent-encoded
  std::string display_root_;
  struct Credentials {
    std::string user, password;
  };
  std::unique_ptr<Credentials> credentials_;
};

class SmbShareClient::File {
 public:
  File(SmbShareClient& owner, _SMBCFILE* handle, std::string path);
  ~File();
  size_t Read(char* buffer, size_t size);
  void Write(const char* data, size_t size);
  void Close();

 private:
  SmbShareClient& owner_;
  _SMBCFILE* handle_;
  std::string path_;
};

// A failed SMB call: its errno and a message without credentials.
class SmbError : public std::runtime_error {
 public:
  SmbError(int error, const std::string& message) : std::runtime_error(message), errno_(error) {}
  int Errno() const { return errno_; }

 private:
  int errno_;
};

}  // namespace storage
