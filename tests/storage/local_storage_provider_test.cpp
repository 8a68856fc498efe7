// The local folder provider: its name guards, side files, atomic writes and free space.
#include "storage/Local/local_storage_provider.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <filesystem>
#include <fstream>

#include "storage/memory_stream.h"
#include "storage/storage_error.h"
#include "tests/storage/corpus.h"
#include "tests/storage/provider_fixtures.h"
#include "tests/support/temp_folder.h"

namespace storage {
namespace {

namespace fs = std::filesystem;

using fixtures::ReadFile;

// Gives each test a provider on a base folder inside a sandbox. The base is one level down, so
// that tests can put files and folders beside it and see whether a bad name or a link reaches
// them.
class LocalProviderTest : public ::testing::Test {
 protected:
  // base_ is built from sandbox_ and therefore has to stay declared after it. The provider comes
  // last, as it is given a pointer to the finished options.
  LocalProviderTest() : base_(sandbox_.Path() / "base") {
    options_.BasePath = base_.string();
    provider_ = std::make_unique<LocalStorageProvider>(&options_);
  }
  // Saves to one fixed container and may be called again for the same name, which then holds the
  // new content. Without properties the provider gets a null pointer, which is not the same as
  // empty properties: a side file already there is kept.
  void Save(const std::string& blob, const std::string& content,
            const BlobProperties* properties = nullptr) {
    MemoryStream source(content);
    provider_->SaveBlobStreamAsync("rarozurid", blob, &source, properties, true);
  }

  test_support::TempFolder sandbox_;
  fs::path base_;
  host::LocalProviderOptions options_;
  std::unique_ptr<LocalStorageProvider> provider_;
};

// Turns a call into the code it fails with, or None when it returns normally. Only
// StorageException is caught; any other exception passes through and fails the test. The output
// strings are written only on a throw, so a string used twice keeps its old text if the second
// call succeeds.
StorageErrorCode CodeOf(const std::function<void()>& call, std::string* message = nullptr,
                        std::string* provider = nullptr) {
  try {
    call();
  } catch (const StorageException& e) {
    if (message)
      *message = e.what();
    // A missing provider message comes out as an empty string, so callers cannot tell the two
    // apart.
    if (provider)
      *provider = e.ProviderMessage().value_or("");
    return e.ErrorCode();
  }
  return StorageErrorCode::None;
}

TEST_F(LocalProviderTest, ConstructorRefusesMissingOptionsAndBlankBase) {
  std::string message;
  EXPECT_EQ(CodeOf([] { LocalStorageProvider p(nullptr); }, &message),
            StorageErrorCode::InvalidName);
  EXPECT_EQ(message, "Storage options must be provided.");
  host::LocalProviderOptions blank;
  // Spaces only count as missing. Both refusals here share one code, and only the message tells
  // them apart.
  blank.BasePath = "  ";
  EXPECT_EQ(CodeOf([&] { LocalStorageProvider p(&blank); }, &message),
            StorageErrorCode::InvalidName);
  EXPECT_EQ(message, "BasePath must be provided.");
}

// A bad container and a bad blob name are told apart: the container answers with a generic code,
// the blob with InvalidAccess and a provider message. The container "../base-sibling" resolves to
// a path that starts with the very text of the base path, so a check by plain string prefix would
// let it in. The blob "/etc/x" is absolute, and joining an absolute path with the filesystem
// library's slash operator drops everything before it.
TEST_F(LocalProviderTest, NameGuardsAnswerWithTheirOwnCodesAndTexts) {
  struct Case {
    std::string container, blob;
    StorageErrorCode code;
    std::string message, provider;
  } cases[] = {
      {"..", "x", StorageErrorCode::GenericException, "Path traversal detected.", ""},
      {"../base-sibling", "x", StorageErrorCode::GenericException, "Path traversal detected.", ""},
      {"rarozurid", "../x", StorageErrorCode::InvalidAccess, "Invalid access permissions.",
       "Detected path traversal attempt."},
      {"rarozurid", "/etc/x", StorageErrorCode::InvalidAccess, "Invalid access permissions.",
       "Detected path traversal attempt."},
      {"  ", "x", StorageErrorCode::InvalidName, "Invalid containerName", ""},
  };
  for (const auto& c : cases) {
    // Fresh strings for each case, so a text left from the case before cannot satisfy the checks.
    std::string message, provider;
    EXPECT_EQ(
        CodeOf([&] { provider_->DoesBlobExistAsync(c.container, c.blob); }, &message, &provider),
        c.code)
        << c.container << " " << c.blob;
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(provider, c.provider);
  }
}

TEST_F(LocalProviderTest, PathsCompareCaseSensitively) {
  // A sibling that differs from the base only in letter case is outside it.
  EXPECT_FALSE(LocalStorageProvider::IsPathUnderScope(sandbox_.Path() / "BASE" / "x", base_));
  // The same sibling reached through a container name: "../BASE" resolves to the folder beside the
  // base.
  EXPECT_EQ(CodeOf([&] { provider_->DoesBlobExistAsync("../BASE", "x"); }),
            StorageErrorCode::GenericException);
}

TEST_F(LocalProviderTest, SymbolicLinkOutOfTheBaseIsRefused) {
  fs::create_directories(base_ / "rarozurid");
  fs::create_directories(sandbox_.Path() / "outside");
  std::ofstream(sandbox_.Path() / "outside" / "secret") << "secret";
  fs::create_directory_symlink(sandbox_.Path() / "outside", base_ / "rarozurid" / "escape");
  fs::create_symlink(sandbox_.Path() / "outside" / "secret", base_ / "rarozurid" / "file-link");
  fs::create_directory_symlink(sandbox_.Path() / "outside", base_ / "linked-container");
  // Four ways through a link: a file behind a linked folder, a link that is itself the blob, a
  // name that does not exist yet behind a linked folder, and a container that is a link.
  for (auto [container, blob] :
       {std::pair{"rarozurid", "escape/secret"}, std::pair{"rarozurid", "file-link"},
        std::pair{"rarozurid", "escape/new"}, std::pair{"linked-container", "secret"}}) {
    // Any code but None will do: what counts is that reading, saving and deleting are all refused,
    // not which guard does it.
    EXPECT_NE(CodeOf([&] { provider_->GetBlobStreamAsync(container, blob); }),
              StorageErrorCode::None)
        << blob;
    EXPECT_NE(CodeOf([&] {
                MemoryStream source("overwritten");
                provider_->SaveBlobStreamAsync(container, blob, &source, nullptr, true);
              }),
              StorageErrorCode::None)
        << blob;
    EXPECT_NE(CodeOf([&] { provider_->DeleteBlobAsync(container, blob); }), StorageErrorCode::None);
  }
  // The codes alone would not show a call that did its damage and then failed, so the outside
  // folder is looked at too.
  EXPECT_EQ(ReadFile(sandbox_.Path() / "outside" / "secret"), "secret");
  EXPECT_FALSE(fs::exists(sandbox_.Path() / "outside" / "new"));
}

// The provider remembers folders it found inside the base; a link planted inside one of them,
// or in a folder it has not met yet, must still be refused.
TEST_F(LocalProviderTest, LinksMetAfterFoldersWereRememberedAreRefused) {
  // The save and the lookup come before the links are planted, so that the provider has already
  // met the folder "kept" when it is asked for names inside it.
  Save("kept/first", "first");
  ASSERT_TRUE(provider_->DoesBlobExistAsync("rarozurid", "kept/first"));
  fs::create_directories(sandbox_.Path() / "outside");
  std::ofstream(sandbox_.Path() / "outside" / "secret") << "secret";
  fs::create_symlink(sandbox_.Path() / "outside" / "secret", base_ / "rarozurid" / "kept" / "link");
  fs::create_directory_symlink(sandbox_.Path() / "outside", base_ / "rarozurid" / "kept" / "out");
  for (const char* blob : {"kept/link", "kept/out/secret", "kept/out/new"}) {
    EXPECT_NE(CodeOf([&] { provider_->GetBlobStreamAsync("rarozurid", blob); }),
              StorageErrorCode::None)
        << blob;
    EXPECT_NE(CodeOf([&] { Save(blob, "overwritten"); }), StorageErrorCode::None) << blob;
    EXPECT_NE(CodeOf([&] { provider_->DeleteBlobAsync("rarozurid", blob); }),
              StorageErrorCode::None)
        << blob;
  }
  EXPECT_EQ(ReadFile(sandbox_.Path() / "outside" / "secret"), "secret");
  EXPECT_FALSE(fs::exists(sandbox_.Path() / "outside" / "new"));
  // A link that stays inside the base is as good as the blob it names.
  fs::create_symlink(base_ / "rarozurid" / "kept" / "first",
                     base_ / "rarozurid" / "kept" / "alias");
  // Refusing every link would pass the checks above; this one shows that the target decides.
  auto stream = provider_->GetBlobStreamAsync("rarozurid", "kept/alias");
  EXPECT_EQ(fixtures::ReadAll(*stream), "first");
}

// A remembered folder, or one above it, swapped for a link to a look-alike tree outside the
// base after the provider met it: the next save there must be refused.
TEST_F(LocalProviderTest, RememberedFolderReplacedByALinkOutIsRefusedOnTheNextSave) {
  // One round for each level: the blob's own folder, the one above it, then the whole container.
  for (fs::path replaced : {fs::path("rarozurid") / "kept" / "deep", fs::path("rarozurid") / "kept",
                            fs::path("rarozurid")}) {
    // Builds the tree anew in each round, since the round before removed it, and lets the provider
    // meet the folders before one is swapped.
    Save("kept/deep/first", "first");
    fs::path outside = sandbox_.Path() / "outside";
    // The outside tree has the same folders, so the remembered path still leads to an existing
    // folder after the swap. With "kept" replaced, "kept/deep" is found through the link, and a
    // check that the folder merely exists would be satisfied.
    fs::create_directories(outside / "rarozurid" / "kept" / "deep");
    fs::remove_all(base_ / replaced);
    fs::create_directory_symlink(outside / replaced, base_ / replaced);
    EXPECT_NE(CodeOf([&] { Save("kept/deep/next", "escaped"); }), StorageErrorCode::None)
        << replaced;
    // Here a folder has to be made first, which must not happen behind the link either.
    EXPECT_NE(CodeOf([&] { Save("kept/deep/made/next", "escaped"); }), StorageErrorCode::None)
        << replaced;
    EXPECT_FALSE(fs::exists(outside / "rarozurid" / "kept" / "deep" / "next")) << replaced;
    EXPECT_FALSE(fs::exists(outside / "rarozurid" / "kept" / "deep" / "made")) << replaced;
    // Removes the link itself, not what it points to. In the last round the link was the
    // container, and the removal after it finds nothing, which is no error.
    fs::remove(base_ / replaced);
    fs::remove_all(base_ / "rarozurid");
    fs::remove_all(outside);
  }
}

// The provider may remember folders that are no longer there. The first removal takes the blob's
// folders and leaves the container, the second takes the container too; each time the next save
// has to make what is missing instead of failing on the remembered path.
TEST_F(LocalProviderTest, FolderRemovedBehindTheProvidersBackIsMadeAgain) {
  Save("gone/deeper/a", "a");
  fs::remove_all(base_ / "rarozurid" / "gone");
  Save("gone/deeper/b", "b");
  EXPECT_EQ(ReadFile(base_ / "rarozurid" / "gone" / "deeper" / "b"), "b");
  fs::remove_all(base_ / "rarozurid");
  Save("gone/c", "c");
  EXPECT_EQ(ReadFile(base_ / "rarozurid" / "gone" / "c"), "c");
}

TEST_F(LocalProviderTest, FileInPlaceOfAFolderFailsTheWrite) {
  Save("plain", "a file");
  // "plain" is a regular file, so no folder of that name can be made for the inner blob. The save
  // must fail without replacing the file.
  EXPECT_EQ(CodeOf([&] { Save("plain/inner/blob", "x"); }), StorageErrorCode::ErrorOpeningBlob);
  EXPECT_EQ(ReadFile(base_ / "rarozurid" / "plain"), "a file");
}

// Runs each name of the corpus through the path guard, a save and a delete. A name may be refused
// or accepted; what is judged is where an accepted path lies and, at the end, what the sandbox
// holds.
TEST_F(LocalProviderTest, TraversalCorpusNeverLeavesTheBaseFolder) {
  // Sentinels outside the base that a bad name could reach.
  fs::create_directories(sandbox_.Path() / "rarozurid-other");
  std::ofstream(sandbox_.Path() / "x") << "sentinel";
  std::ofstream(sandbox_.Path() / "rarozurid-other" / "y") << "sentinel";
  auto corpus = fixtures::TraversalCorpus();
  // Without this, a corpus that failed to load would let the test pass with nothing tried.
  ASSERT_GT(corpus.size(), 40u);
  // canonical throws on a missing path, so the base folder has to exist by now although nothing
  // has been saved yet.
  fs::path real_base = fs::canonical(base_);
  for (const auto& name : corpus) {
    try {
      std::string path =
          provider_->ExtractFullPathAndProtectAgainstPathTraversal(name.container, name.blob);
      // The path is checked twice: as the provider returns it, and with links and dots resolved.
      // weakly_canonical is used for the second because the blob need not exist, and the base is
      // resolved as well so that like is compared with like.
      EXPECT_TRUE(LocalStorageProvider::IsPathUnderScope(path, base_.string())) << name.line;
      EXPECT_TRUE(LocalStorageProvider::IsPathUnderScope(fs::weakly_canonical(path).string(),
                                                         real_base.string()))
          << name.line;
    } catch (const StorageException&) {
      // Refused before any I/O.
    }
    // A new stream for each name, as a save may have read the last one to its end.
    MemoryStream source("corpus");
    try {
      provider_->SaveBlobStreamAsync(name.container, name.blob, &source, nullptr, true);
    } catch (const StorageException&) {
    }
    try {
      provider_->DeleteBlobAsync(name.container, name.blob);
    } catch (const StorageException&) {
    }
  }
  EXPECT_EQ(ReadFile(sandbox_.Path() / "x"), "sentinel");
  EXPECT_EQ(ReadFile(sandbox_.Path() / "rarozurid-other" / "y"), "sentinel");
  // Catches files and folders that a name created beside the base, which the sentinels would not
  // show.
  for (const auto& entry : fs::directory_iterator(sandbox_.Path())) {
    std::string name = entry.path().filename();
    EXPECT_TRUE(name == "base" || name == "x" || name == "rarozurid-other") << name;
  }
}

// The name holds single backslashes, doubled only in the source text. Both saving and looking up
// take that form, while the descriptor's name comes back with slashes.
TEST_F(LocalProviderTest, BackslashesMakeFoldersAndTheDescriptorUsesSlashes) {
  Save("a\\b\\c.txt", "hello");
  EXPECT_EQ(ReadFile(base_ / "rarozurid" / "a" / "b" / "c.txt"), "hello");
  auto descriptor = provider_->GetBlobDescriptorAsync("rarozurid", "a\\b\\c.txt");
  EXPECT_EQ(descriptor.Name, "a/b/c.txt");
  EXPECT_EQ(descriptor.ContentType.value_or(""), "text/plain");
  EXPECT_EQ(descriptor.Length, 5);
  // The fallback "?" tells an empty ETag from a missing one: the provider must set it, to an empty
  // string.
  EXPECT_EQ(descriptor.ETag.value_or("?"), "");
  EXPECT_EQ(descriptor.Url, (fs::absolute(base_) / "rarozurid" / "a" / "b" / "c.txt").string());
}

// The side file lies beside the blob under the blob's name with "-meta.json" added.
TEST_F(LocalProviderTest, SideFileHoldsOnlyTheGivenPropertiesAndFeedsTheDescriptor) {
  BlobProperties properties;
  properties.Security = BlobSecurity::Public;
  properties.ContentDisposition = "attachment; filename=\"r.pdf\"";
  Save("u/report", "pdf bytes", &properties);
  // Compared as exact text, so the order of the keys, the spacing and the number written for
  // Security are all fixed here. The content type and metadata were not given and must not appear.
  EXPECT_EQ(ReadFile(base_ / "rarozurid" / "u" / "report-meta.json"),
            R"({"Security":1,"ContentDisposition":"attachment; filename=\"r.pdf\""})");
  auto descriptor = provider_->GetBlobDescriptorAsync("rarozurid", "u/report");
  EXPECT_EQ(descriptor.Security, BlobSecurity::Public);
  EXPECT_EQ(descriptor.ContentType.value_or(""), "application/octet-stream");
  EXPECT_EQ(descriptor.ContentDisposition.value_or(""), "attachment; filename=\"r.pdf\"");
  EXPECT_TRUE(descriptor.Metadata.empty());

  // A later upload without properties keeps the side file; a blank type keeps the extension's.
  Save("u/report", "v2");
  EXPECT_TRUE(fs::exists(base_ / "rarozurid" / "u" / "report-meta.json"));
  // Replaces the side file by hand with keys in another letter case, a blank type and a key the
  // provider does not know. Reading must match keys whatever their case and pass over the unknown
  // one.
  std::ofstream(base_ / "rarozurid" / "u" / "report-meta.json")
      << R"({"contenttype":"  ","METADATA":{"k":"v"},"unknown":3})";
  descriptor = provider_->GetBlobDescriptorAsync("rarozurid", "u/report");
  EXPECT_EQ(descriptor.ContentType.value_or(""), "application/octet-stream");
  EXPECT_EQ(descriptor.Metadata.at("k"), "v");

  // Deleting the blob takes its side file along; otherwise a later blob of the same name would
  // inherit the old properties.
  provider_->DeleteBlobAsync("rarozurid", "u/report");
  EXPECT_FALSE(fs::exists(base_ / "rarozurid" / "u" / "report-meta.json"));
  EXPECT_TRUE(fs::exists(base_ / "rarozurid" / "u"));  // empty folders stay
}

TEST_F(LocalProviderTest, FolderIsNoBlob) {
  // Saving the inner blob makes "dir" exist on the disk, so a check that the path merely exists
  // would wrongly report a blob.
  Save("dir/file.bin", "x");
  EXPECT_FALSE(provider_->DoesBlobExistAsync("rarozurid", "dir"));
  EXPECT_TRUE(provider_->DoesBlobExistAsync("rarozurid", "dir/file.bin"));
}

TEST_F(LocalProviderTest, FailedWriteKeepsTheOldBlobAndLeavesNoTemporary) {
  Save("a/blob", "old content");
  // Fills the whole first buffer and throws on the second read, so the save breaks off after it
  // has taken in some bytes. It never reports an end, so a save cannot finish early and miss the
  // failure.
  class FailingStream : public Stream {
   public:
    bool CanRead() const override { return true; }
    size_t Read(char* buffer, size_t size) override {
      if (served_)
        throw std::runtime_error("source broke");
      served_ = true;
      std::fill_n(buffer, size, 'n');
      return size;
    }
    bool served_ = false;
  } failing;
  // The source throws a plain runtime_error. CodeOf catches only StorageException, so this also
  // shows that the provider translates foreign exceptions.
  EXPECT_EQ(CodeOf([&] {
              provider_->SaveBlobStreamAsync("rarozurid", "a/blob", &failing, nullptr, true);
            }),
            StorageErrorCode::GenericException);
  EXPECT_EQ(ReadFile(base_ / "rarozurid" / "a" / "blob"), "old content");
  // Checks every entry in the folder, so a leftover is found whatever its name.
  for (const auto& entry : fs::directory_iterator(base_ / "rarozurid" / "a")) {
    EXPECT_EQ(entry.path().filename(), "blob");
  }
}

TEST_F(LocalProviderTest, FreeSpaceIsMeasuredAtTheBaseFolder) {
  // /dev/shm is a file system of its own here; the answer must be its size, not the root's.
  ASSERT_TRUE(fs::is_directory("/dev/shm")) << "no /dev/shm: this test needs a second file system";
  test_support::TempFolder unused;
  host::LocalProviderOptions options;
  // The process id keeps test runs that go on at the same time out of each other's folder.
  options.BasePath = "/dev/shm/rarozurid-free-space-" + std::to_string(::getpid());
  LocalStorageProvider provider(&options);
  // The word struct is needed because a function has the same name as the type.
  struct statvfs shm {
  }, root{};
  ASSERT_EQ(::statvfs("/dev/shm", &shm), 0);
  ASSERT_EQ(::statvfs("/", &root), 0);
  auto [total, free] = provider.GetFreeSpaceInformationAsync("rarozurid");
  // Removed before the checks, so that a failed expectation leaves nothing behind in shared
  // memory.
  fs::remove_all(options.BasePath);
  // f_blocks counts units of f_frsize: 16384 blocks of 4096 bytes make 67108864 bytes.
  EXPECT_EQ(total, static_cast<int64_t>(shm.f_blocks) * static_cast<int64_t>(shm.f_frsize));
  // Also fails when both file systems happen to have the same size, since the check above would
  // then prove nothing.
  EXPECT_NE(total, static_cast<int64_t>(root.f_blocks) * static_cast<int64_t>(root.f_frsize));
  EXPECT_GT(free, 0);
}

}  // namespace
}  // namespace storage
