#pragma once
// How the tests reach each provider on the real servers the test rig starts, with good and
// with bad credentials. One place, so that the conformance table and the crash tests make
// their providers the same way.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "storage/i_storage_provider.h"
#include "storage/stream.h"

namespace storage::fixtures {

// The container the suites write their blobs into.
inline constexpr const char* kContainer = "rarozurid";

struct ProviderKind {
  std::string name;
  std::function<std::unique_ptr<IStorageProvider>()> make;
  // None when the back end has no credentials (the local folder).
  std::function<std::unique_ptr<IStorageProvider>()> make_with_bad_credentials;
  // The secrets that must never appear in a message or a log line.
  std::vector<std::string> secrets;
  bool reports_free_space = false;
  bool delete_of_missing_succeeds = false;
  bool keeps_properties = false;  // a save with properties is accepted
};

// The kinds whose servers are running; a kind whose server is missing is left out with a note.
std::vector<ProviderKind> AvailableProviders();
// Every provider kind the suites run over, whether its server runs or not.
std::vector<std::string> AllProviderNames();
// The kinds behind a test server, reached over the network with credentials: all but Local.
std::vector<std::string> NetworkProviderNames();
ProviderKind Provider(const std::string& name);

// A fresh blob-name prefix per test, so concurrent tests never share blobs.
std::string UniquePrefix();

// `size` bytes drawn from `seed`: the same seed gives the same bytes.
std::string RandomBytes(size_t size, unsigned seed);
std::string ReadFile(const std::filesystem::path& path);
// The port of the test server of a provider kind: "S3", "Azure", "GCS", any other SMB.
int ServerPort(const std::string& kind);
// Everything the stream has left.
std::string ReadAll(Stream& stream);

}  // namespace storage::fixtures
