#pragma once
// People API v1 for one user: contact groups, all connections with the backed-up person
// fields, group creation and contact creation 200 at a time. Fill the GoogleApiBase fields,
// then Service = GetPeopleService(GetCredential()).
//
// BatchInsertContactsAsync gives every person an entry once a chunk has been answered: people
// left out of Google's answer get kNoAnswerText, and when a later chunk fails as a whole its
// people and all after them get the failure's text, so the created ones are never lost. Quota
// refusals and sends in doubt of the creations follow quota_backoff.h and landed_lookup.h.
#include <stop_token>
#include <string>
#include <vector>

#include "google/contact_group.h"
#include "google/google_api_base.h"
#include "google/insert_result_map.h"
#include "google/landed_lookup.h"
#include "records/contact_person.h"

namespace google {

// The person fields People accepts in a connections listing. It refuses the retired ones
// (braggingRights, relationshipInterests, relationshipStatuses, residences, taglines) with
// 400 INVALID_ARGUMENT, so they are not asked for; the stored person keeps their members.
inline constexpr char kPersonFields[] =
    "addresses,ageRanges,biographies,birthdays,coverPhotos,emailAddresses,events,genders,"
    "imClients,interests,locales,memberships,metadata,names,nicknames,occupations,organizations,"
    "phoneNumbers,photos,relations,sipAddresses,skills,urls,userDefined";

class GoogleContactApi : public GoogleApiBase {
 public:
  std::shared_ptr<GoogleService> GetPeopleService(
      std::shared_ptr<ServiceAccountCredential> credential);

  std::vector<ContactGroup> GetContactGroupsAsync(std::stop_token stop);
  std::vector<records::ContactPerson> GetPeopleAsync(std::stop_token stop);
  // The members of a group ("contactGroups/ID") with their names, addresses, phone numbers and
  // memberships.
  std::vector<records::ContactPerson> ListGroupMembersAsync(const std::string& group_resource_name,
                                                            std::stop_token stop);
  ContactGroup CreateGroupAsync(const std::string& name, std::stop_token stop,
                                const LandedLookup& landed = {});
  InsertResultMap BatchInsertContactsAsync(const std::vector<records::ContactPerson>& persons,
                                           std::stop_token stop, const LandedLookup& landed = {});
};

}  // namespace google
