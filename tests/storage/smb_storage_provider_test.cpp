// The SMB provider's own rules: node normalisation, the name check, properties refused after
// the write, the read-only share, and replaces and failed writes that keep a blob whole.
#include "storage/SMB/smb_storage_provider.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <set>

#include "storage/SMB/smb_share_client.h"
#include "storage/memory_stream.h"
#include "storage/platform_errors.h"
#include "storage/storage_error.h"
#include "tests/storage/corpus.h"
#include "tests/storage/provider_fixtures.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_servers.h"

namespace storage {
namespace {

TEST(SmbNode, NormalisedInTheOptionsRecord) {
  for (auto [given, kept] : {std::pair{"\\\\server\\share", "server\\share\\"},
                             std::pair{"server\\share\\", "server\\share\\"},
                             std::pair{"\\\\server\\share\\dir\\", "server\\share\\dir\\"}}) {
    host::SMBProviderOptions options;
    options.Node = given;
    SMBStorageProvider provider(&options);
    EXPECT_EQ(options.Node, kept);
    EXPECT_EQ(provider.GetFreeSpaceInformationAsync("rarozurid"), std::make_pair(-1L, -1L));
  }
  host::SMBProviderOptions empty;
  EXPECT_THROW(SMBStorageProvider{&empty}, StorageException);
  EXPECT_THROW(SMBStorageProvider{nullptr}, ArgumentNullError);
}

TEST(SmbNames, CheckTable) {
  struct Case {
    std::string name;
    StorageErrorCode code;  // None: accepted
  } cases[] = {
      {"a/b/c/file", StorageErrorCode::None},
      {"a/../b", StorageErrorCode::None},
      {"../x", StorageErrorCode::GenericException},
      {"a/../../x", StorageErrorCode::GenericException},
      {"/x", StorageErrorCode::GenericException},
      {"\\x", StorageErrorCode::GenericException},
      {"\\\\server\\x", StorageErrorCode::GenericException},
      {"c:x", StorageErrorCode::GenericException},
      {std::string("a\0b", 3), StorageErrorCode::GenericException},
      {"   ", StorageErrorCode::InvalidName},
  };
  for (const auto& c : cases) {
    StorageErrorCode code = StorageErrorCode::None;
    std::string message;
    try {
      SMBStorageProvider::ValidateRelativePath(c.name, "blobName");
    } catch (const StorageException& e) {
      code = e.ErrorCode();
      message = e.what();
    }
    EXPECT_EQ(code, c.code) << c.name;
    if (code == StorageErrorCode::GenericException) {
      EXPECT_EQ(message, "Path traversal detected in blobName.");
    }
    if (code == StorageErrorCode::InvalidName) {
      EXPECT_EQ(message, "Invalid blobName.");
    }
  }
}

TEST(SmbNames, CorpusStaysInsideTheContainer) {
  for (const auto& name : fixtures::TraversalCorpus()) {
    try {
      SMBStorageProvider::ValidateRelativePath(name.container, "containerName");
      SMBStorageProvider::ValidateRelativePath(name.blob, "blobName");
    } catch (const StorageException&) {
      continue;
    }
    // Accepted: walking the segments never climbs above the share folder.
    std::string path = SMBStorageProvider::ToSmbPath(name.container + "\\" + name.blob);
    int depth = 0;
    size_t start = 0;
    while (start <= path.size()) {
      size_t end = path.find('\\', start);
      std::string segment = path.substr(start, end - start);
      if (segment == "..") {
        --depth;
      } else if (!segment.empty() && segment != ".") {
        ++depth;
      }
      EXPECT_GE(depth, 0) << name.line;
      if (end == std::string::npos)
        break;
      start = end + 1;
    }
    EXPECT_EQ(path.find(':'), std::string::npos) << name.line;
    EXPECT_EQ(path.find('\0'), std::string::npos) << name.line;
  }
}

TEST(SmbShare, PropertiesAreRefusedAfterTheFileIsWritten) {
  auto kind = fixtures::Provider("SMB");
  ASSERT_TRUE(kind.make) << "samba is not running";
  auto provider = kind.make();
  std::string blob = fixtures::UniquePrefix() + "/with-properties";
  BlobProperties properties;
  MemoryStream source("content");
  EXPECT_THROW(provider->SaveBlobStreamAsync("rarozurid", blob, &source, &properties, true),
               NotSupportedError);
  EXPECT_TRUE(source.IsClosed());
  EXPECT_TRUE(provider->DoesBlobExistAsync("rarozurid", blob));
}

TEST(SmbShare, ReadOnlyShareRefusesTheWriteAndKeepsItsFile) {
  test_support::TestServer server("samba");
  ASSERT_TRUE(server.IsRunning());
  host::SMBProviderOptions options;
  options.Node =
      server.Value("HOST") + ":" + server.Value("PORT") + "\\" + server.Value("READONLY_SHARE");
  options.User = server.Value("USER");
  options.Password = server.Value("PASSWORD");
  SMBStorageProvider provider(&options);
  EXPECT_TRUE(provider.DoesBlobExistAsync("rarozurid", "present.txt"));
  MemoryStream source("x");
  try {
    provider.SaveBlobStreamAsync("rarozurid", "present.txt", &source, nullptr, true);
    FAIL() << "a read-only share took a write";
  } catch (const StorageException& e) {
    EXPECT_NE(e.ErrorCode(), StorageErrorCode::None);
    EXPECT_FALSE(e.ProviderMessage().value_or("").empty());
  }
  EXPECT_EQ(provider.GetBlobDescriptorAsync("rarozurid", "present.txt").Length, 8);
}

// The blob's folder as smbd keeps it on disk, to see what a write left behind.
class SmbReplaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.IsRunning()) << "samba is not running";
    provider_ = fixtures::Provider("SMB").make();
  }

  std::set<std::string> FolderEntries() const {
    std::set<std::string> names;
    std::filesystem::path folder =
        std::filesystem::path(server_.Value("SHARE_DIR")) / "rarozurid" / prefix_;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      names.insert(entry.path().filename().string());
    return names;
  }

  std::string Read(const std::string& blob) {
    auto stream = provider_->GetBlobStreamAsync("rarozurid", blob);
    std::string out;
    char buffer[4096];
    while (size_t n = stream->Read(buffer, sizeof buffer))
      out.append(buffer, n);
    return out;
  }

  void Save(const std::string& blob, const std::string& content) {
    MemoryStream source(content);
    provider_->SaveBlobStreamAsync("rarozurid", blob, &source, nullptr, true);
  }

  test_support::TestServer server_{"samba"};
  std::unique_ptr<IStorageProvider> provider_;
  std::string prefix_ = fixtures::UniquePrefix();
};

TEST_F(SmbReplaceTest, ReplaceLeavesOnlyTheNewBlob) {
  Save(prefix_ + "/b.bin", "old content");
  Save(prefix_ + "/b.bin", "new");
  EXPECT_EQ(Read(prefix_ + "/b.bin"), "new");
  EXPECT_EQ(FolderEntries(), (std::set<std::string>{"b.bin"}));
}

// A source that fails partway: the error is the provider's, the old blob stays as it was.
class FailingSource : public Stream {
 public:
  explicit FailingSource(std::function<void()> fail) : fail_(std::move(fail)) {}
  bool CanRead() const override { return true; }
  size_t Read(char* buffer, size_t size) override {
    if (sent_)
      fail_();
    sent_ = true;
    std::fill_n(buffer, std::min<size_t>(size, 1000), 'x');
    return std::min<size_t>(size, 1000);
  }

 private:
  std::function<void()> fail_;
  bool sent_ = false;
};

TEST_F(SmbReplaceTest, FailingSourceKeepsTheOldBlob) {
  struct Case {
    std::string name;
    std::function<void()> fail;
    StorageErrorCode code;
  } cases[] = {
      {"io", [] { throw IoError("the source broke"); }, StorageErrorCode::ErrorOpeningBlob},
      {"other", [] { throw std::runtime_error("the source broke"); },
       StorageErrorCode::GenericException},
  };
  for (const auto& c : cases) {
    std::string blob = prefix_ + "/" + c.name;
    Save(blob, "old " + c.name);
    FailingSource source(c.fail);
    try {
      provider_->SaveBlobStreamAsync("rarozurid", blob, &source, nullptr, true);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const StorageException& e) {
      EXPECT_EQ(e.ErrorCode(), c.code) << c.name;
    } catch (const std::exception& e) {
      ADD_FAILURE() << c.name << ": not a storage error: " << e.what();
    }
    EXPECT_EQ(Read(blob), "old " + c.name);
  }
  EXPECT_EQ(FolderEntries(), (std::set<std::string>{"io", "other"}));
}

TEST_F(SmbReplaceTest, FolderInTheWayIsNotReplaced) {
  Save(prefix_ + "/x/inner", "inner");
  MemoryStream source("over the folder");
  EXPECT_THROW(provider_->SaveBlobStreamAsync("rarozurid", prefix_ + "/x", &source, nullptr, true),
               StorageException);
  EXPECT_EQ(Read(prefix_ + "/x/inner"), "inner");
  EXPECT_EQ(FolderEntries(), (std::set<std::string>{"x"}));
}

// A download opens the path without looking it up first: a folder there, or a file where a
// folder should be, is still no blob.
TEST_F(SmbReplaceTest, FolderOrFileOnThePathIsNotFound) {
  Save(prefix_ + "/x/inner", "inner");
  test_support::TempFolder local;
  for (const std::string& blob : {prefix_ + "/x", prefix_ + "/x/inner/below"}) {
    try {
      provider_->GetBlobFileAsync("rarozurid", blob, (local.Path() / "copy").string());
      ADD_FAILURE() << blob << " was downloaded";
    } catch (const StorageException& e) {
      EXPECT_EQ(e.ErrorCode(), StorageErrorCode::NotFound) << blob << ": " << e.what();
    }
    EXPECT_FALSE(std::filesystem::exists(local.Path() / "copy")) << blob;
  }
  // An upload below a file cannot make its folder.
  MemoryStream source("below a file");
  EXPECT_THROW(provider_->SaveBlobStreamAsync("rarozurid", prefix_ + "/x/inner/below", &source,
                                              nullptr, true),
               StorageException);
  EXPECT_EQ(Read(prefix_ + "/x/inner"), "inner");
}

// Another client reading the old blob while it is replaced: whatever the share allows, the
// blob is never lost, and a reported success means the new content.
TEST_F(SmbReplaceTest, ReplaceWhileAnotherClientReadsKeepsABlob) {
  Save(prefix_ + "/held.bin", "old");
  std::string node =
      server_.Value("HOST") + ":" + server_.Value("PORT") + "\\" + server_.Value("SHARE") + "\\";
  bool replaced = false;
  {
    SmbShareClient reader(node, server_.Value("USER"), server_.Value("PASSWORD"));
    auto held = reader.Open("rarozurid\\" + prefix_ + "\\held.bin", O_RDONLY);
    MemoryStream source("new");
    try {
      provider_->SaveBlobStreamAsync("rarozurid", prefix_ + "/held.bin", &source, nullptr, true);
      replaced = true;
    } catch (const StorageException&) {
    }
    held->Close();
  }
  EXPECT_EQ(Read(prefix_ + "/held.bin"), replaced ? "new" : "old");
  EXPECT_EQ(FolderEntries(), (std::set<std::string>{"held.bin"}));
}

TEST_F(SmbReplaceTest, LocalTemporaryFailureIsAStorageError) {
  Save(prefix_ + "/r.bin", "content");
  const char* saved = std::getenv("TMPDIR");
  std::string previous = saved ? saved : "";
  ::setenv("TMPDIR", (std::filesystem::temp_directory_path() / (prefix_ + "-missing")).c_str(), 1);
  EXPECT_THROW(provider_->GetBlobStreamAsync("rarozurid", prefix_ + "/r.bin"), StorageException);
  if (saved)
    ::setenv("TMPDIR", previous.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
  EXPECT_EQ(Read(prefix_ + "/r.bin"), "content");
}

}  // namespace
}  // namespace storage
