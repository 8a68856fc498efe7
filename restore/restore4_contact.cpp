#include "restore/restore4_contact.h"

#include <stdexcept>

#include "catalogue/db_user_contact_snapshot.h"
#include "catalogue/db_user_contacts.h"
#include "google/google_api_exception.h"
#include "records/google_backup_json.h"
#include "records/json_serializer.h"
#include "restore/item_fingerprint.h"

namespace restore {
namespace {

constexpr size_t kBatchContacts = 50;

FrameTexts ContactTexts() {
  FrameTexts texts;
  texts.App = "Contacts";
  texts.StartText = "Restore Google Contact to ";
  texts.MissingOutcomeText = "Unknown error";
  texts.EmptyOutcomeIsMissing = true;
  return texts;
}

}  // namespace

Restore4Contact::Restore4Contact(catalogue::DBDomainRestore& db, catalogue::DomainInfo domain,
                                 catalogue::BackupUser user, catalogue::RestoreJobDomain& task)
    : RestoreFrame(db, std::move(domain), std::move(user), task, ContactTexts()) {
  PrepareGoogleApi(people_, google::GOOGLE_APP::CONTACTS, UserEmail(), UserEmail());
  people_.Service = people_.GetPeopleService(people_.GetCredential());
}

std::vector<catalogue::RestoreLog> Restore4Contact::CollectRows() {
  const std::string domain = From().Domain.value_or("");
  const std::string user = From().UserId.value_or("");
  catalogue::DBUserContactSnapshot snapshot(IndexDBPath, domain, user, DBPassword,
                                            Selection().SnapshotId);
  std::vector<catalogue::SnapshotContact> entries =
      ReadCatalogue(snapshot, [&](auto& db) { return db.GetRestoreSnapshotContacts(Selection()); });
  ThrowIfCancelled();
  std::vector<catalogue::ContactData> versions;
  if (!entries.empty()) {
    catalogue::DBUserContacts contacts(IndexDBPath, domain, user, DBPassword);
    versions = ReadCatalogue(contacts,
                             [&](auto& db) { return db.GetContactJsonDatas(EntryKeys(entries)); });
  }
  ThrowIfCancelled();
  return MatchVersions(
      entries, versions,
      [&](const catalogue::SnapshotContact& entry, const catalogue::ContactData& version) {
        catalogue::RestoreLog row = NewRow();
        row.ItemId = version.ResourceName;
        row.ItemDesc =
            entry.DisplayName && !entry.DisplayName->empty() ? entry.DisplayName : entry.Email;
        row.SourceKey = version.Data.value_or("");
        return row;
      });
}

std::string Restore4Contact::CreateContainer() {
  group_ = people_.CreateGroupAsync(To().TargetFolderName.value_or(""), CancelToken);
  return group_.ResourceName.value_or("");
}

void Restore4Contact::RestoreItems() {
  const std::string group = group_.ResourceName.value_or("");
  RestoreInBatches<records::ContactPerson>(
      kBatchContacts,
      [&](const catalogue::RestoreLog& row) {
        records::ContactPerson item = PrepairContact(group, row.SourceKey);
        std::string fingerprint = PersonFingerprint(WireJson(item));
        return std::pair(std::move(item), std::move(fingerprint));
      },
      [&](const std::vector<records::ContactPerson>& items, const google::LandedLookup& landed) {
        return people_.BatchInsertContactsAsync(items, CancelToken, landed);
      });
}

records::ContactPerson Restore4Contact::PrepairContact(const std::string& group_resource_name,
                                                       const std::string& stored_json) const {
  try {
    std::optional<records::ContactPerson> stored =
        records::JsonSerializer::Deserialize<records::ContactPerson>(
            stored_json, records::GoogleBackupJson::GetTypeInfo<records::ContactPerson>());
    if (!stored) {
      LogError("Could not load: " + stored_json);
      throw std::runtime_error("Could not load json data");
    }
    records::ContactPerson& from = *stored;
    records::ContactPerson person;
    person.Addresses = std::move(from.Addresses);
    person.AgeRange = std::move(from.AgeRange);
    person.AgeRanges = std::move(from.AgeRanges);
    person.Biographies = std::move(from.Biographies);
    person.Birthdays = std::move(from.Birthdays);
    person.BraggingRights = std::move(from.BraggingRights);
    person.ClientData = std::move(from.ClientData);
    person.EmailAddresses = std::move(from.EmailAddresses);
    person.Events = std::move(from.Events);
    person.ExternalIds = std::move(from.ExternalIds);
    person.FileAses = std::move(from.FileAses);
    person.Genders = std::move(from.Genders);
    person.ImClients = std::move(from.ImClients);
    person.Interests = std::move(from.Interests);
    person.Locales = std::move(from.Locales);
    person.Locations = std::move(from.Locations);
    person.MiscKeywords = std::move(from.MiscKeywords);
    person.Names = std::move(from.Names);
    person.Nicknames = std::move(from.Nicknames);
    person.Occupations = std::move(from.Occupations);
    person.Organizations = std::move(from.Organizations);
    person.PhoneNumbers = std::move(from.PhoneNumbers);
    person.Relations = std::move(from.Relations);
    person.RelationshipInterests = std::move(from.RelationshipInterests);
    person.RelationshipStatuses = std::move(from.RelationshipStatuses);
    person.Residences = std::move(from.Residences);
    person.SipAddresses = std::move(from.SipAddresses);
    person.Skills = std::move(from.Skills);
    person.Urls = std::move(from.Urls);
    person.UserDefined = std::move(from.UserDefined);
    records::Membership membership;
    membership.ContactGroupMembership.emplace().ContactGroupResourceName = group_resource_name;
    person.Memberships = std::vector<records::Membership>{std::move(membership)};
    return person;
  } catch (const std::exception& e) {
    LogTrace(google::FullErrorText(e));
    throw;
  }
}

std::vector<ContainerItem> Restore4Contact::ListContainer(const std::string& group_resource_name) {
  std::vector<ContainerItem> items;
  for (const records::ContactPerson& person :
       people_.ListGroupMembersAsync(group_resource_name, CancelToken))
    items.push_back({PersonFingerprint(WireJson(person)), {person.ResourceName.value_or(""), ""}});
  return items;
}

std::string Restore4Contact::RowFingerprint(const catalogue::RestoreLog& row) {
  return PersonFingerprint(WireJson(PrepairContact(ContainerId(), row.SourceKey)));
}

}  // namespace restore
