// The accounts administration on a real catalogue: listing in pages, reading an account without
// its secrets, saving and deleting with their refusals, and switching the current domain.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "catalogue/db_sys_admin.h"
#include "host/ruv_globals.h"
#include "tests/support/sys_log_capture.h"
#include "tests/web/accounts_fixture.h"
#include "web/api/api_accounts.h"

namespace web::accounts_test {
namespace {

using catalogue::SystemUser;
using catalogue::SystemUserRole;
using nlohmann::json;

// Drives the administration operations of ApiAccounts directly, without the route's level check,
// and compares each answer with what the catalogue and the session store then hold. SetUp stores
// two domains and two accounts and signs admin_ in; As and Admin parse a form text and run one
// operation for a browser, and Data reads the JSON of the answer. Store writes a record straight
// into the catalogue for states the operations refuse to create. Tests that end or switch sessions
// sign in browsers of their own, so admin_ stays usable throughout.
class ApiAccountsAdminTest : public AccountsFixture {
 protected:
  void SetUp() override {
    AddDomains({"Alpha.Example", "beta.example"});
    AddAccount(kAdmin, SystemUserRole::SystemAdmin);
    AddAccount(kOperator, SystemUserRole::DomainOperator, {"beta.example"});
    // The session's domain names are in lower case although one record is stored as
    // "Alpha.Example".
    SignIn(admin_, kAdmin, "alpha.example", {"alpha.example", "beta.example"});
  }

  WebApiResult As(Browser& browser, WebApiResult (ApiAccounts::*operation)(const FormData&),
                  const std::string& form) {
    return Call(browser, [&](ApiAccounts& api) { return (api.*operation)(Form(form)); });
  }
  WebApiResult Admin(WebApiResult (ApiAccounts::*operation)(const FormData&),
                     const std::string& form) {
    return As(admin_, operation, form);
  }
  static json Data(const WebApiResult& result) {
    // An answer without data parses as JSON null instead of failing in the parser.
    return json::parse(result.SerializedData.value_or("null"));
  }
  // Stores the record as it stands, bypassing the endpoint's checks.
  void Store(const SystemUser& account) {
    catalogue::DBSysAdmin accounts(Root(),
                                   host::RuvGlobals::Options->StorageOption()->EncryptPassword);
    accounts.OpenDB();
    // A failed ASSERT in a helper returns from the helper only; the calling test is marked failed
    // but runs on.
    ASSERT_TRUE(accounts.InsertUpdateSysUser(account)) << accounts.LastErrorMsg();
  }

  Browser admin_;
};

TEST_F(ApiAccountsAdminTest, PagesAreBroughtIntoRange) {
  // With the two accounts of SetUp this makes 20, which at 15 rows a page gives a full first page
  // and 5 rows on the second.
  for (int i = 0; i < 18; ++i)
    AddAccount("user" + std::to_string(i) + "@example.com", SystemUserRole::DomainAdmin,
               {"beta.example"});
  struct Case {
    std::string page;
    int shown;
    size_t rows;
  };
  // An empty, zero, negative or non-numeric page shows page 1, and a page past the end shows the
  // last one, so 9 becomes 2.
  const std::vector<Case> cases = {
      {"", 1, 15}, {"0", 1, 15}, {"-3", 1, 15}, {"abc", 1, 15}, {"2", 2, 5}, {"9", 2, 5},
  };
  for (const Case& c : cases) {
    WebApiResult result = Admin(&ApiAccounts::GetAccounts, "page=" + c.page);
    ASSERT_EQ(result.code, 200) << c.page << " " << result.msg.value_or("");
    json data = Data(result);
    EXPECT_EQ(data["page"]["PageIndex"], c.shown) << c.page;
    EXPECT_EQ(data["page"]["PageCount"], 2) << c.page;
    EXPECT_EQ(data["accounts"].size(), c.rows) << c.page;
    EXPECT_EQ(data["domains"], json::array({"alpha.example", "beta.example"})) << c.page;
  }
}

// The block carries the number of accounts, so that the pager can say how many there are.
TEST_F(ApiAccountsAdminTest, ThePagingBlockCountsTheAccounts) {
  {
    catalogue::DBSysAdmin accounts(Root(),
                                   host::RuvGlobals::Options->StorageOption()->EncryptPassword);
    accounts.OpenDB();
    ASSERT_TRUE(accounts.UIDelSysUser(kAdmin));
    ASSERT_TRUE(accounts.UIDelSysUser(kOperator));
  }
  struct Case {
    int accounts;
    int pages;
  };
  // The page count is the accounts divided by 15, rounded up, but at least 1: none gives 1 page,
  // 15 still give 1, 16 give 2 and 31 give 3.
  const std::vector<Case> cases = {{0, 1}, {1, 1}, {15, 1}, {16, 2}, {31, 3}};
  int stored = 0;
  for (const Case& c : cases) {
    // The accounts add up from case to case, so the cases must be listed in ascending order.
    for (; stored < c.accounts; ++stored)
      AddAccount("user" + std::to_string(stored) + "@example.com", SystemUserRole::DomainAdmin,
                 {"beta.example"});
    for (int page = 1; page <= c.pages; ++page) {
      WebApiResult result = Admin(&ApiAccounts::GetAccounts, "page=" + std::to_string(page));
      ASSERT_EQ(result.code, 200) << result.msg.value_or("");
      json block = Data(result)["page"];
      // Total is the number of all accounts, not of the rows on the page: with 31 accounts, page 3
      // holds one row and still says 31.
      EXPECT_EQ(block["Total"], c.accounts) << c.accounts << " accounts, page " << page;
      EXPECT_EQ(block["PageCount"], c.pages) << c.accounts << " accounts";
      EXPECT_EQ(block["PageMsg"],
                "Page " + std::to_string(page) + " of " + std::to_string(c.pages));
    }
  }
}

TEST_F(ApiAccountsAdminTest, ListRowsNameTheRoleAndTheCreationTime) {
  SystemUser unset = AddAccount("unset@example.com", SystemUserRole::DomainAdmin, {"beta.example"});
  unset.CreatedAt = catalogue::DateTime();
  // 85 lies between the operator's 80 and the domain administrator's 90 and is no known role.
  // SaveAccount refuses it as "Invalid role.", so the record has to be written with Store.
  unset.Role = static_cast<SystemUserRole>(85);
  Store(unset);
  SystemUser dated = AddAccount("dated@example.com", SystemUserRole::DomainAdmin, {"beta.example"});
  // The 59 seconds show that the listed time is cut to the minute, not rounded: 14:05:59 is listed
  // as 14:05.
  dated.CreatedAt = catalogue::DateTime(2026, 3, 9, 14, 5, 59);
  Store(dated);
  test_support::SysLogCapture log;

  WebApiResult result = Admin(&ApiAccounts::GetAccounts, "page=1");

  ASSERT_EQ(result.code, 200);
  EXPECT_EQ(result.msg, "success");
  json rows = Data(result)["accounts"];
  ASSERT_EQ(rows.size(), 4u);
  // The rows come in the order the accounts were added: administrator, operator, unset, dated. The
  // indexes below rely on that.
  EXPECT_EQ(rows[0]["Email"], kAdmin);
  EXPECT_EQ(rows[0]["RoleName"], "System Administrator");
  EXPECT_EQ(rows[1]["RoleName"], "Domain Operator");
  EXPECT_EQ(rows[2]["RoleName"], "System Administrator") << "any other value";
  EXPECT_EQ(rows[2]["CreatedAt"], "-");
  EXPECT_EQ(rows[3]["RoleName"], "Domain Administrator");
  EXPECT_EQ(rows[3]["CreatedAt"], "03/09/2026 14:05");
  EXPECT_EQ(rows[3]["IsActived"], true);
  // Searches the whole answer text, so a password field in any row or nested object would be
  // found.
  EXPECT_EQ(result.SerializedData->find("Password"), std::string::npos);
  EXPECT_NE(log.Text().find("info|API | Accounts | GetAccounts | Get system accounts (1)"),
            std::string::npos)
      << log.Text();
}

TEST_F(ApiAccountsAdminTest, GetAccountShowsNoSecret) {
  test_support::SysLogCapture log;
  // The address is found whatever its case, and the answer shows it as it is stored.
  WebApiResult found = Admin(&ApiAccounts::GetAccount, "email=OPERATOR@example.com");
  ASSERT_EQ(found.code, 200);
  json data = Data(found);
  EXPECT_EQ(data["Email"], kOperator);
  EXPECT_EQ(data["Role"], 80);
  EXPECT_EQ(data["Domains"], json::array({"beta.example"}));
  EXPECT_FALSE(data.contains("Salt"));
  EXPECT_FALSE(data.contains("Password"));
  // Looks for the salt's value as well, in case it were sent under another field name.
  EXPECT_EQ(found.SerializedData->find(kSalt), std::string::npos);

  // The refusal for an unknown account repeats the posted address, and the same message goes into
  // the log. A form without the field, further down, gets a message of its own.
  WebApiResult missing = Admin(&ApiAccounts::GetAccount, "email=nobody@example.com");
  EXPECT_EQ(missing.code, 500);
  EXPECT_EQ(missing.msg, "Couldn't find the Account nobody@example.com");
  EXPECT_NE(log.Text().find("info|API | Accounts | GetAccount | Get system account for "
                            "editing(nobody@example.com): Couldn't find the Account "),
            std::string::npos)
      << log.Text();

  WebApiResult none = Admin(&ApiAccounts::GetAccount, "");
  EXPECT_EQ(none.code, 500);
  EXPECT_EQ(none.msg, "Parameter email is missing");
}

TEST_F(ApiAccountsAdminTest, SaveAccountRefusals) {
  struct Case {
    std::string form;
    std::string msg;
  };
  // Several forms break more than one rule, so the messages also fix the order of the checks.
  // Without a UID a password is required, and "short1" fails with only 6 characters. A missing
  // name is reported although the role is missing too. "+;+," decodes to blanks between
  // separators, which leaves no domain name. The form with UID 999 has no password either, yet the
  // answer is about the UID, because an edit may leave the password out.
  const std::vector<Case> cases = {
      {"Uname=New&Email=new@example.com&Role=99", kPasswordRuleText},
      {"Uname=New&Email=new@example.com&Role=99&Password=short1", kPasswordRuleText},
      {"Email=new@example.com&Password=Better456", "Account name is required."},
      {"Uname=&Email=new@example.com&Password=Better456", "Account name is required."},
      {"Uname=New&Password=Better456", "Invalid email address."},
      {"Uname=New&Email=@example.com&Password=Better456", "Invalid email address."},
      {"Uname=New&Email=new.example.com&Password=Better456", "Invalid email address."},
      {"Uname=New&Email=new@example.com&Role=85&Password=Better456", "Invalid role."},
      {"Uname=New&Email=new@example.com&Role=abc&Password=Better456", "Invalid role."},
      {"Uname=New&Email=new@example.com&Role=80&Password=Better456",
       "Please specify at least one domain for this user."},
      {"Uname=New&Email=new@example.com&Role=80&Domains=+;+,&Password=Better456",
       "Please specify at least one domain for this user."},
      {"UID=999&Uname=New&Email=new@example.com", "Invalid parameters"},
  };
  test_support::SysLogCapture log;
  for (const Case& c : cases) {
    WebApiResult result = Admin(&ApiAccounts::SaveAccount, c.form);
    EXPECT_EQ(result.code, 500) << c.form;
    EXPECT_EQ(result.msg, c.msg) << c.form;
  }
  // None of the refused forms may have left a record behind.
  EXPECT_FALSE(Stored("new@example.com"));
  EXPECT_NE(log.Text().find("info|API | Accounts | SaveAccount | Save system account(999 / "
                            "new@example.com): Invalid parameters"),
            std::string::npos)
      << log.Text();
}

TEST_F(ApiAccountsAdminTest, SaveAccountCollectsTheDomainNames) {
  struct Case {
    std::string email;
    std::string domains;
    std::vector<catalogue::OptionalText> stored;
  };
  // Names are split at ';' and ',', trimmed, and blanks are dropped. In the first case
  // "alpha;beta" and a second field "ALPHA" give two names, since a repeat in another case is not
  // added. In the second, "Domains[]" is used and the plain "Domains" is ignored. In the third,
  // indexed fields are gathered whichever case their name has.
  const std::vector<Case> cases = {
      {"two@example.com", "&Domains=alpha%3Bbeta&Domains=ALPHA", {"alpha", "beta"}},
      {"list@example.com",
       "&Domains[]=+x.example+,y.example&Domains=ignored",
       {"x.example", "y.example"}},
      {"indexed@example.com", "&domains[0]=+one+&Domains[1]=two&domains[2]=+", {"one", "two"}},
  };
  for (const Case& c : cases) {
    // A stored account saved without a password: no derivation needed.
    const SystemUser stored = AddAccount(c.email, SystemUserRole::DomainAdmin, {"old.example"});
    WebApiResult result =
        Admin(&ApiAccounts::SaveAccount, "UID=" + std::to_string(stored.UID) +
                                             "&Uname=N&Email=" + c.email + "&Role=80" + c.domains);
    ASSERT_EQ(result.code, 200) << c.domains << " " << result.msg.value_or("");
    // The account started with "old.example", so the comparison also shows that the posted list
    // replaces the stored one and is not merged into it.
    EXPECT_EQ(Stored(c.email)->Domains, catalogue::TextList(c.stored)) << c.domains;
  }
}

TEST_F(ApiAccountsAdminTest, ANewAccountGetsAFreshSaltAndACurrentHash) {
  // The form leaves out IsActived and a comment and posts a domain next to role 99, so the checks
  // below cover both the defaults and what is dropped.
  WebApiResult result = Admin(&ApiAccounts::SaveAccount,
                              "Uname=New&Email=new@example.com&Password=Better456&Role=99&"
                              "Domains=alpha.example");
  ASSERT_EQ(result.code, 200) << result.msg.value_or("");
  EXPECT_EQ(result.msg, "success");
  std::optional<SystemUser> stored = Stored("new@example.com");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->Salt->size(), 32u);
  EXPECT_NE(stored->Salt, kSalt);
  // The prefix shows 600000 rounds, whereas the seeded hashes are made with 1000.
  EXPECT_TRUE(stored->Password->starts_with("pbkdf2-sha256$600000$"));
  EXPECT_EQ(stored->Role, SystemUserRole::SystemAdmin);
  EXPECT_EQ(stored->Domains, catalogue::TextList(std::vector<catalogue::OptionalText>{}))
      << "a system administrator keeps no list";
  EXPECT_TRUE(stored->IsActived);
  EXPECT_EQ(stored->Comment, "User");

  // The address differs from the stored one only in case and still counts as taken. The password
  // is a valid one, so the refusal cannot come from the password rule.
  WebApiResult taken =
      Admin(&ApiAccounts::SaveAccount, "Uname=Again&Email=NEW@example.com&Password=Better456");
  EXPECT_EQ(taken.code, 500);
  EXPECT_TRUE(taken.msg->starts_with("Account(")) << *taken.msg;
  EXPECT_NE(taken.msg->find("already exists."), std::string::npos) << *taken.msg;
}

TEST_F(ApiAccountsAdminTest, TheFirstAccountKeepsItsRoleAndActiveFlag) {
  const std::string hash = Stored(kAdmin)->Password.value_or("");
  // UID 1 is the administrator, the first account SetUp adds. The form asks for a lower role, an
  // inactive account and a domain; only the new name is taken over.
  WebApiResult result = Admin(&ApiAccounts::SaveAccount,
                              "UID=1&Uname=Boss&Email=admin@example.com&Role=80&IsActived=false&"
                              "Domains=beta.example");
  ASSERT_EQ(result.code, 200) << result.msg.value_or("");
  SystemUser stored = *Stored(kAdmin);
  EXPECT_EQ(stored.Uname, "Boss");
  EXPECT_EQ(stored.Role, SystemUserRole::SystemAdmin);
  EXPECT_TRUE(stored.IsActived);
  EXPECT_EQ(stored.Domains, catalogue::TextList(std::vector<catalogue::OptionalText>{}));
  EXPECT_EQ(stored.Password, hash) << "saved without a password, the hash stays";
  EXPECT_EQ(stored.Salt, kSalt);
}

TEST_F(ApiAccountsAdminTest, SavingOrDeletingAnAccountEndsItsSessions) {
  Browser first, second;
  SignIn(first, kOperator, "beta.example");
  const SystemUser op = *Stored(kOperator);
  // A session holds its own copy of the account from the sign-in, so the change from role 80 to 90
  // would not reach a session already open. Ending it makes the operator sign in again with the
  // new role.
  WebApiResult saved =
      Admin(&ApiAccounts::SaveAccount,
            "UID=" + std::to_string(op.UID) +
                "&Uname=Op&Email=operator@example.com&Role=90&Domains=beta.example");
  ASSERT_EQ(saved.code, 200) << saved.msg.value_or("");
  EXPECT_FALSE(SessionOf(first));
  // Only sessions of the saved account end; the administrator who made the change stays signed in.
  EXPECT_TRUE(SessionOf(admin_));
  EXPECT_EQ(Stored(kOperator)->Role, SystemUserRole::DomainAdmin);

  // The save ended the first session, so the deletion needs a new one to end.
  SignIn(second, kOperator, "beta.example");
  test_support::SysLogCapture log;
  // The account is matched ignoring case, while the log line keeps the address as it was posted.
  WebApiResult deleted = Admin(&ApiAccounts::DelAccount, "email=Operator@example.com");
  EXPECT_EQ(deleted.code, 200);
  EXPECT_EQ(deleted.msg, "success");
  EXPECT_FALSE(SessionOf(second));
  EXPECT_TRUE(SessionOf(admin_));
  EXPECT_FALSE(Stored(kOperator));
  EXPECT_NE(log.Text().find("info|API | Accounts | DelAccount | Delete system "
                            "account(Operator@example.com): success"),
            std::string::npos)
      << log.Text();
}

// The catalogue finds accounts by address, so an edit that posts another address is refused:
// it must neither give the address of one account to another nor end the other's sessions.
TEST_F(ApiAccountsAdminTest, AnEditThatChangesTheAddressChangesNothing) {
  AddAccount("other@example.com", SystemUserRole::DomainAdmin, {"beta.example"});
  const SystemUser op = *Stored(kOperator);
  Browser other;
  SignIn(other, "other@example.com", "beta.example");
  // Tries another account's address, the same address in capitals, and one that nobody has. Even
  // the free address is refused, so an edit cannot move an account at all.
  for (const std::string address : {"other@example.com", "OTHER@example.com", "new@example.com"}) {
    WebApiResult saved = Admin(&ApiAccounts::SaveAccount, "UID=" + std::to_string(op.UID) +
                                                              "&Uname=Renamed&Email=" + address +
                                                              "&Role=80&Domains=beta.example");
    EXPECT_EQ(saved.code, 500) << address;
  }
  // The record under the operator's address must keep its UID and its name, which shows that no
  // other part of the refused form was stored either.
  EXPECT_EQ(Stored(kOperator)->UID, op.UID);
  EXPECT_EQ(Stored(kOperator)->Uname, op.Uname);
  EXPECT_NE(Stored("other@example.com")->UID, op.UID);
  EXPECT_FALSE(Stored("new@example.com"));
  EXPECT_TRUE(SessionOf(other));
}

TEST_F(ApiAccountsAdminTest, DelAccountRefusals) {
  AddAccount("second@example.com", SystemUserRole::SystemAdmin);
  Browser second;
  SignIn(second, "second@example.com", "alpha.example", {"alpha.example"});
  struct Case {
    std::string form;
    std::string msg;
  };
  // The last case posts the signed-in account's address in another case: it is still recognised,
  // and the message repeats the posted spelling.
  const std::vector<Case> cases = {
      {"", "Parameter email is missing"},
      {"email=nobody@example.com", "Account not found"},
      {"email=admin@example.com", "System administrator cannot be deleted."},
      {"email=SECOND@Example.com", "The account (SECOND@Example.com) is currently logged in."},
  };
  for (const Case& c : cases) {
    WebApiResult result = As(second, &ApiAccounts::DelAccount, c.form);
    EXPECT_EQ(result.code, 500) << c.form;
    EXPECT_EQ(result.msg, c.msg) << c.form;
  }
  EXPECT_TRUE(Stored("second@example.com"));
  EXPECT_TRUE(Stored(kAdmin));
}

TEST_F(ApiAccountsAdminTest, SwitchDomainTakesTheFirstFieldInLowerCase) {
  struct Case {
    std::vector<std::string> held;
    std::string form;
    int code;
    std::string msg;
  };
  // The first field's value counts whatever the field is called, so "whatever=BETA" wins over
  // "d=alpha". It is lowered and then compared exactly with the names held, so an account that
  // holds "Beta" is not matched by "beta". A field without a name counts as no parameter.
  const std::vector<Case> cases = {
      {{"alpha", "beta"}, "d=Beta", 200, "success"},
      {{"alpha", "Beta"}, "d=Beta", 404, "Domain doesn't exist."},
      {{"alpha", "beta"}, "whatever=BETA&d=alpha", 200, "success"},
      {{"alpha", "beta"}, "", 404, "Domain parameter missing."},
      {{"alpha", "beta"}, "=beta", 404, "Domain parameter missing."},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string email = "switch" + std::to_string(++n) + "@example.com";
    AddAccount(email, SystemUserRole::DomainOperator, c.held);
    Browser browser;
    SignIn(browser, email, "alpha");
    WebApiResult result = As(browser, &ApiAccounts::SwitchDomain, c.form);
    EXPECT_EQ(result.code, c.code) << c.form;
    EXPECT_EQ(result.msg, c.msg) << c.form;
    std::optional<std::any> current = SessionOf(browser)->Get(host::RuvGlobals::SS_CurrentDomain);
    // The current domain moves only on success; each refusal leaves "alpha" in place.
    EXPECT_EQ(std::any_cast<std::string>(*current), c.code == 200 ? "beta" : "alpha") << c.form;
    if (c.code == 200) {
      // CheckLogin returns a refusal or nothing, and nothing is turned into "passed". The next
      // request must still pass the level 80 check with the new domain.
      WebApiResult next = Call(browser, [](ApiAccounts& api) {
        return api.CheckLogin(80).value_or(WebApiResult(200, "passed"));
      });
      EXPECT_EQ(next.msg, "passed") << c.form;
    }
  }
  // Called directly, without the route's sign-in check, the operation finds no domains for a
  // browser without a session and refuses the name.
  Browser nobody;
  EXPECT_EQ(As(nobody, &ApiAccounts::SwitchDomain, "d=beta").msg, "Domain doesn't exist.");
}

}  // namespace
}  // namespace web::accounts_test
