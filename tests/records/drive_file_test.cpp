// The stored Drive file record and its nested records: capabilities, media, labels,
// restrictions, encryption, permissions and users.
#include <gtest/gtest.h>

#include <chrono>

#include "records/drive_file.h"
#include "records/json_error.h"
#include "tests/records/json_test_helpers.h"

namespace {

using namespace records;
using records_test::Read;
using records_test::Rewrite;
using records_test::Write;

TEST(DriveFileTest, MembersInTableOrderWithFalseAndEmptyWritten) {
  EXPECT_EQ(Write(DriveFile{}), "{}");
  DriveFile file;
  file.Starred = false;
  file.Name = "a";
  EXPECT_EQ(Write(file), R"({"name":"a","starred":false})");
  file.Parents = std::vector<std::string>{};
  file.Id = "i";
  file.Size = 1048576;
  file.ETag = "e";
  EXPECT_EQ(Write(file),
            R"({"id":"i","name":"a","parents":[],"size":1048576,"starred":false,"eTag":"e"})");
}

TEST(DriveFileTest, SizesReadFromNumbersOrStrings) {
  EXPECT_EQ(Read<DriveFile>(R"({"size":"1048576"})").Size, 1048576);
  EXPECT_EQ(Read<DriveFile>(R"({"size":1048576})").Size, 1048576);
  EXPECT_EQ(Rewrite<DriveFile>(
                R"({"version":"17","quotaBytesUsed":"0","thumbnailVersion":"9007199254740993"})"),
            R"({"quotaBytesUsed":0,"thumbnailVersion":9007199254740993,"version":17})");
}

TEST(DriveFileTest, OnlyGoogleNamesFillTheTimes) {
  for (const char* key : {"createdTimeRaw", "createdTimeDateTimeOffset", "CreatedTimeRaw"}) {
    EXPECT_FALSE(Read<DriveFile>(std::string("{\"") + key + "\":\"x\"}").CreatedTimeRaw) << key;
  }
  EXPECT_EQ(Read<DriveFile>(R"({"createdTime":"x"})").CreatedTimeRaw, "x");
  EXPECT_EQ(Read<DriveFile>(R"({"CREATEDTIME":"x"})").CreatedTimeRaw, "x");
  const std::string times =
      R"({"createdTime":"2024-05-30T09:12:44.512Z","modifiedByMeTime":"2024-05-30T09:12:44.5\u002B02:00",)"
      R"("modifiedTime":"2024-05-30T09:12:44Z","sharedWithMeTime":"a","trashedTime":"b",)"
      R"("viewedByMeTime":"2024-05-30T09:12:44.123456789Z"})";
  EXPECT_EQ(Rewrite<DriveFile>(times), times);
}

TEST(DriveFileTest, DerivedTimeAccessorsParseAndSetTheText) {
  auto file = Read<DriveFile>(
      R"({"createdTime":"2024-05-30T09:12:44.512+02:00","modifiedTime":"2024-05-30T07:12:44.512Z"})");
  EXPECT_EQ(file.CreatedTime(), file.ModifiedTime());
  EXPECT_EQ(file.CreatedTimeDateTimeOffset()->Offset, std::chrono::minutes(120));
  EXPECT_EQ(file.ModifiedTimeDateTimeOffset()->Offset, std::chrono::minutes(0));
  EXPECT_FALSE(file.TrashedTime());

  file.SetTrashedTime(*file.CreatedTime() + std::chrono::hours(1));
  EXPECT_EQ(file.TrashedTimeRaw, "2024-05-30T08:12:44.512Z");
  file.SetViewedByMeTimeDateTimeOffset(file.CreatedTimeDateTimeOffset());
  EXPECT_EQ(file.ViewedByMeTimeRaw, "2024-05-30T07:12:44.512Z");
  file.SetCreatedTime(std::nullopt);
  EXPECT_FALSE(file.CreatedTimeRaw);

  file.SharedWithMeTimeRaw = "yesterday";
  EXPECT_THROW(file.SharedWithMeTime(), std::invalid_argument);
}

TEST(DriveFileTest, MapKeysUnchangedAndMetadataObjectsWithAByteOrderMark) {
  EXPECT_EQ(Rewrite<DriveFile>(R"({"appProperties":{"Name":"x"},"properties":{"A_b":"y"}})"),
            R"({"appProperties":{"Name":"x"},"properties":{"A_b":"y"}})");
  EXPECT_EQ(Rewrite<DriveFile>("\xEF\xBB\xBF{\"name\":\"r\xC3\xA9sum\xC3\xA9.pdf\"}"),
            R"({"name":"r\u00E9sum\u00E9.pdf"})");
}

TEST(CapabilitiesDataTest, FlagsInAlphabeticalOrderOnlyFromBooleans) {
  EXPECT_EQ(Rewrite<DriveFile>(R"({"capabilities":{"canDownload":false}})"),
            R"({"capabilities":{"canDownload":false}})");
  EXPECT_EQ(Rewrite<DriveFile>(R"({"capabilities":{"canUntrash":true,"canAcceptOwnership":true}})"),
            R"({"capabilities":{"canAcceptOwnership":true,"canUntrash":true}})");
  DriveFile file;
  file.Capabilities = CapabilitiesData{};
  EXPECT_EQ(Write(file), R"({"capabilities":{}})");
  EXPECT_EQ(Read<DriveFile>(R"({"capabilities":{"CANDOWNLOAD":true}})").Capabilities->CanDownload,
            true);
  EXPECT_THROW(Read<DriveFile>(R"({"capabilities":{"canDownload":"true"}})"), JsonError);
}

TEST(DriveMediaTest, NumbersKeepTheirWidthAndPrecision) {
  const auto file = Read<DriveFile>(
      R"({"videoMediaMetadata":{"durationMillis":3000000000,"width":"1920","height":1080},)"
      R"("imageMediaMetadata":{"aperture":2.8,"exposureTime":0.1,"focalLength":"4.25",)"
      R"("maxApertureValue":1.69,"location":{"latitude":52.52000659999999,"longitude":"13.404954",)"
      R"("altitude":34.1}}})");
  EXPECT_EQ(file.VideoMediaMetadata->DurationMillis, 3000000000);
  EXPECT_EQ(file.ImageMediaMetadata->Aperture, 2.8f);
  EXPECT_EQ(file.ImageMediaMetadata->Location->Latitude, 52.52000659999999);
  EXPECT_EQ(Write(file),
            R"({"imageMediaMetadata":{"aperture":2.8,"exposureTime":0.1,"focalLength":4.25,)"
            R"("location":{"altitude":34.1,"latitude":52.52000659999999,"longitude":13.404954},)"
            R"("maxApertureValue":1.69},)"
            R"("videoMediaMetadata":{"durationMillis":3000000000,"height":1080,"width":1920}})");
  // The single-precision members keep single precision only.
  EXPECT_EQ(Rewrite<DriveFile>(R"({"imageMediaMetadata":{"aperture":0.123456789}})"),
            R"({"imageMediaMetadata":{"aperture":0.12345679}})");
  EXPECT_THROW(Read<DriveFile>(R"({"imageMediaMetadata":{"height":1.5}})"), JsonError);
  EXPECT_THROW(Read<DriveFile>(R"({"imageMediaMetadata":{"width":"2147483648"}})"), JsonError);
  EXPECT_THROW(Read<DriveFile>(R"({"imageMediaMetadata":{"location":"Berlin"}})"), JsonError);
}

TEST(DriveMediaTest, LocationIsWrittenBetweenLensAndMaxApertureValue) {
  EXPECT_EQ(
      Rewrite<DriveFile>(
          R"({"imageMediaMetadata":{"maxApertureValue":1,"location":{},"lens":"l","time":"t"}})"),
      R"({"imageMediaMetadata":{"lens":"l","location":{},"maxApertureValue":1,"time":"t"}})");
}

TEST(DriveMediaTest, LabelsKeepFieldKeysAndNullIntegers) {
  const std::string file =
      R"({"labelInfo":{"labels":[{"fields":{"Field_ID_1":{"integer":[1,null,3],)"
      R"("user":[{"emailAddress":"a@example.com","me":false}],"valueType":"integer","eTag":"f"}},)"
      R"("id":"L","revisionId":"2","eTag":"l"}]}})";
  EXPECT_EQ(Rewrite<DriveFile>(file), file);
  EXPECT_EQ(
      Read<DriveFile>(R"({"labelInfo":{"labels":[{"etag":"x"}]}})").LabelInfo->Labels->front().ETag,
      "x");
  EXPECT_THROW(Read<DriveFile>(R"({"labelInfo":{"labels":{}}})"), JsonError);
}

TEST(DriveMediaTest, LinkSharingFalseIsAValue) {
  EXPECT_EQ(
      Rewrite<DriveFile>(
          R"({"linkShareMetadata":{"securityUpdateEnabled":false,"securityUpdateEligible":false}})"),
      R"({"linkShareMetadata":{"securityUpdateEligible":false,"securityUpdateEnabled":false}})");
  EXPECT_EQ(
      Rewrite<DriveFile>(R"({"shortcutDetails":{"targetMimeType":"m","targetId":"t"},)"
                         R"("contentHints":{"thumbnail":{"mimeType":"image/png","image":"aGk"},)"
                         R"("indexableText":"i"}})"),
      R"({"contentHints":{"indexableText":"i","thumbnail":{"image":"aGk","mimeType":"image/png"}},)"
      R"("shortcutDetails":{"targetId":"t","targetMimeType":"m"}})");
}

TEST(DriveRestrictionTest, ReadOnlyAndRestrictionTimeTakeGoogleNames) {
  const std::string file =
      R"({"contentRestrictions":[{"ownerRestricted":false,"readOnly":true,"reason":"r",)"
      R"("restrictingUser":{"displayName":"A","me":true},)"
      R"("restrictionTime":"2024-05-30T09:12:44.512345\u002B05:30","systemRestricted":false,)"
      R"("type":"globalContentRestriction","eTag":"c"}]})";
  EXPECT_EQ(Rewrite<DriveFile>(file), file);
  EXPECT_EQ(Read<DriveFile>(R"({"contentRestrictions":[{"readOnly":false}]})")
                .ContentRestrictions->front()
                .ReadOnly__,
            false);
  for (const char* key : {"readOnly__", "restrictionTimeRaw", "restrictionTimeDateTimeOffset"}) {
    EXPECT_EQ(
        Rewrite<DriveFile>(std::string(R"({"contentRestrictions":[{")") + key + R"(":"x"}]})"),
        R"({"contentRestrictions":[{}]})")
        << key;
  }
}

TEST(DriveRestrictionTest, DownloadRestrictionsAndEncryption) {
  EXPECT_EQ(Rewrite<DriveFile>(R"({"downloadRestrictions":{"itemDownloadRestriction":)"
                               R"({"restrictedForWriters":true,"restrictedForReaders":false}}})"),
            R"({"downloadRestrictions":{"itemDownloadRestriction":)"
            R"({"restrictedForReaders":false,"restrictedForWriters":true}}})");
  EXPECT_EQ(Rewrite<DriveFile>(R"({"clientEncryptionDetails":{"decryptionMetadata":)"
                               R"({"kaclsId":"123","etag":"d"},"encryptionState":"encrypted"}})"),
            R"({"clientEncryptionDetails":{"decryptionMetadata":{"kaclsId":123,"eTag":"d"},)"
            R"("encryptionState":"encrypted"}})");
  EXPECT_EQ(Rewrite<DriveFile>(R"({"clientEncryptionDetails":{}})"),
            R"({"clientEncryptionDetails":{}})");
  EXPECT_THROW(
      Read<DriveFile>(R"({"clientEncryptionDetails":{"decryptionMetadata":{"kaclsId":"k"}}})"),
      JsonError);
}

TEST(DrivePermissionTest, PermissionsUsersAndTheirDetails) {
  const std::string file =
      R"({"owners":[{"displayName":"A","emailAddress":"a@example.com","kind":"drive#user","me":false,)"
      R"("permissionId":"1","eTag":"u"}],"permissions":[{"emailAddress":"b@example.com",)"
      R"("expirationTime":"2025-01-01T00:00:00.1-08:00","id":"p","permissionDetails":[],)"
      R"("role":"reader","teamDrivePermissionDetails":[{"inherited":true,"role":"writer"}],)"
      R"("type":"user","eTag":"p"}]})";
  EXPECT_EQ(Rewrite<DriveFile>(file), file);
  EXPECT_EQ(Rewrite<DriveFile>(R"({"permissions":[{"type":"user","role":"reader"}]})"),
            R"({"permissions":[{"role":"reader","type":"user"}]})");
  for (const char* key : {"expirationTimeRaw", "expirationTimeDateTimeOffset"}) {
    EXPECT_FALSE(Read<DriveFile>(std::string(R"({"permissions":[{")") + key + R"(":"x"}]})")
                     .Permissions->front()
                     .ExpirationTimeRaw)
        << key;
  }
  EXPECT_EQ(Rewrite<DriveFile>(R"({"lastModifyingUser":{}})"), R"({"lastModifyingUser":{}})");
  EXPECT_THROW(Read<DriveFile>(R"({"permissions":[{"deleted":"no"}]})"), JsonError);
}

}  // namespace
