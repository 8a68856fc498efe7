// Hostile photo, page and static paths: each must name nothing, beside the photos that a
// session may see.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "tests/support/temp_folder.h"
#include "web/pages/mime_types.h"
#include "web/pages/mock_file_provider.h"
#include "web/pages/static_files.h"

namespace web {
namespace {

namespace fs = std::filesystem;
using namespace std::literals;

constexpr std::string_view kTraversalDefaultPicture = "default-picture";

// Creates missing parent folders first, since an ofstream does not. The stream is a temporary, so
// the file is flushed and closed when the statement ends, before a test reads it.
void WriteTraversalFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// Lays out a catalogue folder with photos of two domains, files outside the photo folders, and
// links leading out of them. The provider's page lookup is replaced by a function that knows just
// two resources, so whatever else is served must come from the disk.
class PageProviderTraversalTest : public testing::Test {
 protected:
  PageProviderTraversalTest()
      : provider_([](std::string_view name) -> std::optional<std::string_view> {
          if (name == "RarOzurid.Resources.Static.images.noheader_16dp.png")
            return kTraversalDefaultPicture;
          if (name == "RarOzurid.Resources.login.html")
            return "login"sv;
          return std::nullopt;
        }) {
    const fs::path photos = Root() / "example.com" / "photos";
    // Ann has both kinds of picture, so the tests can tell which one is preferred; Bob has only a
    // PNG.
    WriteTraversalFile(photos / "ann.jpg", "ann-jpg");
    WriteTraversalFile(photos / "ann.png", "ann-png");
    WriteTraversalFile(photos / "bob.png", "bob-png");
    WriteTraversalFile(Root() / "secret.jpg", "secret");
    WriteTraversalFile(Root() / "example.com" / "secret.jpg", "secret");
    WriteTraversalFile(Root() / "other.org" / "photos" / "eve.jpg", "eve-jpg");
    // The link itself sits in the permitted folder, and only its target lies outside. A check of
    // the path text alone would let it through.
    fs::create_symlink(Root() / "secret.jpg", photos / "mallory.jpg");
    // A relative target is resolved from the folder holding the link, so two steps up from
    // example.com/photos is the root, and this leads to an existing photo of another domain.
    fs::create_symlink("../../other.org/photos/eve.jpg", photos / "eve.jpg");
    fs::create_symlink(Root() / "absent.jpg", photos / "dangling.jpg");
    access_.index_db_path = Root().string();
    // other.org is left out on purpose, although its folder exists. example.com comes second, so a
    // match must look beyond the first entry.
    access_.domains = {"other.net", "example.com"};
  }
  const fs::path& Root() const { return folder_.Path(); }

  test_support::TempFolder folder_;
  MockFileProvider provider_;
  PhotoAccess access_;
};

// The JPEG wins when both exist, and the domain matches in any case. A user without a photo, such
// as carl, gets the default picture under the name "carl.png", so an absent photo is still a
// result and differs from a refused path.
TEST_F(PageProviderTraversalTest, StoredPhotosAreServedJpegFirst) {
  struct Case {
    const char* path;
    const char* name;
    std::string_view content;
    const char* type;
  };
  const Case cases[] = {
      {"/userphoto/example.com/ann", "ann.jpg", "ann-jpg", "image/jpeg"},
      {"/userphoto/EXAMPLE.Com/ann", "ann.jpg", "ann-jpg", "image/jpeg"},
      {"/userphoto/example.com/bob", "bob.png", "bob-png", "image/png"},
      {"/userphoto/example.com/carl", "carl.png", kTraversalDefaultPicture, "image/png"},
      // A link that leads nowhere is no photo: the default picture stands in.
      {"/userphoto/example.com/dangling", "dangling.png", kTraversalDefaultPicture, "image/png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::optional<PageFile> photo = provider_.MapUrlPath(c.path, access_);
    ASSERT_TRUE(photo);
    EXPECT_EQ(photo->name, c.name);
    EXPECT_EQ(photo->content, c.content);
    EXPECT_EQ(photo->mime_type, c.type);
  }
}

// Refused paths must give nothing at all, not even the default picture. The list covers steps
// upwards, backslashes, control characters, extra or empty segments, domains outside the session's
// list and links out of the folder. "example.co" shows that a partial domain name is no match, and
// "/UserPhoto" that the prefix is case-sensitive.
TEST_F(PageProviderTraversalTest, HostilePhotoPathsNameNothing) {
  // The entries with "\0" need the s suffix. As plain C strings they would end at the NUL and
  // become the valid path of Ann's photo.
  const std::string hostile[] = {
      "/userphoto/example.com/../secret",
      "/userphoto/example.com/..",
      "/userphoto/../secret",
      "/userphoto/example.com/..\\secret",
      "/userphoto/example.com\\..\\other.org/eve",
      "/userphoto/example.com/ann\\",
      "/userphoto/example.com/ann\0"s,
      "/userphoto/example.com/ann\0.png"s,
      "/userphoto/example.com/an\nn",
      "/userphoto/example.com/ann\x7f",
      "/userphoto/example.com/ann/extra",
      "/userphoto/example.com/photos/ann",
      "/userphoto/example.com/",
      "/userphoto//ann",
      "/userphoto/example.com",
      "/userphoto/",
      "/userphoto/./ann",
      "/userphoto/example.com/.",
      "/userphoto/other.org/eve",
      "/userphoto/example.co/ann",
      "/userphoto/example.com/mallory",
      "/userphoto/example.com/eve",
      "/userphoto/example.com/..%2fsecret",
      "/UserPhoto/example.com/ann",
      "userphoto/example.com/ann",
  };
  for (const std::string& path : hostile)
    EXPECT_FALSE(provider_.MapUrlPath(path, access_)) << testing::PrintToString(path);
}

// Each half changes one field of a copy. Without domains, even Ann's existing photo is refused.
// Without a catalogue folder, carl does not get the default picture he would otherwise receive.
TEST_F(PageProviderTraversalTest, NoPhotoWithoutADomainOrCatalogueFolder) {
  PhotoAccess none = access_;
  none.domains.clear();
  EXPECT_FALSE(provider_.MapUrlPath("/userphoto/example.com/ann", none));
  PhotoAccess nowhere = access_;
  nowhere.index_db_path.clear();
  EXPECT_FALSE(provider_.MapUrlPath("/userphoto/example.com/carl", nowhere));
}

TEST_F(PageProviderTraversalTest, HostilePagePathsNameNothing) {
  // The plain path must work first; otherwise the refusals below could come from a page that is
  // missing anyway.
  EXPECT_TRUE(provider_.MapUrlPath("/login.html", access_));
  for (const std::string& path :
       {"/../login.html"s, "/./login.html"s, "/login.html/.."s, "/login.html\\"s, "/login.html\0"s,
        "\\login.html"s, "/%2e%2e/login.html"s, "/static/../login.html"s}) {
    EXPECT_FALSE(provider_.MapUrlPath(path, access_)) << testing::PrintToString(path);
  }
}

// The path starts after "/static". Each slash becomes a dot behind the fixed prefix, so
// "/js/lib/preact.module.js" ends in ".js.lib.preact.module.js", and dots already in a file name
// stay.
TEST(StaticResourceNameTest, PathsBelowStaticNameTheirResource) {
  const std::pair<const char*, const char*> cases[] = {
      {"/css/restore.css", "RarOzurid.Resources.Static.css.restore.css"},
      {"/images/noheader_16dp.png", "RarOzurid.Resources.Static.images.noheader_16dp.png"},
      {"/js/lib/preact.module.js", "RarOzurid.Resources.Static.js.lib.preact.module.js"},
      {"/fonts/icons.woff2", "RarOzurid.Resources.Static.fonts.icons.woff2"},
  };
  for (const auto& [path, name] : cases)
    EXPECT_EQ(StaticResourceName(path), std::optional<std::string>(name)) << path;
}

// Single dots inside a name are fine, but two in a row are refused even within a file name, as in
// "restore..css". The path must begin with exactly one slash, and empty or "." segments, a closing
// slash, backslashes and control characters also give no name.
TEST(StaticResourceNameTest, HostileStaticPathsNameNothing) {
  const std::string hostile[] = {
      "",
      "/",
      "css/restore.css",
      "/../ConfigFiles/appsettings.json",
      "/css/../../ConfigFiles/appsettings.json",
      "/css/..",
      "/..",
      "/css/restore..css",
      "/css\\restore.css",
      "/css/restore.css\0"s,
      "/css/restore.css\0.png"s,
      "/css/re\x01store.css",
      "/css/restore.css\r\n",
      "/css//restore.css",
      "//css/restore.css",
      "/css/restore.css/",
      "/css/./restore.css",
      "/./css/restore.css",
  };
  for (const std::string& path : hostile)
    EXPECT_FALSE(StaticResourceName(path)) << testing::PrintToString(path);
}

// Only the part after the last dot of the file name counts: "archive.tar.gz" is looked up as "gz",
// which has no type of its own, and the dot in "folder.css/file" belongs to the folder. An
// unknown, empty or absent extension falls back to "application/octet-stream".
TEST(MimeTypesTest, TypesFollowTheExtensionIgnoringCase) {
  const std::pair<const char*, const char*> cases[] = {
      {"login.html", "text/html; charset=utf-8"},
      {"LOGIN.HTML", "text/html; charset=utf-8"},
      {"favicon.ico", "image/x-icon"},
      {"ann.jpg", "image/jpeg"},
      {"ann.png", "image/png"},
      {"js/app.js", "text/javascript; charset=utf-8"},
      {"css/restore.css", "text/css; charset=utf-8"},
      {"logo.svg", "image/svg+xml"},
      {"data.json", "application/json"},
      {"fonts/icons.woff2", "font/woff2"},
      {"LICENSE.txt", "text/plain; charset=utf-8"},
      {"archive.tar.gz", "application/octet-stream"},
      {"noextension", "application/octet-stream"},
      {"folder.css/file", "application/octet-stream"},
      {"trailing.", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases)
    EXPECT_EQ(MimeTypeFor(name), type) << name;
}

}  // namespace
}  // namespace web
