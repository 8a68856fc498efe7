// The store-file header, the sync-state files and the data-object and key-file bodies, checked
// byte for byte and against the standard lz4 and openssl tools.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "storage/Azure/azure_shared_key_signer.h"
#include "storage/Store/config_util.h"
#include "storage/Store/key_file_cipher.h"
#include "storage/Store/lz4_frame_stream.h"
#include "storage/Store/mirt_file_helper.h"
#include "storage/file_stream.h"
#include "storage/memory_stream.h"
#include "storage/platform_errors.h"
#include "tests/storage/provider_fixtures.h"
#include "tests/support/temp_folder.h"

namespace storage {
namespace {

namespace fs = std::filesystem;

using fixtures::ReadFile;

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}
std::string RunTool(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  char buffer[65536];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
    out.append(buffer, n);
  EXPECT_EQ(::pclose(pipe), 0) << command;
  return out;
}
std::string Header(uint8_t kind, int64_t length, bool compressed) {
  Bytes header = ConfigUtil::GetCustomFileHeader(kind, length, compressed);
  return std::string(header.begin(), header.end());
}
std::string Message(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(StoreFileHeader, SerialisesToTheFixedFortyBytes) {
  Bytes bytes = ConfigUtil::GetCustomFileHeader(41, 168, false);
  Bytes expected = {0x00, 0x4B, 0x56, 0x58, 0x00, 0x29, 0x00, 0x00, 0xA8, 0, 0, 0, 0, 0, 0, 0};
  expected.resize(40, 0);
  EXPECT_EQ(bytes, expected);
  StoreFileHeader header =
      ConfigUtil::DeserializeStoreFileHeader(ConfigUtil::GetCustomFileHeader(30, -2, true));
  EXPECT_EQ(header.FileKind, 30);
  EXPECT_EQ(header.IsCompressed, 1);
  EXPECT_EQ(header.ContentLength, -2);
  EXPECT_EQ(header.Ext, std::string(18, '\0'));
  // Nothing is validated on reading: a wrong magic still parses.
  Bytes odd(40, 0xEE);
  EXPECT_EQ(ConfigUtil::DeserializeStoreFileHeader(odd).FileKind, 0xEE);
  EXPECT_EQ(Message([] { ConfigUtil::DeserializeStoreFileHeader(Bytes(16)); }),
            "Expected at least 40 bytes for StoreFileHeader.");
  EXPECT_THROW(ConfigUtil::BytesToHeader(nullptr), ArgumentNullError);
}

TEST(SyncState, FixedTextFieldsKeepTheirLimits) {
  test_support::TempFolder folder;
  auto path = (folder.Path() / "drives.cfg").string();
  ConfigFileData record{std::string(80, 'r'), "token-1", 1234567890123};
  ConfigUtil::WriteConfigFileAsync(path, StoreFileKind::DriveState, record);
  EXPECT_EQ(fs::file_size(path), 208u);
  auto read = ConfigUtil::ReadConfigFileAsync(path, StoreFileKind::DriveState);
  EXPECT_EQ(read.RootDirID, record.RootDirID);
  EXPECT_EQ(read.PageToken, "token-1");
  EXPECT_EQ(read.SyncNumber, 1234567890123);

  record.RootDirID = std::string(81, 'r');
  EXPECT_EQ(
      Message([&] { ConfigUtil::WriteConfigFileAsync(path, StoreFileKind::DriveState, record); }),
      "RootDirID must contain at most 80 characters.");
  auto fresh = (folder.Path() / "gmail.cfg").string();
  ConfigFileData accented{"root", "p\xC3\xA9", 1};
  EXPECT_EQ(
      Message([&] { ConfigUtil::WriteConfigFileAsync(fresh, StoreFileKind::MailState, accented); }),
      "PageToken must contain ASCII characters.");
  EXPECT_FALSE(fs::exists(fresh));
  // The failed write kept the earlier state.
  EXPECT_EQ(ConfigUtil::ReadConfigFileAsync(path, StoreFileKind::DriveState).PageToken, "token-1");
}

TEST(SyncState, KindMismatchMissingFileAndShortFile) {
  test_support::TempFolder folder;
  auto path = (folder.Path() / "state.cfg").string();
  auto empty = ConfigUtil::ReadConfigFileAsync(path, StoreFileKind::DriveState);
  EXPECT_EQ(empty.SyncNumber, 0);
  EXPECT_TRUE(empty.RootDirID.empty());
  ConfigUtil::WriteConfigFileAsync(path, StoreFileKind::MailState, {"a", "b", 9});
  EXPECT_EQ(ConfigUtil::ReadConfigFileAsync(path, StoreFileKind::DriveState).SyncNumber, 0);
  EXPECT_EQ(ConfigUtil::ReadConfigFileAsync(path, StoreFileKind::MailState).SyncNumber, 9);
  WriteFile(path, Header(41, 168, false) + std::string(60, 'x'));
  EXPECT_TRUE(Message([&] {
                ConfigUtil::ReadConfigFileAsync(path, 41);
              }).starts_with("Read config file: "));
  for (uint8_t kind : {StoreFileKind::DriveObject, StoreFileKind::ServiceAccountKey}) {
    auto other = (folder.Path() / ("k" + std::to_string(kind))).string();
    ConfigUtil::WriteConfigFileAsync(other, kind, {"a", "b", 1});
    EXPECT_FALSE(fs::exists(other));
  }
}

TEST(DataObject, CompressedBodyIsOneStandardLz4Frame) {
  test_support::TempFolder folder;
  auto path = folder.Path() / "message";
  std::string text;
  for (int i = 0; i < 20000; ++i)
    text += "{\"id\":" + std::to_string(i) + ",\"snippet\":\"hello\"}";
  WriteFile(path, std::string(500000, 'z'));  // a longer old file
  MirtFileHelper helper;
  int64_t length = helper.MirtWriteFileAsync(path.string(), Bytes(text.begin(), text.end()), true);
  std::string file = ReadFile(path);
  EXPECT_EQ(length, static_cast<int64_t>(file.size()));
  StoreFileHeader header =
      ConfigUtil::DeserializeStoreFileHeader(Bytes(file.begin(), file.begin() + 40));
  EXPECT_EQ(header.IsCompressed, 1);
  EXPECT_EQ(header.FileKind, StoreFileKind::DataObject);
  EXPECT_EQ(header.ContentLength, static_cast<int64_t>(text.size()));
  WriteFile(folder.Path() / "body.lz4", file.substr(40));
  EXPECT_EQ(RunTool("lz4 -d -c " + (folder.Path() / "body.lz4").string()), text);

  FileStream again(path.string(), FileStream::Mode::OpenRead);
  EXPECT_EQ(helper.MirtReadFileAsync(&again).value_or(""), text);
  FileStream stream_source(path.string(), FileStream::Mode::OpenRead);
  MemoryStream destination;
  EXPECT_TRUE(helper.MirtReadFileSteamAsync(&stream_source, &destination));
  EXPECT_EQ(destination.Bytes(), text);

  // Plain bodies read back too, and the file holds exactly header + body.
  length = helper.MirtWriteFileAsync(path.string(), Bytes(text.begin(), text.begin() + 10), false);
  EXPECT_EQ(length, 50);
  EXPECT_EQ(fs::file_size(path), 50u);
}

TEST(DataObject, FramesOfTheLz4ToolAreRead) {
  test_support::TempFolder folder;
  std::string text(300000, 'q');
  for (size_t i = 0; i < text.size(); i += 7)
    text[i] = static_cast<char>('a' + i % 26);
  WriteFile(folder.Path() / "plain", text);
  std::string frame = RunTool("lz4 -9 -c " + (folder.Path() / "plain").string());
  MemoryStream source(Header(40, static_cast<int64_t>(text.size()), true) + frame);
  MemoryStream destination;
  MirtFileHelper helper;
  EXPECT_TRUE(helper.MirtReadFileSteamAsync(&source, &destination));
  EXPECT_EQ(destination.Bytes(), text);
}

// Encoders reuse their context within a thread: a frame abandoned half-way must not leak into
// the frames that follow it.
TEST(DataObject, FramesAfterAnAbandonedFrameStandAlone) {
  test_support::TempFolder folder;
  auto frame_of = [](const std::string& text, bool end) {
    MemoryStream target;
    {
      Lz4FrameWriter writer(target);
      writer.Write(text.data(), text.size());
      if (end)
        writer.Close();
    }
    return target.Bytes();
  };
  const std::string first(70000, 'a'), second = "second frame", third(300000, 'c');
  EXPECT_FALSE(frame_of(first, true).empty());
  frame_of(std::string(100000, 'x'), false);
  for (const std::string& text : {second, third, second}) {
    WriteFile(folder.Path() / "frame.lz4", frame_of(text, true));
    EXPECT_EQ(RunTool("lz4 -d -c " + (folder.Path() / "frame.lz4").string()), text);
  }
}

TEST(DataObject, KindAndCompressionMismatches) {
  MirtFileHelper helper;
  MemoryStream low(Header(9, 3, false) + "abc");
  EXPECT_FALSE(helper.MirtReadFileAsync(&low).has_value());
  MemoryStream low_again(Header(9, 3, false) + "abc"), destination;
  EXPECT_FALSE(helper.MirtReadFileSteamAsync(&low_again, &destination));
  EXPECT_TRUE(destination.Bytes().empty());
  MemoryStream lying(Header(30, 11, true) + "plain bytes");
  EXPECT_THROW(helper.MirtReadFileAsync(&lying), IoError);
  MemoryStream short_file("tiny");
  EXPECT_THROW(helper.MirtReadFileAsync(&short_file), IoError);
  EXPECT_EQ(helper.MirtWriteFileAsync("", Bytes{1}, false), -1);
}

TEST(KeyFile, RoundTripWithAFreshIvEachTime) {
  test_support::TempFolder folder;
  std::string key = R"({"type":"service_account","client_email":"sa@p.iam.gserviceaccount.com"})";
  MirtFileHelper helper;
  EXPECT_EQ(helper.SharedSecret(), MirtFileHelper::kDefaultSharedSecret);
  auto first = folder.Path() / "jwt1.json", second = folder.Path() / "jwt2.json";
  ASSERT_TRUE(helper.MirtWriteJwtContentAsync(key, first.string()));
  ASSERT_TRUE(helper.MirtWriteJwtContentAsync(key, second.string()));
  std::string a = ReadFile(first), b = ReadFile(second);
  EXPECT_NE(a.substr(40), b.substr(40));
  EXPECT_EQ(helper.MirtReadJwtFileAsync(first.string()).value_or(""), key);
  EXPECT_EQ(helper.MirtReadJwtFileAsync(second.string()).value_or(""), key);
  StoreFileHeader header = ConfigUtil::DeserializeStoreFileHeader(Bytes(a.begin(), a.begin() + 40));
  EXPECT_EQ(header.FileKind, StoreFileKind::ServiceAccountKey);
  EXPECT_EQ(header.ContentLength, static_cast<int64_t>(a.size() - 40));

  // The body is what openssl makes of it: IV, then AES-256-CFB8 of the text and one 0x01.
  std::string raw = Base64Decode(a.substr(40));
  ASSERT_EQ(raw.size(), 16 + key.size() + 1);
  auto hex = [](const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
      out += digits[c >> 4];
      out += digits[c & 15];
    }
    return out;
  };
  WriteFile(folder.Path() / "cipher", raw.substr(16));
  std::string plain =
      RunTool("openssl enc -d -aes-256-cfb8 -nopad -K " + hex(helper.SharedSecret()) + " -iv " +
              hex(raw.substr(0, 16)) + " -in " + (folder.Path() / "cipher").string());
  EXPECT_EQ(plain, key + "\x01");
}

TEST(KeyFile, WrongSecretNeverYieldsTheKey) {
  test_support::TempFolder folder;
  std::string key = R"({"private_key":"-----BEGIN PRIVATE KEY-----\n..."})";
  auto path = (folder.Path() / "jwt.json").string();
  // Written under an installation's own secret: the built-in one the reader falls back to is
  // wrong too.
  MirtFileHelper writer("RightSecretRightSecretRightSecr1");
  MirtFileHelper wrong("WrongSecretWrongSecretWrongSecr1");
  int failures = 0;
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(writer.MirtWriteJwtContentAsync(key, path));
    try {
      EXPECT_NE(wrong.MirtReadJwtFileAsync(path).value_or(key), key);
    } catch (const std::exception&) {
      ++failures;  // the padding test caught it, as it does but for one IV in 256
    }
  }
  EXPECT_GE(failures, 15);
}

TEST(KeyFile, RefusalsAndTheSecretSetting) {
  test_support::TempFolder folder;
  MirtFileHelper helper;
  auto path = folder.Path() / "jwt.json";
  EXPECT_FALSE(helper.MirtWriteJwtContentAsync("", path.string()));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(helper.MirtWriteJwtFileAsync((folder.Path() / "missing").string(), path.string()));
  EXPECT_FALSE(helper.MirtReadJwtFileAsync(path.string()).has_value());
  WriteFile(path, Header(40, 2, false) + "xx");
  EXPECT_FALSE(helper.MirtReadJwtFileAsync(path.string()).has_value());
  // A kind-90 file read as a data object is its Base64 text.
  ASSERT_TRUE(helper.MirtWriteJwtContentAsync("{}", path.string()));
  FileStream file(path.string(), FileStream::Mode::OpenRead);
  EXPECT_EQ(Base64Decode(helper.MirtReadFileAsync(&file).value_or("")).size(), 16u + 3u);

  EXPECT_THROW(MirtFileHelper::ConfigureSharedSecret("short"), std::invalid_argument);
  EXPECT_THROW(MirtFileHelper::ConfigureSharedSecret(std::string(31, 'a') + "!"),
               std::invalid_argument);
  MirtFileHelper::ConfigureSharedSecret("A1234567890123456789012345678901");
  EXPECT_EQ(MirtFileHelper().SharedSecret(), "A1234567890123456789012345678901");
  MirtFileHelper::ConfigureSharedSecret("");
  EXPECT_EQ(MirtFileHelper().SharedSecret(), MirtFileHelper::kDefaultSharedSecret);
  EXPECT_THROW(KeyFileCipher::EncryptString("x", "31-characters-secret-0123456789"), ArgumentError);
}

}  // namespace
}  // namespace storage
