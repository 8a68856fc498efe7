// CatalogueFileCheck on a catalogue file of several pages, sound and damaged in each way a disk
// or a person damages one: the verdict, and that the check never changes or makes a file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "catalogue/catalogue_file_check.h"
#include "docdb/client/shared_engine.h"
#include "docdb/client/zolt_database.h"
#include "tests/support/temp_folder.h"

namespace catalogue {
namespace {

namespace fs = std::filesystem;
using State = CatalogueFileCheck::State;

constexpr char kPassword[] = "check-password";

std::string Bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Write(const fs::path& path, const std::string& password) {
  docdb::EngineSettings settings;
  settings.Filename = path.string();
  if (!password.empty())
    settings.Password = password;
  docdb::ZoltDatabase database(std::move(settings), docdb::ConnectionType::Shared);
  for (int i = 0; i < 400; ++i) {
    database.Execute("INSERT INTO rows VALUES {n: " + std::to_string(i) + ", text: '" +
                     std::string(120, static_cast<char>('a' + i % 26)) + "'}");
  }
  database.Checkpoint();
  database.Dispose();
}

struct Damage {
  const char* name;
  std::string password;  // of the file; the check always uses kPassword
  void (*damage)(const fs::path&);
  State expected;
};

void PrintTo(const Damage& damage, std::ostream* out) {
  *out << damage.name;
}

class CatalogueFileCheckTest : public ::testing::TestWithParam<Damage> {
 protected:
  test_support::TempFolder folder_;
};

TEST_P(CatalogueFileCheckTest, TellsTheFileAndLeavesItAsItWas) {
  const fs::path path = folder_.Path() / "users.db9";
  Write(path, GetParam().password);
  ASSERT_GT(fs::file_size(path), 4 * 8192u);
  GetParam().damage(path);
  const std::string before = Bytes(path);
  const CatalogueFileCheck check = CatalogueFileCheck::Of(path.string(), kPassword);
  EXPECT_EQ(check.Result, GetParam().expected) << check.Reason;
  EXPECT_EQ(check.Reason.empty(), GetParam().expected == State::Sound);
  EXPECT_TRUE(Bytes(path) == before);
  EXPECT_FALSE(fs::exists(folder_.Path() / "users-log.db9"));
}

INSTANTIATE_TEST_SUITE_P(
    Files, CatalogueFileCheckTest,
    ::testing::Values(
        Damage{"Sound", kPassword, [](const fs::path&) {}, State::Sound},
        Damage{"CutToHalf", kPassword,
               [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) / 2); }, State::Damaged},
        Damage{"CutByOnePage", kPassword,
               [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) - 8192); },
               State::Damaged},
        Damage{"PageOverwritten", kPassword,
               [](const fs::path& p) {
                 std::fstream file(p, std::ios::in | std::ios::out | std::ios::binary);
                 file.seekp(2 * 8192);
                 const std::string garbage(8192, '\x5A');
                 file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
               },
               State::Damaged},
        Damage{"Empty", kPassword, [](const fs::path& p) { fs::resize_file(p, 0); },
               State::Damaged},
        // Without the encryption mark, yet no plain catalogue either: damage, not a password.
        Damage{"NotACatalogue", kPassword,
               [](const fs::path& p) {
                 std::ofstream(p, std::ios::binary | std::ios::trunc) << std::string(9000, 'x');
               },
               State::Damaged},
        // A run killed while it made the file left only the start of the encryption page:
        // nothing was ever stored, and the engine makes the file anew.
        Damage{"CreationCutShort", kPassword, [](const fs::path& p) { fs::resize_file(p, 100); },
               State::Sound},
        Damage{"ShortAndNotACatalogue", kPassword,
               [](const fs::path& p) {
                 std::ofstream(p, std::ios::binary | std::ios::trunc) << std::string(100, 'x');
               },
               State::Damaged},
        Damage{"OtherPassword", "another-password", [](const fs::path&) {}, State::WrongPassword},
        Damage{"NotEncrypted", "", [](const fs::path&) {}, State::WrongPassword}),
    [](const auto& info) { return std::string(info.param.name); });

// Blocks are encrypted one by one, so a header page overwritten with garbage decrypts to a random
// byte 0; where that is the encryption mark, the engine answers with the code of a
// refused password. With the right password given, that is damage all the same.
TEST(CatalogueFileCheckHeaderTest, AHeaderClaimingEncryptionIsDamageNotThePassword) {
  test_support::TempFolder folder;
  const fs::path path = folder.Path() / "contacts.db9";
  Write(path, kPassword);
  bool claimed = false;
  for (uint32_t variant = 0; variant < 4096 && !claimed; ++variant) {
    {
      std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
      file.seekp(8192);  // the header page, after the encryption page
      std::string block(16, '\x3C');
      block.replace(0, sizeof variant, reinterpret_cast<const char*>(&variant), sizeof variant);
      std::string page;
      while (page.size() < 8192)
        page += block;
      file.write(page.data(), static_cast<std::streamsize>(page.size()));
    }
    const CatalogueFileCheck check = CatalogueFileCheck::Of(path.string(), kPassword);
    ASSERT_EQ(check.Result, State::Damaged) << variant << ": " << check.Reason;
    claimed = check.Reason == "This data file is encrypted and needs a password to open";
  }
  EXPECT_TRUE(claimed) << "no variant decrypted to the encryption mark";
}

// A file whose lock another holder keeps is not damaged: the check says so and goes on.
TEST(CatalogueFileCheckBusyTest, ALockHeldPastItsTimeoutIsNoDamage) {
  test_support::TempFolder folder;
  const fs::path path = folder.Path() / "drives.db9";
  Write(path, kPassword);
  const docdb::NamedLockOptions saved = docdb::SharedEngine::DefaultLockOptions();
  docdb::NamedLockOptions brief = saved;
  brief.Timeout = std::chrono::milliseconds(50);
  docdb::SharedEngine::SetDefaultLockOptions(brief);
  {
    docdb::EngineSettings settings;
    settings.Filename = path.string();
    settings.Password = kPassword;
    docdb::ZoltDatabase holder(std::move(settings), docdb::ConnectionType::Shared);
    ASSERT_TRUE(holder.BeginTrans());
    CatalogueFileCheck check;
    std::thread([&] { check = CatalogueFileCheck::Of(path.string(), kPassword); }).join();
    EXPECT_EQ(check.Result, State::Busy) << check.Reason;
    holder.Rollback();
    holder.Dispose();
  }
  docdb::SharedEngine::SetDefaultLockOptions(saved);
  EXPECT_EQ(CatalogueFileCheck::Of(path.string(), kPassword).Result, State::Sound);
}

TEST(CatalogueFileCheckMissingTest, IsReportedAndNeverMade) {
  test_support::TempFolder folder;
  const fs::path path = folder.Path() / "gmail.db9";
  EXPECT_EQ(CatalogueFileCheck::Of(path.string(), kPassword).Result, State::Missing);
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace
}  // namespace catalogue
