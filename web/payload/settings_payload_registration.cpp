/*
 * Describes to the JSON registry how the settings, setup-wizard and folder-tree payloads are
 * written. Each record is given as a run of Field calls, whose strings are the JSON keys and whose
 * order is the output order. Records that are sent as lists have their vector registered as well.
 * The function has to run before the application JSON context is first built, because no types can
 * be added after that.
 */
#include "web/payload/settings_payload_registration.h"

#include <vector>

#include "jobs/application_json_context_builders.h"
#include "web/payload/settings_payloads.h"

namespace web {

void RegisterSettingsPayloadJsonTypes(jobs::JsonTypeRegistry& r) {
  using jobs::Field;
  // Filters is an optional vector, so having no list and having an empty list are different
  // states.
  r.Object<DomainSettingsPayload>(
      Field("CronTab", &DomainSettingsPayload::CronTab),
      Field("IsAutoBackupNewUser", &DomainSettingsPayload::IsAutoBackupNewUser),
      Field("IsAutoBackupSharedDrive", &DomainSettingsPayload::IsAutoBackupSharedDrive),
      Field("IsContacts", &DomainSettingsPayload::IsContacts),
      Field("IsCalendar", &DomainSettingsPayload::IsCalendar),
      Field("IsGmail", &DomainSettingsPayload::IsGmail),
      Field("IsDrive", &DomainSettingsPayload::IsDrive),
      Field("IsTasks", &DomainSettingsPayload::IsTasks),
      Field("IsSharedWithMe", &DomainSettingsPayload::IsSharedWithMe),
      Field("Retentions", &DomainSettingsPayload::Retentions),
      Field("Filters", &DomainSettingsPayload::Filters),
      Field("Domain", &DomainSettingsPayload::Domain),
      Field("AdminEmail", &DomainSettingsPayload::AdminEmail));
  r.Object<AutoBackupOrgItem>(Field("UID", &AutoBackupOrgItem::UID),
                              Field("OrgPath", &AutoBackupOrgItem::OrgPath),
                              Field("IsAutoBackup", &AutoBackupOrgItem::IsAutoBackup));
  // WebPayloadTypes accepts this vector but not a single AutoBackupOrgItem, so the element's
  // metadata serves only as part of the list.
  r.List<std::vector<AutoBackupOrgItem>>();
  // Settings is a nested host::ThrottlingSettings record, whose own members are not described in
  // this function.
  r.Object<ThrottlingSettingsPayload>(Field("Settings", &ThrottlingSettingsPayload::Settings),
                                      Field("TimeZone", &ThrottlingSettingsPayload::TimeZone));
  // SmtpPort and EmailLevel are plain integers: a value nobody set is 0, not null, unlike the
  // optional texts around them.
  r.Object<SmtpSettingsPayload>(
      Field("EmailDeliveryMethod", &SmtpSettingsPayload::EmailDeliveryMethod),
      Field("SmtpConfigured", &SmtpSettingsPayload::SmtpConfigured),
      Field("SmtpHost", &SmtpSettingsPayload::SmtpHost),
      Field("SmtpPort", &SmtpSettingsPayload::SmtpPort),
      Field("SmtpUsername", &SmtpSettingsPayload::SmtpUsername),
      Field("SmtpPassword", &SmtpSettingsPayload::SmtpPassword),
      Field("SmtpSSLEnabled", &SmtpSettingsPayload::SmtpSSLEnabled),
      Field("EmailLevel", &SmtpSettingsPayload::EmailLevel),
      Field("EmailTo", &SmtpSettingsPayload::EmailTo));
  // From here on some records have keys that begin in lower case; each string follows the spelling
  // of its member.
  r.Object<SetupPathsPayload>(Field("isAddingDomain", &SetupPathsPayload::isAddingDomain),
                              Field("indexpath", &SetupPathsPayload::indexpath),
                              Field("datapath", &SetupPathsPayload::datapath),
                              Field("freespace", &SetupPathsPayload::freespace));
  r.Object<WizardUserItem>(Field("UserID", &WizardUserItem::UserID),
                           Field("PrimaryEmail", &WizardUserItem::PrimaryEmail),
                           Field("IsSuspended", &WizardUserItem::IsSuspended),
                           Field("IsDeleted", &WizardUserItem::IsDeleted),
                           Field("FullName", &WizardUserItem::FullName));
  r.List<std::vector<WizardUserItem>>();
  r.Object<ServiceAccountReplacementPayload>(
      Field("id", &ServiceAccountReplacementPayload::id),
      Field("domain", &ServiceAccountReplacementPayload::domain),
      Field("administrator", &ServiceAccountReplacementPayload::administrator),
      Field("email", &ServiceAccountReplacementPayload::email),
      Field("clientId", &ServiceAccountReplacementPayload::clientId),
      Field("scopes", &ServiceAccountReplacementPayload::scopes));
  // open and isParent have three states: unset leaves the key out, while false is written as
  // false. A node with only isParent set to true therefore has no "open" key.
  r.Object<TreeNode>(Field("id", &TreeNode::id), Field("name", &TreeNode::name),
                     Field("pId", &TreeNode::pId), Field("open", &TreeNode::open),
                     Field("icon", &TreeNode::icon), Field("isParent", &TreeNode::isParent));
  r.List<std::vector<TreeNode>>();
  // Here pId comes before name, whereas TreeNode writes name first; each follows its own struct.
  r.Object<RestoreOrgItem>(Field("id", &RestoreOrgItem::id), Field("pId", &RestoreOrgItem::pId),
                           Field("name", &RestoreOrgItem::name));
  r.List<std::vector<RestoreOrgItem>>();
}

}  // namespace web
