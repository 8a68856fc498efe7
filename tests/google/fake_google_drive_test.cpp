// The fake's Drive read through the Drive wrapper: every item kind in Google's form, the exports
// and downloads Google refuses, media faults with the rest fetched by Range, changes that keep
// the earlier versions' bytes, and the seeded Drive of the generated domain.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "google/google_api_exception.h"
#include "google/google_drive_api.h"
#include "tests/google/api_test_support.h"

namespace google {
namespace {

using nlohmann::json;

const std::string kDoc = "application/vnd.google-apps.document";
const std::string kDocx = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
const std::string kZip = "application/zip";

std::string Md5Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

class FakeGoogleDriveTest : public google_test::FakeGoogleApiTest {
 protected:
  std::unique_ptr<GoogleDriveApi> Drive(const std::string& user) {
    return Client(user, GOOGLE_APP::DRIVES, &GoogleDriveApi::GetDriveService);
  }

  static std::map<std::string, records::DriveFile> ById(std::vector<records::DriveFile> files) {
    std::map<std::string, records::DriveFile> out;
    for (auto& f : files)
      out[*f.Id] = std::move(f);
    return out;
  }

  // The download's bytes, or the failure's HTTP code and first reason.
  struct Fetched {
    std::string bytes;
    int code = 0;
    std::string reason;
  };
  static Fetched Outcome(const std::optional<DownloadProgress>& progress, std::string bytes) {
    Fetched out;
    if (!progress)
      return {"", -1, "no result"};
    if (progress->Status == DownloadStatus::Completed) {
      out.bytes = std::move(bytes);
      return out;
    }
    try {
      std::rethrow_exception(progress->Exception);
    } catch (const GoogleApiException& e) {
      out.code = e.Code();
      if (e.ErrorBody() && !e.ErrorBody()->errors.empty())
        out.reason = e.ErrorBody()->errors[0].reason;
    } catch (const std::exception& e) {
      out.reason = e.what();
    }
    return out;
  }
  Fetched Download(GoogleDriveApi& api, const std::string& id,
                   const std::optional<std::string>& link = std::nullopt) {
    std::ostringstream out;
    auto progress = api.DownloadFileAsync(id, out, link, {});
    return Outcome(progress, out.str());
  }
  Fetched Export(GoogleDriveApi& api, const std::string& id, const std::string& mime) {
    std::ostringstream out;
    auto progress = api.ExportMediaFileAsync(id, mime, out, {});
    return Outcome(progress, out.str());
  }
};

TEST_F(FakeGoogleDriveTest, ListingGivesEveryKindInGooglesForm) {
  std::string other = fake_.NewUser({}, "sharer");
  std::string user = fake_.NewUser();
  std::string shared = fake_.AddDriveFile(other, {{"name", "theirs.pdf"},
                                                  {"mimeType", "application/pdf"},
                                                  {"content", "%PDF"},
                                                  {"sharedWith", {user}}});
  json specs = json::array({
      {{"id", "a"}, {"name", "a.bin"}, {"contentSize", 10}},
      {{"id", "bc"}, {"name", "bc.txt"}, {"mimeType", "text/plain"}, {"content", "bc"}},
      {{"id", "def"}, {"name", "Top"}, {"mimeType", "application/vnd.google-apps.folder"}},
      {{"id", "deep"},
       {"name", "Deep"},
       {"mimeType", "application/vnd.google-apps.folder"},
       {"parents", {"def"}}},
      {{"id", "two"}, {"name", "two.txt"}, {"content", "2"}, {"parents", {"def", "deep"}}},
      {{"id", "orphan"}, {"name", "orphan.txt"}, {"content", "o"}, {"parents", {"0Bunseen"}}},
      {{"id", "doc"}, {"name", "Plan"}, {"mimeType", kDoc}},
      {{"id", "sheet"},
       {"name", "Budget"},
       {"mimeType", "application/vnd.google-apps.spreadsheet"}},
      {{"id", "slides"},
       {"name", "Deck"},
       {"mimeType", "application/vnd.google-apps.presentation"}},
      {{"id", "draw"}, {"name", "Sketch"}, {"mimeType", "application/vnd.google-apps.drawing"}},
      {{"id", "form"}, {"name", "Survey"}, {"mimeType", "application/vnd.google-apps.form"}},
      {{"id", "jam"}, {"name", "Board"}, {"mimeType", "application/vnd.google-apps.jam"}},
      {{"id", "site"}, {"name", "Site"}, {"mimeType", "application/vnd.google-apps.site"}},
      {{"id", "map"}, {"name", "Map"}, {"mimeType", "application/vnd.google-apps.map"}},
      {{"id", "old"}, {"name", "old.bin"}, {"content", "old"}, {"trashed", true}},
      {{"id", "nobody"}, {"name", "nobody.bin"}, {"content", "n"}, {"noOwnership", true}},
  });
  fake_.AddDriveFiles(user, specs);
  struct Shortcut {
    std::string id, target;
    bool bare;
    std::string target_mime;
  } shortcuts[] = {
      {"s1", "a", false, "application/octet-stream"},
      {"s2", "def", false, "application/vnd.google-apps.folder"},
      {"s3", "doc", false, kDoc},
      {"s4", "1missing", false, "application/pdf"},
      {"s5", "old", false, "application/octet-stream"},
      {"s6", "bc", true, "text/plain"},
  };
  for (const auto& s : shortcuts) {
    fake_.AddShortcut(user, s.target, "to " + s.target, "",
                      {{"id", s.id},
                       {"listWithoutShortcutDetails", s.bare},
                       {"targetMimeType", "application/pdf"}});
  }
  auto api = Drive(user);
  auto files = ById(api->GetDriveFilesAsync({}));
  ASSERT_EQ(files.size(), specs.size() + std::size(shortcuts) + 1);

  // Blob files carry size and md5Checksum, Google types neither; exportLinks hold the types
  // the backup asks for, and nothing for a site or a map.
  struct Kind {
    std::string id;
    bool blob;
    std::set<std::string> needed_exports;
  } kinds[] = {
      {"a", true, {}},
      {"bc", true, {}},
      {"doc", false, {kDocx, "application/pdf", "text/plain"}},
      {"sheet", false, {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"}},
      {"slides",
       false,
       {"application/vnd.openxmlformats-officedocument.presentationml.presentation"}},
      {"draw", false, {"application/pdf"}},
      {"form", false, {kZip}},
      {"jam", false, {"application/pdf"}},
      {"site", false, {}},
      {"map", false, {}},
      {"def", false, {}},
  };
  for (const auto& k : kinds) {
    const auto& f = files.at(k.id);
    EXPECT_EQ(f.Size.has_value(), k.blob) << k.id;
    EXPECT_EQ(f.Md5Checksum.has_value(), k.blob) << k.id;
    ASSERT_TRUE(f.Version) << k.id;
    EXPECT_EQ(f.ExportLinks.has_value(), !k.needed_exports.empty()) << k.id;
    for (const auto& mime : k.needed_exports)
      EXPECT_TRUE(f.ExportLinks && f.ExportLinks->find(mime) != f.ExportLinks->end())
          << k.id << " " << mime;
  }
  EXPECT_EQ(files.at("bc").Md5Checksum, Md5Hex("bc"));
  EXPECT_EQ(files.at("two").Parents, (std::vector<std::string>{"def", "deep"}));
  EXPECT_EQ(files.at("orphan").Parents, (std::vector<std::string>{"0Bunseen"}));
  EXPECT_EQ(files.at("old").Trashed, true);
  EXPECT_EQ(files.at(shared).OwnedByMe, false);
  EXPECT_EQ(files.at("a").OwnedByMe, true);
  EXPECT_FALSE(files.at("nobody").OwnedByMe);
  EXPECT_FALSE(files.at("nobody").Owners);

  for (const auto& s : shortcuts) {
    const auto& f = files.at(s.id);
    EXPECT_EQ(f.MimeType, std::string(kShortcutMimeType)) << s.id;
    EXPECT_FALSE(f.Size) << s.id;
    EXPECT_EQ(f.ShortcutDetails.has_value(), !s.bare) << s.id;
    auto fetched = api->GetDriveFileShortcutDetailsAsync(s.id, {});
    ASSERT_TRUE(fetched.ShortcutDetails) << s.id;
    EXPECT_EQ(fetched.ShortcutDetails->TargetId, s.target) << s.id;
    EXPECT_EQ(fetched.ShortcutDetails->TargetMimeType, s.target_mime) << s.id;
  }
  EXPECT_THROW(api->GetDriveFileMetaAsync("1missing", {}), GoogleApiException);
}

TEST_F(FakeGoogleDriveTest, ExportsAndDownloadsGoogleRefuses) {
  std::string user = fake_.NewUser();
  fake_.AddDriveFiles(
      user, json::array({
                {{"id", "doc"}, {"name", "Plan"}, {"mimeType", kDoc}},
                {{"id", "form"},
                 {"name", "Survey"},
                 {"mimeType", "application/vnd.google-apps.form"},
                 {"exportSize", 70000}},
                {{"id", "bigform"},
                 {"name", "Big"},
                 {"mimeType", "application/vnd.google-apps.form"},
                 {"exportSize", 10 * 1024 * 1024 + 1}},
                {{"id", "bad"}, {"name", "bad.exe"}, {"contentSize", 3000}, {"abusive", true}},
            }));
  auto api = Drive(user);
  auto files = ById(api->GetDriveFilesAsync({}));
  std::string docx = fake_.DriveFileContent(user, "doc", "", kDocx);
  ASSERT_FALSE(docx.empty());
  EXPECT_EQ(Download(*api, "doc", files.at("doc").ExportLinks->at(kDocx)).bytes, docx);
  EXPECT_EQ(Export(*api, "form", kZip).bytes, fake_.DriveFileContent(user, "form", "", kZip));

  struct Refusal {
    std::string what;
    Fetched got;
    int code;
    std::string reason;
  } refusals[] = {
      {"export over the limit", Export(*api, "bigform", kZip), 403, "exportSizeLimitExceeded"},
      {"media of a document", Download(*api, "doc"), 403, "fileNotDownloadable"},
      {"export in a type Google lacks", Export(*api, "doc", "image/png"), 400, "badRequest"},
      {"abusive file", Download(*api, "bad"), 403, "cannotDownloadAbusiveFile"},
  };
  for (const auto& r : refusals) {
    EXPECT_EQ(r.got.code, r.code) << r.what;
    EXPECT_EQ(r.got.reason, r.reason) << r.what;
    EXPECT_TRUE(r.got.bytes.empty()) << r.what;
  }
  // The export link has no size cap.
  EXPECT_EQ(Download(*api, "bigform", files.at("bigform").ExportLinks->at(kZip)).bytes.size(),
            10u * 1024 * 1024 + 1);
  api->IsBackupAcknowledgeAbuse = true;
  EXPECT_EQ(Download(*api, "bad").bytes, fake_.DriveFileContent(user, "bad"));
}

// Media faults hit content requests only; after a cut, a Range from the first missing byte
// gets the rest with its Content-Range.
TEST_F(FakeGoogleDriveTest, MediaFaultsAndTheRestByRange) {
  std::string user = fake_.NewUser();
  const int64_t size = 3 * 1024 * 1024 + 17;
  fake_.AddDriveFile(user, {{"id", "big"}, {"name", "big.bin"}, {"contentSize", size}});
  std::string content = fake_.DriveFileContent(user, "big");
  ASSERT_EQ(static_cast<int64_t>(content.size()), size);
  auto api = Drive(user);

  int rule = fake_.AddFault({{"match", {{"user", user}, {"media", true}}},
                             {"times", -1},
                             {"fault", {{"kind", "error"}, {"preset", "unavailable"}}}});
  EXPECT_EQ(api->GetDriveFileMetaAsync("big", {}).Size, size);
  EXPECT_EQ(Download(*api, "big").code, 503);
  fake_.RemoveFault(rule);
  rule = fake_.AddFault({{"match", {{"user", user}, {"media", true}}},
                         {"fault", {{"kind", "error"}, {"preset", "abusive"}}}});
  EXPECT_EQ(Download(*api, "big").reason, "cannotDownloadAbusiveFile");

  fake_.AddFault({{"match", {{"user", user}, {"media", true}}},
                  {"fault", {{"kind", "cut"}, {"after", 1000}}}});
  Fetched cut = Download(*api, "big");
  EXPECT_EQ(cut.code, 0);
  EXPECT_TRUE(cut.bytes.empty());

  struct Case {
    std::string range;
    int status;
    std::string content_range;
    std::string body;
  } cases[] = {
      {"bytes=1000-", 206, "bytes 1000-" + std::to_string(size - 1) + "/" + std::to_string(size),
       content.substr(1000)},
      {"bytes=2097152-4194303", 206,
       "bytes 2097152-" + std::to_string(size - 1) + "/" + std::to_string(size),
       content.substr(2097152)},
      {"bytes=" + std::to_string(size) + "-", 416, "bytes */" + std::to_string(size), ""},
  };
  for (const auto& c : cases) {
    host::HttpRequest request;
    request.url = api->Service->Options().base_url + "files/big?alt=media";
    request.headers = {{"Range", c.range}};
    auto response = api->Service->Send(request);
    EXPECT_EQ(response.status, c.status) << c.range;
    EXPECT_EQ(response.Header("content-range").value_or(""), c.content_range) << c.range;
    if (c.status == 206) {
      EXPECT_TRUE(response.body == c.body) << c.range;
    }
  }
  EXPECT_EQ(Md5Hex(content), api->GetDriveFileMetaAsync("big", {}).Md5Checksum);
}

TEST_F(FakeGoogleDriveTest, ChangesMakeNewVersionsAndKeepTheOldBytes) {
  std::string user = fake_.NewUser();
  fake_.AddDriveFiles(
      user,
      json::array({
          {{"id", "f"}, {"name", "f.bin"}, {"contentSize", 5000}},
          {{"id", "doc"}, {"name", "Plan"}, {"mimeType", kDoc}},
          {{"id", "dir"}, {"name", "Dir"}, {"mimeType", "application/vnd.google-apps.folder"}},
      }));
  auto api = Drive(user);
  auto before = ById(api->GetDriveFilesAsync({}));
  std::string old_bytes = Download(*api, "f").bytes;
  std::string old_docx = Download(*api, "doc", before.at("doc").ExportLinks->at(kDocx)).bytes;

  fake_.ChangeDriveFile(user, "f", {{"newContent", true}});
  fake_.ChangeDriveFile(user, "doc", {{"newContent", true}, {"name", "Plan 2"}});
  fake_.ChangeDriveFile(user, "f", {{"name", "g.bin"}, {"parents", {"dir"}}});
  auto after = ById(api->GetDriveFilesAsync({}));
  EXPECT_EQ(*after.at("f").Version, *before.at("f").Version + 2);
  EXPECT_NE(after.at("f").Md5Checksum, before.at("f").Md5Checksum);
  EXPECT_EQ(after.at("f").Size, 5000);
  EXPECT_EQ(after.at("f").Name, "g.bin");
  EXPECT_EQ(after.at("f").Parents, (std::vector<std::string>{"dir"}));
  EXPECT_GT(*after.at("f").ModifiedTimeRaw, *before.at("f").ModifiedTimeRaw);
  EXPECT_EQ(after.at("doc").Name, "Plan 2");

  std::string new_bytes = Download(*api, "f").bytes;
  EXPECT_NE(new_bytes, old_bytes);
  EXPECT_EQ(Md5Hex(new_bytes), after.at("f").Md5Checksum);
  std::string first = std::to_string(*before.at("f").Version);
  EXPECT_EQ(fake_.DriveFileContent(user, "f", first), old_bytes);
  EXPECT_EQ(fake_.DriveFileContent(user, "f"), new_bytes);
  EXPECT_EQ(fake_.DriveFileContent(user, "doc", std::to_string(*before.at("doc").Version), kDocx),
            old_docx);
  EXPECT_NE(Download(*api, "doc", after.at("doc").ExportLinks->at(kDocx)).bytes, old_docx);
  auto versions = fake_.DriveFile(user, "f")["versions"];
  ASSERT_EQ(versions.size(), 3u);
  EXPECT_EQ(versions[0]["md5Checksum"], Md5Hex(old_bytes));

  EXPECT_TRUE(fake_.DeleteDriveFile(user, "f"));
  EXPECT_FALSE(ById(api->GetDriveFilesAsync({})).contains("f"));
  EXPECT_THROW(api->GetDriveFileMetaAsync("f", {}), GoogleApiException);
  EXPECT_EQ(fake_.DriveFile(user, "f")["deleted"], true);
  EXPECT_EQ(fake_.DriveFileContent(user, "f", first), old_bytes);
}

// Each change kind of mutate shows in the next listing, for a user and for a shared drive.
TEST_F(FakeGoogleDriveTest, MutateChangesMyDriveAndSharedDrives) {
  auto users = fake_.GenerateDomain(21, {{"messagesPerUser", 0},
                                         {"eventsPerUser", 0},
                                         {"contactsPerUser", 0},
                                         {"tasksPerUser", 0},
                                         {"filesPerUser", 30},
                                         {"documentsPerUser", 6},
                                         {"fileSizeMax", 20000},
                                         {"sharedDrives", 1},
                                         {"filesPerSharedDrive", 12}});
  std::string user = users[0]["primaryEmail"];
  std::string drive_id = users[0]["sharedDrives"][0];
  auto api = Drive(user);
  json changes = {{"content", 2}, {"rename", 2},    {"move", 2},    {"trash", 1},
                  {"deletes", 1}, {"shortcuts", 1}, {"newFiles", 1}};
  struct Target {
    std::string name;
    std::function<std::vector<records::DriveFile>()> list;
    std::function<json()> mutate;
  } targets[] = {
      {"my drive", [&] { return api->GetDriveFilesAsync({}); },
       [&] {
         return fake_.Mutate(1, user, {{"drive", changes}})["drive"];
       }},
      {"shared drive", [&] { return api->GetSharedDriveFilesAsync(drive_id, {}); },
       [&] { return fake_.MutateSharedDrive(1, drive_id, changes)["drive"]; }},
  };
  for (const auto& t : targets) {
    auto before = ById(t.list());
    json done = t.mutate();
    auto after = ById(t.list());
    for (auto [answer, asked] : {std::pair{"content", "content"},
                                 {"renamed", "rename"},
                                 {"moved", "move"},
                                 {"trashed", "trash"},
                                 {"deleted", "deletes"}})
      EXPECT_EQ(done[answer].size(), changes[asked].get<size_t>()) << t.name << " " << answer;
    for (const auto& id : done["content"]) {
      const auto& was = before.at(id);
      const auto& now = after.at(id);
      EXPECT_GT(*now.Version, *was.Version) << t.name;
      if (was.Md5Checksum) {
        EXPECT_NE(now.Md5Checksum, was.Md5Checksum) << t.name;
      }
    }
    for (const auto& id : done["renamed"])
      EXPECT_NE(after.at(id).Name, before.at(id).Name) << t.name;
    for (const auto& id : done["moved"])
      EXPECT_NE(after.at(id).Parents, before.at(id).Parents) << t.name;
    for (const auto& id : done["trashed"])
      EXPECT_EQ(after.at(id).Trashed, true) << t.name;
    for (const auto& id : done["deleted"])
      EXPECT_FALSE(after.contains(id)) << t.name;
    ASSERT_EQ(done["shortcuts"].size(), 1u) << t.name;
    const auto& shortcut = after.at(done["shortcuts"][0]);
    EXPECT_TRUE(shortcut.ShortcutDetails && before.contains(*shortcut.ShortcutDetails->TargetId))
        << t.name;
    ASSERT_EQ(done["newFiles"].size(), 1u) << t.name;
    EXPECT_TRUE(after.contains(done["newFiles"][0])) << t.name;
  }
}

// One seed, one Drive: the listing's ids, names, sizes and checksums follow from the seed
// alone, the bytes downloaded match the checksums, and the odd items are there.
TEST_F(FakeGoogleDriveTest, GeneratedDriveFollowsTheSeed) {
  json options = {{"users", 2},
                  {"messagesPerUser", 0},
                  {"eventsPerUser", 0},
                  {"contactsPerUser", 0},
                  {"tasksPerUser", 0},
                  {"filesPerUser", 60},
                  {"documentsPerUser", 8},
                  {"shortcutsPerUser", 6},
                  {"fileSizeMin", 1000},
                  {"fileSizeMax", 400000},
                  {"driveBytesPerUser", 4000000},
                  {"driveEdgeCases", true},
                  {"sharedDrives", 1},
                  {"filesPerSharedDrive", 10}};
  auto first = fake_.GenerateDomain(31, options);
  auto again = fake_.GenerateDomain(31, options);
  auto shape = [&](const std::string& user) {
    std::vector<json> out;
    for (const auto& f : Drive(user)->GetDriveFilesAsync({})) {
      out.push_back({*f.Id, *f.Name, *f.MimeType, f.Size.value_or(-1), f.Md5Checksum.value_or(""),
                     f.Parents.value_or(std::vector<std::string>{}),
                     f.ShortcutDetails ? *f.ShortcutDetails->TargetId : ""});
    }
    return out;
  };
  std::string user = first[0]["primaryEmail"];
  auto listed = shape(user);
  EXPECT_EQ(listed, shape(again[0]["primaryEmail"]));
  EXPECT_NE(listed, shape(first[1]["primaryEmail"]));

  auto api = Drive(user);
  auto files = api->GetDriveFilesAsync({});
  int64_t bytes = 0;
  std::map<std::string, int> kinds;
  size_t checked = 0;
  for (const auto& f : files) {
    ++kinds[*f.MimeType];
    if (!f.Size)
      continue;
    EXPECT_TRUE(*f.Size == 0 || (*f.Size >= 100 && *f.Size <= 400000)) << *f.Id;
    bytes += *f.Size;
    if (checked++ < 12 && f.OwnedByMe.value_or(true)) {
      api->IsBackupAcknowledgeAbuse = true;
      EXPECT_EQ(Md5Hex(Download(*api, *f.Id).bytes), *f.Md5Checksum) << *f.Id;
    }
  }
  EXPECT_GT(bytes, 3500000);
  EXPECT_LT(bytes, 4800000);
  EXPECT_EQ(kinds["application/vnd.google-apps.document"], 2);
  EXPECT_EQ(kinds["application/vnd.google-apps.form"], 2);
  EXPECT_GE(kinds[std::string(kShortcutMimeType)], 12);
  EXPECT_GE(kinds[std::string(kFolderMimeType)], 3);
  auto by_id = ById(std::move(files));
  EXPECT_EQ(by_id.size(), listed.size()) << "an id listed twice";
  for (const char* id : {"a", "bc", "def"})
    EXPECT_TRUE(by_id.contains(id)) << id;

  auto shared = api->GetSharedDriveFilesAsync(first[0]["sharedDrives"][0], {});
  size_t blobs = 0;
  for (const auto& f : shared)
    blobs += f.Md5Checksum.has_value();
  EXPECT_GE(blobs, 10u);
}

}  // namespace
}  // namespace google
