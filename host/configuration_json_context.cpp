/*
 * Writes the settings records as a JsonTree and reads JSON text posted for a storage provider back
 * into that provider's options record. Writing goes through the ToTree overloads, which nest one
 * another, with small helpers that decide when a member is left out. Reading parses the text once
 * into a CaseInsensitiveObject and lays the members it finds over a default-made record. Each
 * direction spells out the member names by itself, so a renamed or added provider member needs
 * both places changed.
 */
#include "host/configuration_json_context.h"

#include <strings.h>

#include <limits>
#include <nlohmann/json.hpp>

namespace host {
namespace {

using nlohmann::json;

// A present but empty text is still written, as "", so only an absent value disappears from the
// output.
void SetText(JsonTree& tree, const char* name, const std::optional<std::string>& value) {
  if (value)
    tree.Set(name, JsonTree::String(*value));
}

// Storage texts are plain strings: an empty one is written as absent.
void SetPlainText(JsonTree& tree, const char* name, const std::string& value) {
  if (!value.empty())
    tree.Set(name, JsonTree::String(value));
}

// No list and an empty list stay distinct: the first leaves the member out, the second writes [].
// Elements keep their order and duplicates.
void SetInts(JsonTree& tree, const char* name, const std::optional<std::vector<int32_t>>& list) {
  if (!list)
    return;
  JsonTree array = JsonTree::Array();
  for (int32_t v : *list)
    array.Push(JsonTree::Int(v));
  tree.Set(name, std::move(array));
}

// Members of a posted object, found by name ignoring case.
class CaseInsensitiveObject {
 public:
  explicit CaseInsensitiveObject(const std::string& text) {
    // The extra arguments mean no callback and no exceptions, so malformed text comes back as a
    // discarded value. It is refused with the same exception as well-formed JSON of another kind,
    // such as [1] or null.
    json parsed = json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
      throw std::invalid_argument("The options must be a JSON object.");
    }
    object_ = std::move(parsed);
  }
  // Walks the members one by one because the library's own lookup is case-sensitive. The library
  // keeps them sorted by name, so of "Bucket" and "bucket" in one text the capital one is met
  // first and wins. The pointer refers into object_ and lasts only as long as it; a JSON null is
  // found, not reported as nullptr.
  const json* Find(const char* name) const {
    for (auto it = object_.begin(); it != object_.end(); ++it) {
      if (strcasecmp(it.key().c_str(), name) == 0)
        return &it.value();
    }
    return nullptr;
  }
  // A missing member and an explicit null both leave target as it was, so the record's initial
  // value stands. An empty string is a value and does overwrite it.
  void Text(const char* name, std::string& target) const {
    const json* v = Find(name);
    if (v == nullptr || v->is_null())
      return;
    if (!v->is_string())
      throw std::invalid_argument(std::string("'") + name + "' must be a string.");
    target = v->get<std::string>();
  }
  // Unlike in Text, null does not count as missing here: it is no boolean and is refused, as are
  // 0, 1 and "true".
  void Bool(const char* name, bool& target) const {
    const json* v = Find(name);
    if (v == nullptr)
      return;
    if (!v->is_boolean())
      throw std::invalid_argument(std::string("'") + name + "' must be true or false.");
    target = v->get<bool>();
  }
  // The parser stores a non-negative whole number as unsigned and a negative one as signed, so the
  // range test has a branch for each. With a 32-bit Int, 3000000000 takes the unsigned branch and
  // fails against 2147483647, while -5 takes the signed one and passes. A fraction such as 1.5, a
  // null and a quoted "5" match neither and are refused.
  template <typename Int>
  void Number(const char* name, Int& target) const {
    const json* v = Find(name);
    if (v == nullptr)
      return;
    // A value the member cannot hold is refused rather than wrapped around.
    bool fits = v->is_number_unsigned()
                    ? v->get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<Int>::max())
                    : v->is_number_integer() &&
                          v->get<int64_t>() >= std::numeric_limits<Int>::min() &&
                          v->get<int64_t>() <= std::numeric_limits<Int>::max();
    if (!fits) {
      throw std::invalid_argument(std::string("'") + name + "' must be a whole number from " +
                                  std::to_string(std::numeric_limits<Int>::min()) + " to " +
                                  std::to_string(std::numeric_limits<Int>::max()) + ".");
    }
    target = static_cast<Int>(v->get<int64_t>());
  }

 private:
  json object_;
};

}  // namespace

JsonTree ConfigurationJsonContext::ToTree(const ThrottlingSettings& s) {
  JsonTree t = JsonTree::Object();
  t.Set("WorkHoursEnabled", JsonTree::Bool(s.WorkHoursEnabled));
  // The rate is handed over as its own text, so its digits do not pass through a double here.
  t.Set("WorkHoursMbps", JsonTree::NumberText(s.WorkHoursMbps.ToString()));
  t.Set("NonWorkHoursEnabled", JsonTree::Bool(s.NonWorkHoursEnabled));
  t.Set("NonWorkHoursMbps", JsonTree::NumberText(s.NonWorkHoursMbps.ToString()));
  SetInts(t, "WorkDays", s.WorkDays);
  t.Set("WorkStartMinutes", JsonTree::Int(s.WorkStartMinutes));
  t.Set("WorkEndMinutes", JsonTree::Int(s.WorkEndMinutes));
  return t;
}

JsonTree ConfigurationJsonContext::ToTree(const AppConfigs& s) {
  JsonTree t = JsonTree::Object();
  t.Set("IsInit", JsonTree::Bool(s.IsInit));
  t.Set("AllowRemote", JsonTree::Bool(s.AllowRemote));
  t.Set("Port", JsonTree::Int(s.Port));
  t.Set("SSL", JsonTree::Bool(s.SSL));
  SetText(t, "CertFile", s.CertFile);
  SetText(t, "CertPwd", s.CertPwd);
  t.Set("MaxRequestsPerSecond", JsonTree::Int(s.MaxRequestsPerSecond));
  t.Set("PageSize", JsonTree::Int(s.PageSize));
  SetText(t, "Proxy", s.Proxy);
  t.Set("NetworkTimeout", JsonTree::Int(s.NetworkTimeout()));
  t.Set("BackupInterval", JsonTree::Int(s.BackupInterval()));
  t.Set("BackupThreads", JsonTree::Int(s.BackupThreads));
  t.Set("IsBackupAcknowledgeAbuse", JsonTree::Bool(s.IsBackupAcknowledgeAbuse));
  // An absent throttling record leaves the whole member out instead of writing null.
  if (s.Throttling)
    t.Set("Throttling", ToTree(*s.Throttling));
  t.Set("LimitSpeed", JsonTree::Bool(s.LimitSpeed));
  t.Set("LimitSpeedRate", JsonTree::Bool(s.LimitSpeedRate));
  t.Set("LimitSpeedWorkTimeRate", JsonTree::Bool(s.LimitSpeedWorkTimeRate));
  SetInts(t, "LimitSpeedWordTimeRange", s.LimitSpeedWordTimeRange);
  SetInts(t, "LimitSpeedInDays", s.LimitSpeedInDays);
  SetText(t, "EmailDeliveryMethod", s.EmailDeliveryMethod);
  SetText(t, "EmailTo", s.EmailTo);
  t.Set("EmailLevel", JsonTree::Int(s.EmailLevel));
  t.Set("SmtpSSLEnabled", JsonTree::Bool(s.SmtpSSLEnabled));
  SetText(t, "SmtpHost", s.SmtpHost);
  t.Set("SmtpPort", JsonTree::Int(s.SmtpPort));
  SetText(t, "SmtpUsername", s.SmtpUsername);
  SetText(t, "SmtpPassword", s.SmtpPassword);
  SetText(t, "ServiceBaseUrl", s.ServiceBaseUrl);
  SetText(t, "ConsoleUrl", s.ConsoleUrl);
  return t;
}

JsonTree ConfigurationJsonContext::ToTree(const StorageOptions& s) {
  JsonTree t = JsonTree::Object();
  SetPlainText(t, "IndexDBPath", s.IndexDBPath);
  t.Set("Method", JsonTree::Int(static_cast<int32_t>(s.Method)));
  t.Set("MaxStorageSize", JsonTree::Int(s.MaxStorageSize()));
  t.Set("IsAutoRestoreDBFromStore", JsonTree::Bool(s.IsAutoRestoreDBFromStore));
  t.Set("Retries", JsonTree::Int(s.Retries()));
  t.Set("WorkThreads", JsonTree::Int(s.WorkThreads()));
  t.Set("IsCompress", JsonTree::Bool(s.IsCompress));
  SetPlainText(t, "EncryptPassword", s.EncryptPassword);
  // Each provider record is tested for presence by itself, independently of Method, so several can
  // be written side by side. A present record whose texts are all empty still gives an object; for
  // Azure that is {}.
  if (const auto& a = s.AWSStorageOption) {
    JsonTree o = JsonTree::Object();
    SetPlainText(o, "AccessKey", a->AccessKey);
    SetPlainText(o, "SecretKey", a->SecretKey);
    SetPlainText(o, "Bucket", a->Bucket);
    SetPlainText(o, "ServiceUrl", a->ServiceUrl);
    // These two texts are written even when empty, while the four above vanish when empty.
    o.Set("ServerSideEncryptionMethod", JsonTree::String(a->ServerSideEncryptionMethod));
    o.Set("ProfileName", JsonTree::String(a->ProfileName));
    o.Set("ForcePathStyle", JsonTree::Bool(a->ForcePathStyle));
    o.Set("DisableChunkedUploads", JsonTree::Bool(a->DisableChunkedUploads));
    o.Set("DisableObjectAcl", JsonTree::Bool(a->DisableObjectAcl));
    o.Set("ChunkedUploadThreshold", JsonTree::Int(a->ChunkedUploadThreshold));
    o.Set("Timeout", JsonTree::Int(a->Timeout));
    t.Set("AWSStorageOption", std::move(o));
  }
  if (const auto& a = s.AzureStorageOption) {
    JsonTree o = JsonTree::Object();
    SetPlainText(o, "ConnectionString", a->ConnectionString);
    t.Set("AzureStorageOption", std::move(o));
  }
  if (const auto& g = s.GoogleStorageOption) {
    JsonTree o = JsonTree::Object();
    SetPlainText(o, "CredentialJsonBase64", g->CredentialJsonBase64);
    SetPlainText(o, "Bucket", g->Bucket);
    o.Set("UseUniformBucketLevelAccess", JsonTree::Bool(g->UseUniformBucketLevelAccess));
    t.Set("GoogleStorageOption", std::move(o));
  }
  if (const auto& m = s.SMBStorageOption) {
    JsonTree o = JsonTree::Object();
    SetPlainText(o, "Node", m->Node);
    SetPlainText(o, "User", m->User);
    SetPlainText(o, "Password", m->Password);
    t.Set("SMBStorageOption", std::move(o));
  }
  if (const auto& l = s.LocalStorageOption) {
    JsonTree o = JsonTree::Object();
    SetPlainText(o, "BasePath", l->BasePath);
    t.Set("LocalStorageOption", std::move(o));
  }
  SetPlainText(t, "KeyFileSecret", s.KeyFileSecret);
  return t;
}

JsonTree ConfigurationJsonContext::ToTree(const ApplicationSettingsDocument& d) {
  JsonTree t = JsonTree::Object();
  t.Set("Setting", ToTree(d.Setting));
  t.Set("Storage", ToTree(d.Storage));
  return t;
}

// Overlays the members found on a default-made record, so a partial object is accepted and {}
// gives the defaults. The first member of the wrong kind throws, and no half-filled record reaches
// the caller.
AmazonProviderOptions ConfigurationJsonContext::ReadAmazonProviderOptions(const std::string& text) {
  CaseInsensitiveObject o(text);
  AmazonProviderOptions a;
  o.Text("AccessKey", a.AccessKey);
  o.Text("SecretKey", a.SecretKey);
  o.Text("Bucket", a.Bucket);
  o.Text("ServiceUrl", a.ServiceUrl);
  o.Text("ServerSideEncryptionMethod", a.ServerSideEncryptionMethod);
  o.Text("ProfileName", a.ProfileName);
  o.Bool("ForcePathStyle", a.ForcePathStyle);
  o.Bool("DisableChunkedUploads", a.DisableChunkedUploads);
  o.Bool("DisableObjectAcl", a.DisableObjectAcl);
  o.Number("ChunkedUploadThreshold", a.ChunkedUploadThreshold);
  o.Number("Timeout", a.Timeout);
  return a;
}

AzureProviderOptions ConfigurationJsonContext::ReadAzureProviderOptions(const std::string& text) {
  CaseInsensitiveObject o(text);
  AzureProviderOptions a;
  o.Text("ConnectionString", a.ConnectionString);
  return a;
}

// Both texts may be null or missing, but UseUniformBucketLevelAccess must be true or false when it
// is given at all.
GoogleProviderOptions ConfigurationJsonContext::ReadGoogleProviderOptions(const std::string& text) {
  CaseInsensitiveObject o(text);
  GoogleProviderOptions g;
  o.Text("CredentialJsonBase64", g.CredentialJsonBase64);
  o.Text("Bucket", g.Bucket);
  o.Bool("UseUniformBucketLevelAccess", g.UseUniformBucketLevelAccess);
  return g;
}

LocalProviderOptions ConfigurationJsonContext::ReadLocalProviderOptions(const std::string& text) {
  CaseInsensitiveObject o(text);
  LocalProviderOptions l;
  o.Text("BasePath", l.BasePath);
  return l;
}

// The texts must be JSON strings even when they look like numbers: a Password of 1234 without
// quotes is refused, not converted.
SMBProviderOptions ConfigurationJsonContext::ReadSMBProviderOptions(const std::string& text) {
  CaseInsensitiveObject o(text);
  SMBProviderOptions m;
  o.Text("Node", m.Node);
  o.Text("User", m.User);
  o.Text("Password", m.Password);
  return m;
}

}  // namespace host
