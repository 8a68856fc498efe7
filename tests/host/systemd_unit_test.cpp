// The shipped systemd unit: systemd-analyze accepts it without a warning, and it runs the
// server as its own system account, never as root.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "tests/support/corpus.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Gives an empty string when the file cannot be opened, which is why the first test checks for
// that before it searches the text.
std::string UnitText() {
  std::ifstream in(test_support::SourcePath("resources/systemd/rarozurid.service"));
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(SystemdUnitTest, RunsAsItsOwnSystemAccount) {
  const std::string unit = UnitText();
  ASSERT_FALSE(unit.empty());
  std::smatch user;
  // The line breaks on both sides tie the match to a whole line, and the group takes the full
  // value, so a longer account name would not pass.
  ASSERT_TRUE(std::regex_search(unit, user, std::regex("\\nUser=([^\\n]*)\\n")));
  EXPECT_EQ(user[1], "rarozurid");
  EXPECT_NE(unit.find("\nGroup=rarozurid\n"), std::string::npos);
  EXPECT_NE(unit.find("\nNoNewPrivileges=yes\n"), std::string::npos);
  std::ifstream sysusers(test_support::SourcePath("resources/systemd/rarozurid-sysusers.conf"));
  std::string accounts(std::istreambuf_iterator<char>(sysusers), {});
  // The space after the name keeps a longer name with the same beginning from matching.
  EXPECT_NE(accounts.find("\nu rarozurid "), std::string::npos) << accounts;
}

TEST(SystemdUnitTest, SystemdAnalyzeVerifiesItWithoutAWarning) {
  if (std::system("command -v systemd-analyze >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "systemd-analyze is not installed";
  test_support::TempFolder folder;
  // The installed paths do not exist here: the same unit over paths that do.
  std::string unit =
      std::regex_replace(UnitText(), std::regex("/opt/rarozurid/RarOzurid"), "/bin/true");
  unit = std::regex_replace(unit, std::regex("WorkingDirectory=/opt/rarozurid"),
                            "WorkingDirectory=" + folder.Path().string());
  // The copy keeps the .service ending, from which systemd-analyze tells the type of the unit.
  const fs::path copy = folder.Path() / "rarozurid.service";
  std::ofstream(copy) << unit;
  const fs::path messages = folder.Path() / "messages";
  // Both output streams go to one file, so a failed check can show what the tool said.
  const std::string command =
      "systemd-analyze verify '" + copy.string() + "' >'" + messages.string() + "' 2>&1";
  const int status = std::system(command.c_str());
  std::ifstream in(messages);
  const std::string text(std::istreambuf_iterator<char>(in), {});
  EXPECT_EQ(status, 0) << text;
  // Checked besides the status, because the tool can print a warning and still exit with 0.
  EXPECT_EQ(text, "");
}

}  // namespace
