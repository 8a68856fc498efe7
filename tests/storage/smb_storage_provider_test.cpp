// The SMB provider's own rules: node normalisation, the name check, properties refused after
// the write, and the read-only share.
#include "storage/SMB/smb_storage_provider.h"

#include <gtest/gtest.h>

#include "storage/memory_stream.h"
#include "storage/platform_errors.h"
#include "storage/storage_error.h"
#include "tests/storage/corpus.h"
#include "tests/storage/provider_fixtures.h"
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
  for (const auto& name : testing::TraversalCorpus()) {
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
  auto kind = testing::Provider("SMB");
  ASSERT_TRUE(kind.make) << "samba is not running";
  auto provider = kind.make();
  std::string blob = testing::UniquePrefix() + "/with-properties";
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

}  // namespace
}  // namespace storage
