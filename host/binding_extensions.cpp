/*
 * Fills settings records from one section of a configuration view, overlaying what the section
 * holds on the values the record already has. Each Bind overload wraps the view and the section
 * name in a Binder and passes it to a function that pairs keys with members. The Binder looks up
 * "section:key", decides whether the key counts as given, and hands non-text values to the public
 * Parse functions. These report bad text through ConversionFailed, so the first bad value ends the
 * binding, and members visited before it keep their new values.
 */
#include "host/binding_extensions.h"

#include <strings.h>

#include <cctype>
#include <charconv>
#include <functional>

namespace host {
namespace {

// The casts to unsigned char matter: isspace is undefined for a negative char, which a non-ASCII
// byte is where char is signed.
std::string Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  return std::string(text);
}

// Callers pass the text as it was configured, not the trimmed copy, so the message quotes it
// exactly. Being [[noreturn]], it can end a function such as ParseBool that has no return on that
// path.
[[noreturn]] void ConversionFailed(std::string_view value, const std::string& path,
                                   const char* type) {
  throw ConfigurationException("Failed to convert configuration value '" + std::string(value) +
                               "' at '" + path + "' to type '" + type + "'.");
}

// Accepts blanks around, at most one sign, and decimal digits. " 12 " gives 12 and "+5" gives 5,
// while "", "5x" and "+-5" throw, as does a number outside Int, such as "2147483648" for int32_t.
template <typename Int>
Int ParseInteger(std::string_view text, const std::string& path, const char* type) {
  // digits is a view into trimmed, so trimmed has to stay alive and unchanged while digits is in
  // use.
  std::string trimmed = Trim(text);
  std::string_view digits = trimmed;
  // One sign at most: from_chars takes the "-" itself, so a "+" before it must not pass.
  if (digits.starts_with('+') && !digits.substr(1).starts_with('-'))
    digits.remove_prefix(1);
  Int value{};
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // from_chars stops at the first character it cannot use and still reports success, so the "x" of
  // "5x" is caught only by comparing end with the end of the text. Overflow arrives as an error
  // code.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    ConversionFailed(text, path, type);
  }
  return value;
}

// Visits one record's members: absent keys keep the member, empty values keep non-text members.
class Binder {
 public:
  // Keeps a reference to the view but its own copy of the section path, so the view must outlive
  // the Binder. The ones made here are temporaries that last for one bind call.
  Binder(const ConfigurationView& view, std::string section)
      : view_(view), section_(std::move(section)) {}

  std::string Path(const char* key) const { return section_ + ":" + key; }

  // An optional text tells null from absent: a key written without a value resets the member to
  // none, while an absent key leaves it alone. An empty string is stored like other text.
  void Text(const char* key, std::optional<std::string>& target) const {
    if (!view_.Exists(Path(key)) && !Present(key))
      return;
    target = view_.Value(Path(key));
  }
  // This member cannot hold null, so a key without a value stores "" rather than keeping the
  // default.
  void Text(const char* key, std::string& target) const {
    if (!Present(key))
      return;
    target = view_.Value(Path(key)).value_or("");
  }
  // store runs only after parse has returned, so a failed conversion leaves this member untouched.
  // Only a truly empty value is skipped; one made of blanks still reaches the parser, where
  // ParseBool and ParseInt reject it.
  template <typename Parse, typename Store>
  void Scalar(const char* key, Parse parse, Store store) const {
    auto value = view_.Value(Path(key));
    if (!value || value->empty())
      return;
    store(parse(*value, Path(key)));
  }
  void Bool(const char* key, bool& target) const {
    Scalar(key, BindingExtensions::ParseBool, [&](bool v) { target = v; });
  }
  void Int(const char* key, int32_t& target) const {
    Scalar(key, BindingExtensions::ParseInt, [&](int32_t v) { target = v; });
  }
  // Appends to the list instead of replacing it: a member holding {1, 2} and a section with the
  // single element 3 end as {1, 2, 3}. Without children the member stays as it was, none included.
  void Ints(const char* key, std::optional<std::vector<int32_t>>& target) const {
    if (!view_.HasChildren(Path(key)))
      return;
    if (!target)
      target.emplace();
    for (const std::string& child : view_.Children(Path(key))) {
      // The child's key is part of the path, so a conversion error names the element, for example
      // "Section:WorkDays:0".
      std::string path = Path(key) + ":" + child;
      auto value = view_.Value(path);
      // Empty elements are skipped. If they all are, a member that was none still ends as an empty
      // list, because it was created above.
      if (value && !value->empty())
        target->push_back(BindingExtensions::ParseInt(*value, path));
    }
  }
  // A nested record is bound only when its section has children.
  template <typename Record>
  void Nested(const char* key, std::optional<Record>& target,
              const std::function<void(const Binder&, Record&)>& bind) const {
    if (!view_.HasChildren(Path(key)))
      return;
    // An existing record is overlaid, not reset; only a missing one starts from its defaults.
    if (!target)
      target.emplace();
    bind(Binder(view_, Path(key)), *target);
  }
  const ConfigurationView& View() const { return view_; }

 private:
  bool Present(const char* key) const {
    // A key that is present without a value (null) still counts for texts.
    return view_.Exists(Path(key)) || KeyWritten(key);
  }
  // Second test for a key that Exists does not report: it compares the names of the section's
  // direct children, ignoring case.
  bool KeyWritten(const char* key) const {
    for (const auto& child : view_.Children(section_)) {
      if (strcasecmp(child.c_str(), key) == 0)
        return true;
    }
    return false;
  }
  const ConfigurationView& view_;
  std::string section_;
};

// Serves both a throttling section bound on its own and the one nested in AppConfigs, so a change
// of key here affects both.
void BindThrottling(const Binder& b, ThrottlingSettings& t) {
  b.Bool("WorkHoursEnabled", t.WorkHoursEnabled);
  b.Scalar("WorkHoursMbps", BindingExtensions::ParseDecimal,
           [&](ExactDecimal v) { t.WorkHoursMbps = v; });
  b.Bool("NonWorkHoursEnabled", t.NonWorkHoursEnabled);
  b.Scalar("NonWorkHoursMbps", BindingExtensions::ParseDecimal,
           [&](ExactDecimal v) { t.NonWorkHoursMbps = v; });
  b.Ints("WorkDays", t.WorkDays);
  b.Int("WorkStartMinutes", t.WorkStartMinutes);
  b.Int("WorkEndMinutes", t.WorkEndMinutes);
}

void BindAppConfigs(const Binder& b, AppConfigs& s) {
  b.Bool("IsInit", s.IsInit);
  b.Bool("AllowRemote", s.AllowRemote);
  b.Int("Port", s.Port);
  b.Bool("SSL", s.SSL);
  b.Text("CertFile", s.CertFile);
  b.Text("CertPwd", s.CertPwd);
  b.Int("MaxRequestsPerSecond", s.MaxRequestsPerSecond);
  b.Int("PageSize", s.PageSize);
  b.Text("Proxy", s.Proxy);
  // Members with a setter use Scalar with a store callback; Int would write through a reference
  // and bypass the setter.
  b.Scalar("NetworkTimeout", BindingExtensions::ParseInt,
           [&](int32_t v) { s.SetNetworkTimeout(v); });
  b.Scalar("BackupInterval", BindingExtensions::ParseInt,
           [&](int32_t v) { s.SetBackupInterval(v); });
  b.Int("BackupThreads", s.BackupThreads);
  b.Bool("IsBackupAcknowledgeAbuse", s.IsBackupAcknowledgeAbuse);
  // Nested takes an optional, but this member is a shared_ptr, so the same steps are written out.
  // An existing object is changed in place, and whoever shares the pointer sees the new values.
  if (b.View().HasChildren(b.Path("Throttling"))) {
    if (!s.Throttling)
      s.Throttling = std::make_shared<ThrottlingSettings>();
    BindThrottling(Binder(b.View(), b.Path("Throttling")), *s.Throttling);
  }
  b.Bool("LimitSpeed", s.LimitSpeed);
  b.Bool("LimitSpeedRate", s.LimitSpeedRate);
  b.Bool("LimitSpeedWorkTimeRate", s.LimitSpeedWorkTimeRate);
  b.Ints("LimitSpeedWordTimeRange", s.LimitSpeedWordTimeRange);
  b.Ints("LimitSpeedInDays", s.LimitSpeedInDays);
  b.Text("EmailDeliveryMethod", s.EmailDeliveryMethod);
  b.Text("EmailTo", s.EmailTo);
  b.Int("EmailLevel", s.EmailLevel);
  b.Bool("SmtpSSLEnabled", s.SmtpSSLEnabled);
  b.Text("SmtpHost", s.SmtpHost);
  b.Int("SmtpPort", s.SmtpPort);
  b.Text("SmtpUsername", s.SmtpUsername);
  b.Text("SmtpPassword", s.SmtpPassword);
  b.Text("ServiceBaseUrl", s.ServiceBaseUrl);
  b.Text("ConsoleUrl", s.ConsoleUrl);
}

// The provider sections do not depend on Method: each one that has children is bound, whichever
// method is chosen.
void BindStorage(const Binder& b, StorageOptions& s) {
  b.Text("IndexDBPath", s.IndexDBPath);
  b.Scalar("Method", BindingExtensions::ParseEnum, [&](StorageMethod v) { s.Method = v; });
  b.Scalar("MaxStorageSize", BindingExtensions::ParseInt,
           [&](int32_t v) { s.SetMaxStorageSize(v); });
  b.Bool("IsAutoRestoreDBFromStore", s.IsAutoRestoreDBFromStore);
  b.Scalar("Retries", BindingExtensions::ParseInt, [&](int32_t v) { s.SetRetries(v); });
  b.Scalar("WorkThreads", BindingExtensions::ParseInt, [&](int32_t v) { s.SetWorkThreads(v); });
  b.Bool("IsCompress", s.IsCompress);
  b.Text("EncryptPassword", s.EncryptPassword);
  b.Text("TempFilePath", s.TempFilePath);
  // The record type is spelled out because it cannot be deduced from a lambda passed as a
  // std::function parameter.
  b.Nested<AmazonProviderOptions>(
      "AWSStorageOption", s.AWSStorageOption, [](const Binder& o, AmazonProviderOptions& a) {
        o.Text("Proxy", a.Proxy);
        o.Text("AccessKey", a.AccessKey);
        o.Text("SecretKey", a.SecretKey);
        o.Text("Bucket", a.Bucket);
        o.Text("ServiceUrl", a.ServiceUrl);
        o.Text("ServerSideEncryptionMethod", a.ServerSideEncryptionMethod);
        o.Text("ProfileName", a.ProfileName);
        o.Bool("ForcePathStyle", a.ForcePathStyle);
        o.Bool("DisableChunkedUploads", a.DisableChunkedUploads);
        o.Bool("DisableObjectAcl", a.DisableObjectAcl);
        o.Scalar("ChunkedUploadThreshold", BindingExtensions::ParseLong,
                 [&](int64_t v) { a.ChunkedUploadThreshold = v; });
        o.Int("Timeout", a.Timeout);
      });
  b.Nested<AzureProviderOptions>("AzureStorageOption", s.AzureStorageOption,
                                 [](const Binder& o, AzureProviderOptions& a) {
                                   o.Text("Proxy", a.Proxy);
                                   o.Text("ConnectionString", a.ConnectionString);
                                 });
  b.Nested<GoogleProviderOptions>(
      "GoogleStorageOption", s.GoogleStorageOption, [](const Binder& o, GoogleProviderOptions& g) {
        o.Text("Proxy", g.Proxy);
        o.Text("CredentialJsonBase64", g.CredentialJsonBase64);
        o.Text("Bucket", g.Bucket);
        o.Bool("UseUniformBucketLevelAccess", g.UseUniformBucketLevelAccess);
      });
  b.Nested<SMBProviderOptions>("SMBStorageOption", s.SMBStorageOption,
                               [](const Binder& o, SMBProviderOptions& m) {
                                 o.Text("Node", m.Node);
                                 o.Text("User", m.User);
                                 o.Text("Password", m.Password);
                               });
  b.Nested<LocalProviderOptions>(
      "LocalStorageOption", s.LocalStorageOption,
      [](const Binder& o, LocalProviderOptions& l) { o.Text("BasePath", l.BasePath); });
  b.Text("KeyFileSecret", s.KeyFileSecret);
}

}  // namespace

// Takes only "true" and "false", in any case and with blanks around; "1" or "yes" throws.
bool BindingExtensions::ParseBool(std::string_view text, const std::string& path) {
  std::string trimmed = Trim(text);
  if (strcasecmp(trimmed.c_str(), "true") == 0)
    return true;
  if (strcasecmp(trimmed.c_str(), "false") == 0)
    return false;
  ConversionFailed(text, path, "System.Boolean");
}

int32_t BindingExtensions::ParseInt(std::string_view text, const std::string& path) {
  return ParseInteger<int32_t>(text, path, "System.Int32");
}

int64_t BindingExtensions::ParseLong(std::string_view text, const std::string& path) {
  return ParseInteger<int64_t>(text, path, "System.Int64");
}

// The text goes over untrimmed, so ExactDecimal::Parse alone decides which blanks and notations
// pass.
ExactDecimal BindingExtensions::ParseDecimal(std::string_view text, const std::string& path) {
  auto value = ExactDecimal::Parse(text);
  if (!value)
    ConversionFailed(text, path, "System.Decimal");
  return *value;
}

StorageMethod BindingExtensions::ParseEnum(std::string_view text, const std::string& path) {
  static const std::pair<const char*, StorageMethod> names[] = {
      {"Local", StorageMethod::Local},
      {"SharedFolder", StorageMethod::SharedFolder},
      {"AmazonS3", StorageMethod::AmazonS3},
      {"AzureStorage", StorageMethod::AzureStorage},
      {"GoogleCloud", StorageMethod::GoogleCloud}};
  std::string trimmed = Trim(text);
  for (const auto& [name, value] : names) {
    if (strcasecmp(trimmed.c_str(), name) == 0)
      return value;
  }
  // Text that is no known name is read as a number and cast as it is; anything else fails under
  // the type name "StorageMethod".
  return static_cast<StorageMethod>(ParseInteger<int32_t>(text, path, "StorageMethod"));
}

// The target need not be fresh: binding a second section overlays the first, except that integer
// lists grow.
void BindingExtensions::Bind(const ConfigurationView& view, const std::string& section,
                             AppConfigs& target) {
  BindAppConfigs(Binder(view, section), target);
}

void BindingExtensions::Bind(const ConfigurationView& view, const std::string& section,
                             StorageOptions& target) {
  BindStorage(Binder(view, section), target);
}

void BindingExtensions::Bind(const ConfigurationView& view, const std::string& section,
                             ThrottlingSettings& target) {
  BindThrottling(Binder(view, section), target);
}

}  // namespace host
