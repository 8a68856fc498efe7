// The lists of person field records, and the registration of every person field type.
#include "records/person_field_records.h"
#include "records/person_field_types.h"
#include "records/type_table.h"

namespace records {

void AddPersonFieldTypes(TypeTable& table) {
  AddPersonFieldRecordsAToL(table);
  AddPersonFieldRecordsMToZ(table);
  table.AddList<Address>("Address");
  table.AddList<AgeRangeType>("AgeRangeType");
  table.AddList<Biography>("Biography");
  table.AddList<Birthday>("Birthday");
  table.AddList<BraggingRights>("BraggingRights");
  table.AddList<CalendarUrl>("CalendarUrl");
  table.AddList<ClientData>("ClientData");
  table.AddList<CoverPhoto>("CoverPhoto");
  table.AddList<EmailAddress>("EmailAddress");
  table.AddList<Event>("Event");
  table.AddList<ExternalId>("ExternalId");
  table.AddList<FileAs>("FileAs");
  table.AddList<Gender>("Gender");
  table.AddList<ImClient>("ImClient");
  table.AddList<Interest>("Interest");
  table.AddList<Locale>("Locale");
  table.AddList<Location>("Location");
  table.AddList<Membership>("Membership");
  table.AddList<MiscKeyword>("MiscKeyword");
  table.AddList<Name>("Name");
  table.AddList<Nickname>("Nickname");
  table.AddList<Occupation>("Occupation");
  table.AddList<Organization>("Organization");
  table.AddList<PhoneNumber>("PhoneNumber");
  table.AddList<Photo>("Photo");
  table.AddList<Relation>("Relation");
  table.AddList<RelationshipInterest>("RelationshipInterest");
  table.AddList<RelationshipStatus>("RelationshipStatus");
  table.AddList<Residence>("Residence");
  table.AddList<SipAddress>("SipAddress");
  table.AddList<Skill>("Skill");
  table.AddList<Tagline>("Tagline");
  table.AddList<Url>("Url");
  table.AddList<UserDefined>("UserDefined");
}

}  // namespace records
