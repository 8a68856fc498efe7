/*
 * Signs console users in and out, changes and recovers their passwords, and lists, edits and
 * deletes accounts. Operations that need stored accounts open the catalogue named by the loaded
 * settings and close it before they answer success. Password work first takes a place in the
 * derivation pool, and sign-in and password change also pass the throttle. The lower-cased e-mail
 * address ties things together: it is the throttle's account key and the owner name under which
 * sessions are registered and later ended. A recovery request and the reset that follows share
 * only the entry in `reset_keys`.
 */
#include "web/api/api_accounts.h"

#include <openssl/rand.h>

#include <algorithm>
#include <any>
#include <charconv>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "catalogue/catalogue_time.h"
#include "catalogue/db_domains.h"
#include "catalogue/db_sys_admin.h"
#include "globals/ruv_globals_catalogue.h"
#include "host/ascii_text.h"
#include "host/logging.h"
#include "host/ruv_globals.h"
#include "host/ruv_utilities.h"
#include "jobs/password_recovery_request.h"
#include "web/api/client_key.h"
#include "web/api/recovery_urls.h"
#include "web/crypto/crypto_string.h"
#include "web/crypto/password_hash.h"
#include "web/http/log_text.h"
#include "web/payload/console_payloads.h"
#include "web/payload/page_data.h"

namespace web {
namespace {

using catalogue::SystemUser;
using catalogue::SystemUserRole;

// Session flag that makes Login ask for a captcha. It is set by every 403 answer of Login, the
// throttle's wait included.
constexpr const char* kShowCaptchaEntry = "showCaptcha";
// RetrievePassword stores and ResetPassword looks up under this prefix, so both must build the
// entry name in the same way.
constexpr const char* kResetKeyPrefix = "RESETPWD_";
constexpr const char* kAccountPasswordRule =
    "Passwords must be at least 8 characters in length and contain at least one letter and one "
    "number";
// One text for an unknown account, an inactive one and a wrong password, so the answer does not
// tell which it was.
constexpr const char* kInvalidCredentials = "Invalid email or password";
constexpr const char* kRecoveryAnswer = "If the account exists, a reset link has been sent.";
constexpr int32_t kAccountsPerPage = 15;

// A decimal integer, blanks around it allowed; none for anything else or out of range.
std::optional<int32_t> ParseFormInt(const std::string& text) {
  std::string trimmed = host::TrimAny(text, host::kWhitespace);
  const char* first = trimmed.data();
  const char* last = first + trimmed.size();
  // std::from_chars takes a minus sign but no plus sign, so "+5" would fail without this step.
  if (first != last && *first == '+')
    ++first;
  int32_t value = 0;
  auto [end, error] = std::from_chars(first, last, value);
  // The whole text must be used up: "12a" stops before `last`, "2147483648" reports out of range,
  // and "" or "+" leave nothing to read.
  if (first == last || error != std::errc() || end != last)
    return std::nullopt;
  return value;
}

// Where the accounts catalogue lies and the password that opens it.
struct AccountsCatalogueLocation {
  std::string root;
  std::string password;
};

AccountsCatalogueLocation AccountsCatalogue() {
  // The local shared pointers keep the options alive while they are read, even if the global one
  // is replaced meanwhile. The strings are returned as copies. Unloaded settings throw, which the
  // administration operations answer with 500 and Login with 403.
  std::shared_ptr<host::OptionHelper> options = host::RuvGlobals::Options;
  std::shared_ptr<host::StorageOptions> storage = options ? options->StorageOption() : nullptr;
  if (!storage)
    throw std::runtime_error("The settings are not loaded.");
  return {storage->IndexDBPath, storage->EncryptPassword};
}

// Unlike AccountsCatalogue() this does not throw: without loaded settings the address is empty,
// and RetrievePassword leaves it to ResetLinkBase to judge.
std::string ConfiguredConsoleUrl() {
  std::shared_ptr<host::OptionHelper> options = host::RuvGlobals::Options;
  std::shared_ptr<host::AppConfigs> settings = options ? options->AppOption() : nullptr;
  return settings ? settings->ConsoleUrl.value_or("") : std::string();
}

// SaveAccount casts whatever number was posted to the enum, so the result may be no role at all.
// This check keeps such a value out of the catalogue.
bool IsAccountRole(int32_t role) {
  return role == static_cast<int32_t>(SystemUserRole::DomainOperator) ||
         role == static_cast<int32_t>(SystemUserRole::DomainAdmin) ||
         role == static_cast<int32_t>(SystemUserRole::SystemAdmin);
}

std::string AccountRoleName(SystemUserRole role) {
  switch (role) {
    case SystemUserRole::DomainOperator:
      return "Domain Operator";
    case SystemUserRole::DomainAdmin:
      return "Domain Administrator";
    default:
      return "System Administrator";
  }
}

// The invariant culture's short date and short time: the machine's locale never shows.
std::string AccountCreatedAtText(const catalogue::DateTime& created) {
  // The minimum date stands for no date. Any other is written month first: 5 March 2024, 9:07
  // gives "03/05/2024 09:07".
  if (created.IsMinValue())
    return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%02d/%02d/%04d %02d:%02d", created.Month(), created.Day(),
                created.Year(), created.Hour(), created.Minute());
  return text;
}

// The comparison is exact, case included, so callers must pass the name in the spelling of the
// list. A null list or a null entry matches nothing.
bool ListsDomain(const catalogue::TextList& list, const std::string& name) {
  return list && std::any_of(list->begin(), list->end(),
                             [&](const catalogue::OptionalText& item) { return item == name; });
}

// 32 bytes of the secure random generator as 64 upper-case hexadecimal digits.
std::string NewResetKey() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1)
    throw std::runtime_error("The secure random generator failed.");
  static const char kHex[] = "0123456789ABCDEF";
  std::string key;
  for (unsigned char b : bytes) {
    // The high four bits come first: byte 0xA7 becomes "A7".
    key += kHex[b >> 4];
    key += kHex[b & 15];
  }
  return key;
}

// The domain names of a saved account: "Domains[]" or else "Domains", each value split at ","
// and ";"; or else every field named "domains[…]", in form order. Trimmed, blanks dropped,
// repeats (ignoring case) dropped after their first occurrence.
std::vector<catalogue::OptionalText> PostedDomains(const FormData& form) {
  std::vector<std::string> names;
  const char* list_field = form.Has("Domains[]") ? "Domains[]"
                           : form.Has("Domains") ? "Domains"
                                                 : nullptr;
  if (list_field) {
    for (const std::string& value : form.Values(list_field)) {
      size_t start = 0;
      // `<=` allows a last pass at the very end of the text: "a;b," gives "a", "b" and "". Empty
      // pieces are dropped further down. Each pass moves `start` beyond the separator, so the loop
      // ends.
      while (start <= value.size()) {
        size_t end = value.find_first_of(",;", start);
        if (end == std::string::npos)
          end = value.size();
        names.push_back(value.substr(start, end - start));
        start = end + 1;
      }
    }
  } else {
    // Values of these indexed fields are taken whole: a comma inside one does not split it.
    for (const FormData::Field& field : form.Fields()) {
      if (host::LowerAscii(field.name).rfind("domains[", 0) == 0)
        names.insert(names.end(), field.values.begin(), field.values.end());
    }
  }
  std::vector<catalogue::OptionalText> domains;
  std::vector<std::string> seen;
  for (const std::string& name : names) {
    std::string trimmed = host::TrimAny(name, host::kWhitespace);
    // The lower-cased key serves only to find repeats; the list keeps the spelling posted first,
    // so "A.com, a.com" gives just "A.com".
    std::string key = host::LowerAscii(trimmed);
    if (trimmed.empty() || std::find(seen.begin(), seen.end(), key) != seen.end())
      continue;
    seen.push_back(key);
    domains.push_back(trimmed);
  }
  return domains;
}

// Copies the fields the edit form shows. The password hash and the salt are left out, so they do
// not reach the browser.
AccountDetailPayload AccountDetail(const SystemUser& user) {
  AccountDetailPayload detail;
  detail.UID = user.UID;
  detail.Uname = user.Uname;
  detail.Email = user.Email;
  detail.CompanyName = user.CompanyName;
  detail.Role = static_cast<int32_t>(user.Role);
  detail.Comment = user.Comment;
  detail.Domains = user.Domains;
  detail.CreatedAt = catalogue::ToHostDateTime(user.CreatedAt);
  detail.IsActived = user.IsActived;
  return detail;
}

std::shared_ptr<spdlog::logger> AccountsLog() {
  return host::GetLogger("SysLogger");
}

// The text may carry posted values such as an e-mail address, so it goes through LogText before it
// is written.
void LogAccountsAudit(const char* operation, const std::string& text) {
  AccountsLog()->info("API | Accounts | {} | {}", operation, LogText(text));
}

// For the catch blocks of the administration operations. The exception's message goes to the error
// log and into the 500 answer; the fuller error text goes to the trace level only.
WebApiResult UnexpectedAccountsError(const char* operation, const std::string& argument,
                                     const std::exception& error) {
  AccountsLog()->error("API | Accounts | {}({}) | {} ", operation, LogText(argument),
                       LogText(error.what()));
  AccountsLog()->trace("{}", LogText(host::ErrorText(error)));
  return WebApiResult(500, error.what());
}

}  // namespace

ApiAccounts::ApiAccounts(RequestContext* context, AccountServices services)
    : ApiBase(context), services_(services) {}

// Ends the sessions registered for the account but spares the one making the request. The address
// is lower-cased because SignIn registers the owner that way. Without a current session the id
// passed is empty.
void ApiAccounts::EndOtherSessions(const std::string& email) {
  const std::shared_ptr<Session>& current = context_->CurrentSession();
  context_->Sessions().EndSessionsOf(host::LowerAscii(email),
                                     current ? current->Id() : std::string());
}

WebApiResult ApiAccounts::Login(const FormData& form) {
  // Taken first: a refusal for a full queue makes no session and spends no captcha.
  std::optional<DerivationPool::Place> place = services_.derivations->Enter();
  if (!place)
    return WebApiResult(503, DerivationPool::kBusyMessage);
  context_->EnsureSession();
  const std::string email = form.Text("email");
  const std::string password = form.Text("password");
  const std::string account = host::LowerAscii(email);
  const std::string address = ClientKey(context_->RemoteAddress());
  SignInThrottle& throttle = *services_.throttle;

  // Checked before the attempt is registered: a request told to wait spends no captcha and records
  // no new failure, but the next one will need a captcha.
  if (int64_t wait = throttle.SecondsToWait(account, address); wait > 0) {
    SetSession(kShowCaptchaEntry, true);
    return WebApiResult(403, SignInThrottle::WaitMessage(wait));
  }
  // Under way until this function returns: concurrent guesses see one another.
  const SignInThrottle::Attempt attempt(throttle, account, address);
  // 200 means "not refused so far". Each later step runs only while it holds, so the first refusal
  // is the one answered and recorded.
  WebApiResult result(200, "");
  if (GetSessionVal<bool>(kShowCaptchaEntry) || attempt.NeedsCaptcha()) {
    // A form without the field leaves the drawn code in the session, so the user can still type it
    // in.
    if (!form.Has("captcha")) {
      result = WebApiResult(403, "Please specify the CAPTCHA code.");
    } else {
      // The code is spent by the attempt that reads it, right or wrong.
      const std::shared_ptr<Session>& session = context_->CurrentSession();
      std::optional<std::any> drawn = session->Get(host::RuvGlobals::SS_CaptchaCode);
      session->Erase(host::RuvGlobals::SS_CaptchaCode);
      // The pointer form of any_cast gives null for another type instead of throwing. A missing or
      // empty code is refused outright; otherwise an empty posted captcha would equal an empty
      // stored one.
      const std::string* code = drawn ? std::any_cast<std::string>(&*drawn) : nullptr;
      if (!code || code->empty() ||
          !CryptoString::ConstantTimeEquals(host::LowerAscii(form.Text("captcha")),
                                            host::LowerAscii(*code)))
        result = WebApiResult(403, "Incorrect CAPTCHA code");
    }
  }
  if (result.code == 200 && (email.empty() || password.empty()))
    result = WebApiResult(403, "Please specify the login email and password.");
  bool wrong_credentials = false;
  if (result.code == 200) {
    try {
      result = SignIn(email, password, *place);
      // Only a 403 returned by SignIn sets this. An exception, say from a catalogue that does not
      // open, also becomes 403 but leaves it false.
      wrong_credentials = result.code == 403;
    } catch (const std::exception& e) {
      result = WebApiResult(403, e.what());
    }
  }
  if (result.code == 403) {
    SetSession(kShowCaptchaEntry, true);
    // A wrong password counts against both the account and the address. A captcha mistake, an
    // empty field or an internal error counts against the address alone, so it cannot lock the
    // account's owner out.
    throttle.RecordFailure(wrong_credentials ? account : std::string(), address);
  } else if (result.code == 200) {
    throttle.RecordSuccess(account);
  }
  return result;
}

// Login calls this after the throttle, the captcha and the empty-field check, and lends it the
// pool place it already holds. A 403 returned from here means wrong credentials; other trouble
// must be thrown, since Login treats the two differently.
WebApiResult ApiAccounts::SignIn(const std::string& email, const std::string& password,
                                 DerivationPool::Place& place) {
  AccountsCatalogueLocation location = AccountsCatalogue();
  catalogue::DBSysAdmin accounts(location.root, location.password);
  accounts.OpenDB();
  std::optional<SystemUser> user = accounts.UIGetSysUser(email);
  if (!user || !user->IsActived) {
    // Spends the work of one password check here too, so that an unknown or inactive account does
    // not answer noticeably faster than a wrong password.
    PasswordHash::BurnOneDerivation(password, place);
    return WebApiResult(403, kInvalidCredentials);
  }
  PasswordHash::Verdict verdict =
      PasswordHash::Verify(password, user->Password.value_or(""), user->Salt.value_or(""), place);
  if (!verdict.matches)
    return WebApiResult(403, kInvalidCredentials);
  // The catalogue's own spelling of the address is used from here on, whatever the user typed.
  const std::string stored_email = user->Email.value_or(email);
  // An outdated hash can be renewed only now, while the plain password is at hand and known to be
  // right. If saving fails it is only logged: the sign-in goes on and the old hash stays.
  if (verdict.needs_upgrade &&
      !accounts.UIUpdatePassword(stored_email, PasswordHash::Hash(password, place)))
    AccountsLog()->warn("API | Accounts | Login | The password hash of {} could not be renewed.",
                        LogText(stored_email));
  accounts.CloseDB();

  std::vector<catalogue::DomainInfo> domains = host::RuvGlobalsCatalogue::GetDomainList(false);
  SystemUser signed_in = *user;
  // The session needs no secret: password checks read the stored account.
  signed_in.Salt.reset();
  signed_in.Password.reset();
  std::optional<std::string> current;
  // A system administrator gets every domain of the catalogue, whatever the account itself lists,
  // and starts in the first. With no domain at all the exception turns into a refused sign-in.
  if (user->Role == SystemUserRole::SystemAdmin) {
    std::vector<catalogue::OptionalText> names;
    for (const catalogue::DomainInfo& domain : domains)
      names.push_back(host::LowerAscii(domain.Domain()));
    if (names.empty())
      throw std::runtime_error("No domain is set up yet.");
    current = *names.front();
    signed_in.Domains = std::move(names);
  } else {
    // The catalogue's order decides, not the account's: with a.com, b.com, c.com in the catalogue
    // and an account listing c.com and b.com, the user starts in b.com. If none matches, sign-in
    // still succeeds without a current domain.
    for (const catalogue::DomainInfo& domain : domains) {
      if (ListsDomain(user->Domains, domain.Domain())) {
        current = domain.Domain();
        break;
      }
    }
  }

  // A new session id at sign-in, so that an id known before it is worth nothing after it.
  context_->Sessions().SetOwner(context_->RenewSession(), host::LowerAscii(stored_email));
  // Written after RenewSession, so that the entries belong to the session under its new id.
  SetSession(host::RuvGlobals::SS_CurrentUser, signed_in);
  if (current)
    SetSession(host::RuvGlobals::SS_CurrentDomain, *current);
  // The same key is kept in the session and sent in the answer, so that from now on both sides
  // hold it.
  std::string key = CryptoString::GetRndSalt();
  SetSession(host::RuvGlobals::SS_EncryptionKey, key);
  return WebApiResult(200, "Success", EncryptionKeyPayload{key});
}

WebApiResult ApiAccounts::Logout() {
  ClearSession("");
  context_->RenewSession();
  WebApiResult result(200, "success");
  // The data of the answer is the page the client goes to next.
  result.set_data(std::string("/login.html?logout"));
  return result;
}

// The plain form checks come first, so a missing field or a weak new password costs neither a
// failed attempt nor a place in the pool. Refusals answer 401, except for a full pool, which
// answers 503.
WebApiResult ApiAccounts::ChangePassword(const FormData& form) {
  const std::string current_password = form.Text("orgpwd");
  const std::string new_password = form.Text("newpwd");
  if (current_password.empty())
    return WebApiResult(401, "Please enter your current password.");
  if (new_password.empty())
    return WebApiResult(401, "Please enter a new password.");
  if (!host::RuvUtilities::CheckPassword(new_password))
    return WebApiResult(401, kAccountPasswordRule);
  std::optional<SystemUser> user = CurrentUser();
  const std::string email = user ? user->Email.value_or("") : std::string();
  // A wrong current password counts as a failed sign-in of the account and the address, so
  // that a session left open is no way to guess the password freely.
  const std::string account = host::LowerAscii(email);
  const std::string address = ClientKey(context_->RemoteAddress());
  SignInThrottle& throttle = *services_.throttle;
  // Asked before a pool place is taken, so an account that has to wait does not keep others from
  // theirs.
  if (int64_t wait = throttle.SecondsToWait(account, address); wait > 0)
    return WebApiResult(401, SignInThrottle::WaitMessage(wait));
  std::optional<DerivationPool::Place> place = services_.derivations->Enter();
  if (!place)
    return WebApiResult(503, DerivationPool::kBusyMessage);
  const SignInThrottle::Attempt attempt(throttle, account, address);

  AccountsCatalogueLocation location = AccountsCatalogue();
  catalogue::DBSysAdmin accounts(location.root, location.password);
  accounts.OpenDB();
  // The stored account, not the session's copy: an earlier change of this session counts.
  std::optional<SystemUser> stored = email.empty() ? std::nullopt : accounts.UIGetSysUser(email);
  if (!stored)
    return WebApiResult(401, "Failed to change password.");
  if (!PasswordHash::Verify(current_password, stored->Password.value_or(""),
                            stored->Salt.value_or(""), *place)
           .matches) {
    throttle.RecordFailure(account, address);
    return WebApiResult(401, "Old password is incorrect.");
  }
  // Recorded as soon as the current password is proven, so a failure to save the new one does not
  // count as a bad guess.
  throttle.RecordSuccess(account);
  // The place taken above serves both derivations, the check of the old password and the hash of
  // the new one.
  if (!accounts.UIUpdatePassword(email, PasswordHash::Hash(new_password, *place)))
    return WebApiResult(401, "Failed to change password.");
  accounts.CloseDB();
  // Only after the new password is stored: the other sessions must sign in again, while the one
  // that made the change goes on.
  EndOtherSessions(email);
  return WebApiResult(200, "");
}

WebApiResult ApiAccounts::RetrievePassword(const FormData& form) {
  const std::string email = host::LowerAscii(host::TrimAny(form.Text("email"), host::kWhitespace));
  if (email.empty())
    return WebApiResult(500, "Please specify an Email address");
  // The link is built on the configured console address and not on anything in the request. Both
  // addresses are checked before the account is looked up, so this refusal says nothing about the
  // account.
  std::optional<std::string> link_base = ResetLinkBase(ConfiguredConsoleUrl());
  const std::string service = host::RuvGlobals::PasswordRecoveryUrl();
  if (!link_base || !IsRecoveryServiceUrl(service))
    return WebApiResult(500, "Password reset is not configured.");
  // From here on the answer is the same whether or not the account exists, and as quick: the
  // link goes out after the answer.
  const WebApiResult answer(200, kRecoveryAnswer);
  // Limited per client, and before the catalogue is opened. A client over the limit gets the usual
  // answer; only the log shows the difference.
  if (!services_.recovery_limit->TryAcquire(ClientKey(context_->RemoteAddress()))) {
    AccountsLog()->warn("API | Accounts | RetrievePassword | Too many requests | Remote={}",
                        LogText(context_->RemoteAddress()));
    return answer;
  }
  AccountsCatalogueLocation location = AccountsCatalogue();
  catalogue::DBSysAdmin accounts(location.root, location.password);
  accounts.OpenDB();
  std::optional<SystemUser> user = accounts.UIGetSysUser(email);
  accounts.CloseDB();
  if (!user)
    return answer;
  const std::string key = NewResetKey();
  // The entry maps the key to the address and expires after kResetKeySeconds. It is stored before
  // the mail is queued, so the link works as soon as it arrives.
  services_.reset_keys->SetEx(kResetKeyPrefix + key, std::make_shared<std::string>(email),
                              kResetKeySeconds);
  jobs::PasswordRecoveryRequest request;
  request.FullName = user->Uname.value_or("");
  request.Email = email;
  // The key consists of hexadecimal digits only, so it needs no escaping in the query.
  request.Url = *link_base + "/resetpassword.html?key=" + key;
  services_.poster->Enqueue(service, std::move(request));
  return answer;
}

WebApiResult ApiAccounts::ResetPassword(const FormData& form) {
  const std::string key = form.Text("key");
  const std::string password = form.Text("password");
  if (key.empty())
    return WebApiResult(500, "Invalid authorization key.");
  if (!host::RuvUtilities::CheckPassword(password))
    return WebApiResult(500, kAccountPasswordRule);
  // Taken before the key is spent, so that a refusal for a full queue leaves it usable.
  std::optional<DerivationPool::Place> place = services_.derivations->Enter();
  if (!place)
    return WebApiResult(503, DerivationPool::kBusyMessage);
  const std::string entry = kResetKeyPrefix + key;
  // Null for a key that was not issued or has expired. The account to change comes from this entry
  // and not from the form, so a key opens only the account it was made for.
  std::shared_ptr<std::string> email = services_.reset_keys->Get<std::string>(entry);
  if (!email || email->empty())
    return WebApiResult(500, "Invalid key.");
  // Whoever removes the entry owns the key: it works once, also between concurrent requests.
  if (!services_.reset_keys->Del(entry))
    return WebApiResult(500, "Invalid key.");

  AccountsCatalogueLocation location = AccountsCatalogue();
  catalogue::DBSysAdmin accounts(location.root, location.password);
  accounts.OpenDB();
  // The account may have been deleted since the link was sent.
  if (!accounts.UIGetSysUser(*email))
    return WebApiResult(500, "Account not found.");
  if (!accounts.UIUpdatePassword(*email, PasswordHash::Hash(password, *place)))
    return WebApiResult(500, "Failed to save password. Please try again.");
  accounts.CloseDB();
  EndOtherSessions(*email);
  return WebApiResult(200, "");
}

WebApiResult ApiAccounts::GetAccounts(const FormData& form) {
  std::optional<int32_t> requested = ParseFormInt(form.Text("page"));
  // Made outside the try block because the catch block reports the page number. The payload shares
  // this object, so what is filled in below shows up in the answer.
  auto page = std::make_shared<PageData>();
  // A missing, malformed, zero or negative page number means the first page.
  page->PageIndex = requested && *requested >= 1 ? *requested : 1;
  try {
    AccountsCatalogueLocation location = AccountsCatalogue();
    AccountsPayload payload;
    payload.page = page;
    {
      catalogue::DBSysAdmin accounts(location.root, location.password);
      accounts.OpenDB();
      // Pages of one account each count the accounts: the catalogue counts only once.
      accounts.RowsPerPage = 1;
      const int32_t counted = accounts.UIGetPages();  // 1 for none, 0 on failure
      // Must be set back before the accounts are read, or the listing would return one account per
      // page.
      accounts.RowsPerPage = kAccountsPerPage;
      page->PageCount =
          counted > 0 ? host::RuvUtilities::CalculateTotalPages(counted, kAccountsPerPage) : 0;
      // Runs once the index and the page count are set, and before the index selects the rows to
      // list.
      page->Refresh();
      // Creates the list even if no account follows, so that the payload holds an empty list and
      // not a missing one.
      payload.accounts.emplace();
      for (const SystemUser& user : accounts.UIGetAllSysUsers(page->PageIndex)) {
        payload.accounts->push_back(
            AccountListItem{user.UID, user.Uname, user.Email, AccountRoleName(user.Role),
                            AccountCreatedAtText(user.CreatedAt), user.IsActived});
      }
      accounts.CloseDB();
      // A page in range is empty only when there is no account at all.
      page->Total = payload.accounts->empty() ? 0 : counted;
    }
    catalogue::DBDomains domains(location.root, location.password);
    domains.OpenDB();
    payload.domains.emplace();
    for (const catalogue::DomainInfo& domain : domains.GetDomains())
      payload.domains->push_back(host::LowerAscii(domain.Domain()));
    domains.CloseDB();
    LogAccountsAudit("GetAccounts",
                     "Get system accounts (" + std::to_string(page->PageIndex) + ")");
    return WebApiResult(200, "success", payload);
  } catch (const std::exception& e) {
    return UnexpectedAccountsError("GetAccounts", std::to_string(page->PageIndex), e);
  }
}

WebApiResult ApiAccounts::GetAccount(const FormData& form) {
  const std::string email = form.Text("email");
  if (email.empty())
    return WebApiResult(500, "Parameter email is missing");
  try {
    AccountsCatalogueLocation location = AccountsCatalogue();
    catalogue::DBSysAdmin accounts(location.root, location.password);
    accounts.OpenDB();
    std::optional<SystemUser> user = accounts.UIGetSysUser(email);
    accounts.CloseDB();
    // An unknown address is an ordinary result and not an exception, so it reaches the audit log
    // like a success.
    WebApiResult result = user ? WebApiResult(200, "success", AccountDetail(*user))
                               : WebApiResult(500, "Couldn't find the Account " + email);
    LogAccountsAudit("GetAccount",
                     "Get system account for editing(" + email + "): " + result.msg.value_or(""));
    return result;
  } catch (const std::exception& e) {
    return UnexpectedAccountsError("GetAccount", email, e);
  }
}

// Creates or edits an account: a UID above 0 edits that one, while a missing, malformed or
// non-positive UID creates a new one. All checks run on a local copy, so a refused form leaves the
// catalogue as it was.
WebApiResult ApiAccounts::SaveAccount(const FormData& form) {
  const int32_t uid = ParseFormInt(form.Text("UID")).value_or(0);
  const std::string posted_email = form.Text("Email");
  try {
    AccountsCatalogueLocation location = AccountsCatalogue();
    catalogue::DBSysAdmin accounts(location.root, location.password);
    accounts.OpenDB();
    // Wrapped in a lambda so that each early return still reaches CloseDB and the audit line
    // below. An exception skips both and is logged by the catch block.
    WebApiResult result = [&]() -> WebApiResult {
      SystemUser account;
      if (uid > 0) {
        std::optional<SystemUser> stored = accounts.UIGetSysUser(uid);
        if (!stored)
          return WebApiResult(500, "Invalid parameters");
        // Starts from the stored record, so a field the form does not post keeps its value.
        // Domains are the exception: they are rebuilt on each save, and an edit of a
        // non-administrator without them is refused.
        account = *stored;
      }
      if (form.Has("Uname"))
        account.Uname = form.Text("Uname");
      if (form.Has("Email"))
        account.Email = posted_email;
      // The account with UID 1 keeps its role and its active flag whatever is posted. DelAccount
      // protects the same UID, so the console cannot lose its built-in administrator.
      if (account.UID != 1) {
        if (form.Has("Role"))
          account.Role = static_cast<SystemUserRole>(ParseFormInt(form.Text("Role")).value_or(0));
        if (form.Has("IsActived"))
          account.IsActived = form.Text("IsActived") == "true";
      }
      const std::string password = form.Text("Password");
      // No list is stored for a system administrator, because SignIn hands that role every domain.
      if (account.Role == SystemUserRole::SystemAdmin)
        account.Domains = std::vector<catalogue::OptionalText>();
      else
        account.Domains = PostedDomains(form);

      if (account.Uname.value_or("").empty())
        return WebApiResult(500, "Account name is required.");
      const std::string email = account.Email.value_or("");
      // The search starts at the second character, so "@a.com" is refused for want of a name
      // before the sign, while "a@b" passes.
      if (!account.Email || email.find('@', 1) == std::string::npos)
        return WebApiResult(500, "Invalid email address.");
      if (!IsAccountRole(static_cast<int32_t>(account.Role)))
        return WebApiResult(500, "Invalid role.");
      // A new account must have a password. On an edit an empty field means "unchanged", and the
      // stored hash and salt stay.
      const bool new_password = uid <= 0 || !password.empty();
      if (new_password && !host::RuvUtilities::CheckPassword(password))
        return WebApiResult(500, kAccountPasswordRule);
      if (account.Role != SystemUserRole::SystemAdmin && account.Domains->empty())
        return WebApiResult(500, "Please specify at least one domain for this user.");
      // Derived last: it is the costly step, and nothing above needs it.
      if (new_password) {
        // The place lives only as long as this block, so it is free again before the catalogue is
        // written.
        std::optional<DerivationPool::Place> place = services_.derivations->Enter();
        if (!place)
          return WebApiResult(503, DerivationPool::kBusyMessage);
        account.Salt = CryptoString::GetRndSalt();
        account.Password = PasswordHash::Hash(password, *place);
      }
      if (!accounts.InsertUpdateSysUser(account))
        return WebApiResult(500, accounts.LastErrorMsg());
      // A session holds its own copy of the account, so it must sign in again to see a new role or
      // domain list. The administrator's own session is spared.
      EndOtherSessions(email);
      return WebApiResult(200, "success");
    }();
    accounts.CloseDB();
    LogAccountsAudit("SaveAccount", "Save system account(" + std::to_string(uid) + " / " +
                                        posted_email + "): " + result.msg.value_or(""));
    return result;
  } catch (const std::exception& e) {
    return UnexpectedAccountsError("SaveAccount", std::to_string(uid) + " / " + posted_email, e);
  }
}

WebApiResult ApiAccounts::DelAccount(const FormData& form) {
  const std::string email = form.Text("email");
  if (email.empty())
    return WebApiResult(500, "Parameter email is missing");
  try {
    AccountsCatalogueLocation location = AccountsCatalogue();
    catalogue::DBSysAdmin accounts(location.root, location.password);
    accounts.OpenDB();
    std::optional<SystemUser> signed_in = CurrentUser();
    // A lambda for the same reason as in SaveAccount: refusals also pass CloseDB and the audit
    // line.
    WebApiResult result = [&]() -> WebApiResult {
      std::optional<SystemUser> user = accounts.UIGetSysUser(email);
      if (!user)
        return WebApiResult(500, "Account not found");
      if (user->UID == 1)
        return WebApiResult(500, "System administrator cannot be deleted.");
      // Compared without case, so another spelling of one's own address does not get round the
      // rule against deleting oneself.
      if (signed_in && host::LowerAscii(signed_in->Email.value_or("")) == host::LowerAscii(email))
        return WebApiResult(500, "The account (" + email + ") is currently logged in.");
      if (!accounts.UIDelSysUser(email))
        return WebApiResult(500, accounts.LastErrorMsg());
      // Done only once the account is gone; otherwise its open sessions would go on working with
      // their copy of it.
      EndOtherSessions(email);
      return WebApiResult(200, "success");
    }();
    accounts.CloseDB();
    LogAccountsAudit("DelAccount",
                     "Delete system account(" + email + "): " + result.msg.value_or(""));
    return result;
  } catch (const std::exception& e) {
    return UnexpectedAccountsError("DelAccount", email, e);
  }
}

// Takes the value of the first posted field, whatever its name, so `x=A.com` selects "a.com".
WebApiResult ApiAccounts::SwitchDomain(const FormData& form) {
  if (form.Fields().empty() || form.Fields().front().name.empty())
    return WebApiResult(404, "Domain parameter missing.");
  const std::string domain = host::LowerAscii(form.Text(form.Fields().front().name));
  std::optional<SystemUser> user = CurrentUser();
  // Checked against the domains in the session's copy of the account, which for a system
  // administrator SignIn filled with lower-cased names. The session changes only after this check.
  if (!user || !ListsDomain(user->Domains, domain))
    return WebApiResult(404, "Domain doesn't exist.");
  SetSession(host::RuvGlobals::SS_CurrentDomain, domain);
  return WebApiResult(200, "success");
}

}  // namespace web
