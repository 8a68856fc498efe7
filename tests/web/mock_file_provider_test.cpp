/*
 * Checks which URL paths the page provider answers, how it fills the shared header and what it
 * does when resources are missing. Most tests build a provider over a small in-memory map, ask it
 * for pages or headers and compare the bytes; the header template prints each placeholder's value,
 * so a filled header can be read back into a map. The lookup hands out views into the fixture's
 * strings, so the map has to be filled before the provider is built and left alone while it is
 * used. The last test runs on the console's own resources instead.
 */
#include "web/pages/mock_file_provider.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include <spdlog/logger.h>
#include <spdlog/sinks/ostream_sink.h>

#include "host/logging.h"

namespace web {
namespace {

// A header template that shows every placeholder's value as "key=[value]".
const char kProviderTestHeader[] =
    "<header>title=[{{title}}] subTitle=[{{subTitle}}] "
    "active_overview=[{{active_overview}}] active_history=[{{active_history}}] "
    "active_restorefrom=[{{active_restorefrom}}] active_setting=[{{active_setting}}] "
    "active_workspace_users=[{{active_workspace_users}}] "
    "active_shared_drives=[{{active_shared_drives}}] "
    "active_backup_history=[{{active_backup_history}}] "
    "active_restore_history=[{{active_restore_history}}] "
    "active_backup_settings=[{{active_backup_settings}}] "
    "active_system_settings=[{{active_system_settings}}] open_history=[{{open_history}}] "
    "open_restorefrom=[{{open_restorefrom}}] open_setting=[{{open_setting}}] "
    "kept=[{{unknown_key}}]</header>";

// The menu placeholders that HeaderValues reads back. The titles and the unknown key are left out,
// as the tests compare those in the header text itself.
const char* const kProviderTestKeys[] = {"active_overview",
                                         "active_history",
                                         "active_restorefrom",
                                         "active_setting",
                                         "active_workspace_users",
                                         "active_shared_drives",
                                         "active_backup_history",
                                         "active_restore_history",
                                         "active_backup_settings",
                                         "active_system_settings",
                                         "open_history",
                                         "open_restorefrom",
                                         "open_setting"};

class MockFileProviderTest : public testing::Test {
 protected:
  // The byte order mark sits inside the sign-in page, which has to come back untouched, but at the
  // start of the header template, where it must not reach the page. Just two bodies are stored, so
  // other composed pages show the not-found text.
  MockFileProviderTest() {
    Add("login.html", "<html>login\xEF\xBB\xBF</html>");
    // The length is given because the content holds zero bytes, at the first of which a plain C
    // string would end.
    Add("favicon.ico", std::string("\0\0\1\0", 4));
    Add("resetpassword.html", "reset");
    Add("licenses.html", "licences");
    Add("setup_wizard.html", "wizard");
    Add("comm_header.html", std::string("\xEF\xBB\xBF") + kProviderTestHeader);
    Add("comm_footer.html", "<footer/>");
    Add("body_overview.html", "<main>overview</main>");
    Add("body_restore_drive.html", "<main>drive</main>");
  }
  // Adds the prefix under which the provider asks for its resources; a second call with the same
  // name replaces the content.
  void Add(const std::string& name, const std::string& content) {
    resources_["RarOzurid.Resources." + name] = content;
  }
  MockFileProvider::ResourceLookup Lookup() {
    // An empty optional means that the resource is missing, which differs from one that is stored
    // but empty. The view points into the map's string and does not copy it.
    return [this](std::string_view name) -> std::optional<std::string_view> {
      auto it = resources_.find(std::string(name));
      if (it == resources_.end())
        return std::nullopt;
      return std::string_view(it->second);
    };
  }
  // Every placeholder's value in a header built from the template above.
  static std::map<std::string, std::string> HeaderValues(const std::string& header) {
    std::map<std::string, std::string> values;
    for (const char* key : kProviderTestKeys) {
      // The leading space and the "=[" make the key match as a whole. From " open_setting=[open]"
      // the value read is "open".
      std::string marker = std::string(" ") + key + "=[";
      size_t at = header.find(marker);
      if (at == std::string::npos) {
        // Keeps a placeholder that is gone from the header apart from one that was filled with
        // nothing, which reads as "".
        values[key] = "<absent>";
        continue;
      }
      at += marker.size();
      // The value runs to the first closing bracket, so it must not contain one itself.
      values[key] = header.substr(at, header.find(']', at) - at);
    }
    return values;
  }

  std::map<std::string, std::string> resources_;
  // Passed to each MapUrlPath call. With this default value "/userphoto" finds no page.
  PhotoAccess no_photos_;
};

TEST_F(MockFileProviderTest, TheRootAndTheSignInPageAnswerTheStoredBytes) {
  MockFileProvider provider(Lookup());
  // The root is another path to the sign-in page: both report the name "login.html" and the same
  // bytes.
  for (const char* path : {"/", "/login.html"}) {
    std::optional<PageFile> page = provider.MapUrlPath(path, no_photos_);
    ASSERT_TRUE(page) << path;
    EXPECT_EQ(page->name, "login.html");
    EXPECT_EQ(page->content, "<html>login\xEF\xBB\xBF</html>");
    EXPECT_EQ(page->mime_type, "text/html; charset=utf-8");
  }
  std::optional<PageFile> icon = provider.MapUrlPath("/favicon.ico", no_photos_);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->content, std::string("\0\0\1\0", 4));
  EXPECT_EQ(icon->mime_type, "image/x-icon");
}

TEST_F(MockFileProviderTest, TheOverviewIsHeaderBodyAndFooterWithOnlyItsGroupActive) {
  MockFileProvider provider(Lookup());
  std::optional<PageFile> page = provider.MapUrlPath("/overview.html", no_photos_);
  ASSERT_TRUE(page);
  std::string header = provider.GetCommHeader("overview.html", "");
  EXPECT_EQ(page->content, header + "<main>overview</main><footer/>");
  // The match at position 0 also shows that the template's byte order mark was dropped.
  EXPECT_EQ(header.rfind("<header>title=[Overview] subTitle=[Overview] ", 0), 0u) << header;
  std::map<std::string, std::string> values = HeaderValues(header);
  // Twelve of the thirteen keys have to be empty rather than "<absent>": placeholders of inactive
  // entries are filled with nothing, not left standing. The overview has no group to open.
  for (const char* key : kProviderTestKeys)
    EXPECT_EQ(values[key], key == std::string("active_overview") ? "active" : "") << key;
  // A placeholder that the provider does not know stays in the text as it is.
  EXPECT_NE(header.find("kept=[{{unknown_key}}]"), std::string::npos) << header;
}

TEST_F(MockFileProviderTest, HeadersMarkTheGroupOpenAndTheirSubMenuEntry) {
  struct Case {
    const char* page;
    const char* title;
    const char* group;
    const char* sub_menu;  // "" when none
  };
  // The cases cover names that the group alone does not settle: "restore_shareddrive" and
  // "restorefrom_drives" mark the same entry, and two pages that start with "setting_" mark
  // different ones.
  const Case cases[] = {
      {"restore_drive.html", "Restore Files", "restorefrom", "workspace_users"},
      {"restore_shareddrive.html", "Restore Shared Drives", "restorefrom", "shared_drives"},
      {"restorefrom_drives.html", "Shared drives", "restorefrom", "shared_drives"},
      {"history_details.html", "Backup Details", "history", "backup_history"},
      {"history_restore.html", "Restore History", "history", "restore_history"},
      {"setting_domain_drives.html", "Backup Settings", "setting", "backup_settings"},
      {"setting_system_throttling.html", "Network Throttling", "setting", "system_settings"},
  };
  MockFileProvider provider(Lookup());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    std::string header = provider.GetCommHeader(c.page, "");
    std::string title = c.title;
    EXPECT_EQ(header.rfind("<header>title=[" + title + "] subTitle=[" + title + "] ", 0), 0u)
        << header;
    std::map<std::string, std::string> values = HeaderValues(header);
    for (const char* key : kProviderTestKeys) {
      // For "restore_drive.html" the keys active_restorefrom and active_workspace_users want
      // "active", open_restorefrom wants "open", and the other ten want "".
      std::string k = key, want;
      if (k == "active_" + std::string(c.group) || k == "active_" + std::string(c.sub_menu))
        want = "active";
      if (k == "open_" + std::string(c.group))
        want = "open";
      EXPECT_EQ(values[k], want) << k;
    }
    // The page has to begin with the very header that GetCommHeader gives for an empty subtitle,
    // whether or not a body is stored for it.
    std::optional<PageFile> page = provider.MapUrlPath(std::string("/") + c.page, no_photos_);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->content.rfind(header, 0), 0u);
  }
}

TEST_F(MockFileProviderTest, APageWithoutBodySaysNotFoundBetweenHeaderAndFooter) {
  MockFileProvider provider(Lookup());
  std::optional<PageFile> page = provider.MapUrlPath("/history_backup.html", no_photos_);
  ASSERT_TRUE(page);
  // A known page without a body is still a found page: it keeps its menu and footer, and the
  // not-found text stands in the body's place.
  EXPECT_EQ(page->content,
            provider.GetCommHeader("history_backup.html", "") + "<h1>File Not Found</h1><footer/>");
  EXPECT_EQ(page->mime_type, "text/html; charset=utf-8");
}

TEST_F(MockFileProviderTest, ASubTitleIsEncodedAndNeverReadAsAPlaceholder) {
  MockFileProvider provider(Lookup());
  // The subtitle holds markup and placeholder syntax. The markup comes out encoded, while
  // "{{title}}" stays literal, so inserted text is not searched for placeholders again.
  std::string header = provider.GetCommHeader("restore_gmail.html", "<b>'x'</b> & {{title}}");
  EXPECT_NE(header.find("title=[Restore Emails] "
                        "subTitle=[&lt;b&gt;&apos;x&apos;&lt;/b&gt; &amp; {{title}}] "),
            std::string::npos)
      << header;
  // The sign-in page has no shared header, and page names are case-sensitive, so both calls give
  // an empty string.
  EXPECT_EQ(provider.GetCommHeader("login.html", "x"), "");
  EXPECT_EQ(provider.GetCommHeader("Overview.html", ""), "");
}

TEST_F(MockFileProviderTest, OnlyExactPageNamesAreFound) {
  MockFileProvider provider(Lookup());
  // The paths miss by a slash, by case or by an extra slash. The header and body templates are
  // stored in the map, yet they are parts of pages and cannot be fetched by themselves.
  for (const char* path : {"", "login.html", "/Overview.html", "/LOGIN.HTML", "/unknown.html",
                           "//login.html", "/login.html/", "/comm_header.html",
                           "/body_overview.html", "/userphoto", "/static/css/restore.css"}) {
    EXPECT_FALSE(provider.MapUrlPath(path, no_photos_)) << path;
  }
  // Most of these have no body in the map; being a known page name is enough to be found.
  for (const char* path :
       {"/resetpassword.html", "/licenses.html", "/setup_wizard.html", "/history_details.html",
        "/restorefrom_users.html", "/restore_calendar.html", "/restore_contacts.html",
        "/restore_task.html", "/setting_domain_backup.html", "/setting_domain_users.html",
        "/setting_system.html", "/setting_system_smtp.html"}) {
    EXPECT_TRUE(provider.MapUrlPath(path, no_photos_)) << path;
  }
}

TEST_F(MockFileProviderTest, MenuGroupsComeFromTheNameBeforeTheFirstUnderscore) {
  // The groups match the menu keys of the header. "restore_gmail.html" gives "restorefrom" rather
  // than its bare prefix "restore", and a name without an underscore ends at its extension.
  const std::pair<const char*, const char*> cases[] = {
      {"overview.html", "overview"},           {"history_backup.html", "history"},
      {"restore_gmail.html", "restorefrom"},   {"restorefrom_users.html", "restorefrom"},
      {"setting_system_smtp.html", "setting"}, {"login.html", "login"},
  };
  for (const auto& [page, group] : cases)
    EXPECT_EQ(MockFileProvider::GetPrefix(page), group) << page;
}

// Adds a sink to the provider's logger for as long as the object lives and collects what is logged
// as "level|message" lines.
class ProviderTestLogCapture {
 public:
  // The members are initialised in the order of their declaration, so logger_ has to stay ahead of
  // level_, which reads from it.
  ProviderTestLogCapture() : logger_(host::GetLogger("WebServer")), level_(logger_->level()) {
    // The sink writes into text_ by reference and must be gone from the logger before that stream
    // is destroyed.
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(text_);
    sink->set_pattern("%l|%v");
    logger_->sinks().push_back(sink);
    // Lowered to trace so that no message is filtered out, whatever level the logger had.
    logger_->set_level(spdlog::level::trace);
  }
  ~ProviderTestLogCapture() {
    // Removes the last sink, which is this one as long as captures end in the reverse order of
    // their creation.
    logger_->sinks().pop_back();
    logger_->set_level(level_);
  }
  std::string Text() const { return text_.str(); }

 private:
  std::ostringstream text_;
  std::shared_ptr<spdlog::logger> logger_;
  spdlog::level::level_enum level_;
};

TEST_F(MockFileProviderTest, MissingResourcesLeaveEmptyPagesAndOneWarning) {
  resources_.clear();
  Add("login.html", "login");
  // Has to exist before the provider, whose constructor writes the warning.
  ProviderTestLogCapture log;
  MockFileProvider provider(Lookup());
  std::string text = log.Text();
  // All missing names share one line, so the count of line ends is the count of messages.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_EQ(text.rfind("warning|", 0), 0u) << text;
  for (const char* name : {"comm_header.html", "comm_footer.html", "favicon.ico",
                           "body_overview.html", "/Static/images/noheader_16dp.png"})
    EXPECT_NE(text.find(name), std::string::npos) << name;
  // The one resource that is present must not be listed as missing.
  EXPECT_EQ(text.find("login.html"), std::string::npos) << text;

  // The icon's path is still known, so it answers with an empty file instead of no file.
  std::optional<PageFile> icon = provider.MapUrlPath("/favicon.ico", no_photos_);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->content, "");
  std::optional<PageFile> overview = provider.MapUrlPath("/overview.html", no_photos_);
  ASSERT_TRUE(overview);
  // Header, body and footer are all missing here; the first and last add nothing, which leaves the
  // bare text.
  EXPECT_EQ(overview->content, "<h1>File Not Found</h1>");
  EXPECT_EQ(provider.MapUrlPath("/", no_photos_)->content, "login");
}

// The console's own header must use every placeholder it writes and no other.
TEST_F(MockFileProviderTest, TheConsolesOwnResourcesAreCompleteAndFillTheirHeader) {
  // Created first, so that a warning from the constructor below would be seen.
  ProviderTestLogCapture log;
  // Without a lookup the provider reads the console's own resources, and an empty log then means
  // that none it checks is missing.
  MockFileProvider provider;
  EXPECT_EQ(log.Text(), "");
  for (const char* page :
       {"overview.html", "history_details.html", "restore_drive.html", "setting_system.html"}) {
    std::string header = provider.GetCommHeader(page, "");
    EXPECT_NE(header, "") << page;
    // Unknown placeholders are left in the text, so leftover braces would reveal a template key
    // that the provider does not fill.
    EXPECT_EQ(header.find("{{"), std::string::npos) << page;
    std::optional<PageFile> file = provider.MapUrlPath(std::string("/") + page, no_photos_);
    ASSERT_TRUE(file) << page;
    EXPECT_EQ(file->content.rfind(header, 0), 0u) << page;
  }
  EXPECT_NE(provider.MapUrlPath("/", no_photos_)->content, "");
}

}  // namespace
}  // namespace web
