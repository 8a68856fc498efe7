#pragma once
// The payloads that the settings endpoints, the setup wizard and the service-account
// replacement send, and the folder-tree nodes the wizard's folder picker and organisational-unit
// tree use. Records are written only, in member order, under the member names as declared.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/throttling_settings.h"

namespace web {

using SettingText = std::optional<std::string>;

struct DomainSettingsPayload {
  SettingText CronTab;
  bool IsAutoBackupNewUser = false;
  bool IsAutoBackupSharedDrive = false;
  bool IsContacts = false;
  bool IsCalendar = false;
  bool IsGmail = false;
  bool IsDrive = false;
  bool IsTasks = false;
  bool IsSharedWithMe = false;
  int32_t Retentions = 0;
  std::optional<std::vector<std::string>> Filters;
  SettingText Domain;
  SettingText AdminEmail;
};

struct AutoBackupOrgItem {
  int32_t UID = 0;
  SettingText OrgPath;
  bool IsAutoBackup = false;
};

struct ThrottlingSettingsPayload {
  std::optional<host::ThrottlingSettings> Settings;
  SettingText TimeZone;
};

struct SmtpSettingsPayload {
  SettingText EmailDeliveryMethod;
  bool SmtpConfigured = false;
  SettingText SmtpHost;
  int32_t SmtpPort = 0;
  SettingText SmtpUsername;
  SettingText SmtpPassword;
  bool SmtpSSLEnabled = false;
  int32_t EmailLevel = 0;
  SettingText EmailTo;
};

struct SetupPathsPayload {
  bool isAddingDomain = false;
  SettingText indexpath;
  SettingText datapath;
  SettingText freespace;
};

struct WizardUserItem {
  SettingText UserID;
  SettingText PrimaryEmail;
  bool IsSuspended = false;
  bool IsDeleted = false;
  SettingText FullName;
};

struct ServiceAccountReplacementPayload {
  SettingText id;
  SettingText domain;
  SettingText administrator;
  SettingText email;
  SettingText clientId;
  SettingText scopes;
};

// A folder-tree node; unset flags are left out. A list of them is also the whole answer of the
// wizard's folder listing, written without an envelope.
struct TreeNode {
  SettingText id;
  SettingText name;
  SettingText pId;
  std::optional<bool> open;
  SettingText icon;
  std::optional<bool> isParent;
};

// A node of the wizard's organisational-unit tree.
struct RestoreOrgItem {
  SettingText id;
  SettingText pId;
  SettingText name;
};

}  // namespace web
