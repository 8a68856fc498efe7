// The stored contact: the person, its field records with "default" and dates, and the metadata
// whose first source versions a contact.
#include <gtest/gtest.h>

#include "records/contact_person.h"
#include "records/json_error.h"
#include "tests/records/json_test_helpers.h"

namespace {

using namespace records;
using records_test::Read;
using records_test::Rewrite;
using records_test::Write;

// Pins the stored JSON text of a contact and of the field records inside it. Texts mostly go
// through a read and a write and are compared character by character, so the place of each member
// matters, and above all that of eTag, which differs between the person and its nested records.
// Other checks cover flags that are false, numbers sent as text, and kinds that must be refused
// with a JsonError.
TEST(ContactPersonTest, EntityTagHoldsItsAlphabeticalPlace) {
  ContactPerson person;
  person.ResourceName = "people/c1";
  person.ETag = "%E";
  EXPECT_EQ(Write(person), R"({"eTag":"%E","resourceName":"people/c1"})");
  EXPECT_EQ(Write(ContactPerson{}), "{}");
  // Sorted without regard to case: "em" comes before "et", and "et" before "ev". Empty lists are
  // kept.
  EXPECT_EQ(Rewrite<ContactPerson>(R"({"events":[],"etag":"e","emailAddresses":[]})"),
            R"({"emailAddresses":[],"eTag":"e","events":[]})");
}

TEST(ContactPersonTest, MetadataAndItsSources) {
  // In the metadata eTag comes last, not between the other members. The resource names keep their
  // order, "b" before "a".
  EXPECT_EQ(
      Rewrite<ContactPerson>(
          R"({"metadata":{"etag":"m","deleted":true,"previousResourceNames":["people/b","people/a"]}})"),
      R"({"metadata":{"deleted":true,"previousResourceNames":["people/b","people/a"],"eTag":"m"}})");
  // Already in the written order, so it must come back unchanged. A source puts its eTag first,
  // unlike the metadata around it.
  const std::string source =
      R"({"metadata":{"sources":[{"eTag":"#s","id":"1","profileMetadata":{"objectType":"PERSON",)"
      R"("userTypes":["GOOGLE_USER"]},"type":"PROFILE","updateTime":"2024-05-01T10:00:00.123456Z"}]}})";
  EXPECT_EQ(Rewrite<ContactPerson>(source), source);
  const auto person = Read<ContactPerson>(source);
  // The "Z" at the end reads as an offset of zero.
  EXPECT_EQ(person.Metadata->Sources->front().UpdateTimeDateTimeOffset()->Offset,
            std::chrono::minutes(0));
  // The model's own member names are not names of the stored form: the value is skipped and the
  // update time stays empty.
  for (const char* key : {"updateTimeRaw", "updateTimeDateTimeOffset"}) {
    EXPECT_FALSE(
        Read<ContactPerson>(std::string(R"({"metadata":{"sources":[{")") + key + R"(":"x"}]}})")
            .Metadata->Sources->front()
            .UpdateTimeRaw)
        << key;
  }
}

TEST(PersonFieldTest, DefaultFlagsTakeGoogleName) {
  // JSON's "default" maps to the member Default__, and false is written as well as true.
  EXPECT_EQ(
      Rewrite<ContactPerson>(R"({"coverPhotos":[{"url":"u","default":true}],)"
                             R"("photos":[{"default":false,"url":"p"}]})"),
      R"({"coverPhotos":[{"default":true,"url":"u"}],"photos":[{"default":false,"url":"p"}]})");
  // Compared with false because a flag that was never set must not pass for one that is false.
  EXPECT_EQ(Read<ContactPerson>(R"({"photos":[{"default":false}]})").Photos->front().Default__,
            false);
  // The unknown name is dropped, but the photo stays in the list as an empty object.
  EXPECT_EQ(Rewrite<ContactPerson>(R"({"photos":[{"default__":true}]})"), R"({"photos":[{}]})");
  EXPECT_THROW(Read<ContactPerson>(R"({"photos":[{"default":"true"}]})"), JsonError);
}

TEST(PersonFieldTest, DatesAreNumbersInDayMonthYearOrder) {
  // Text such as "1990" is read as a number and written without quotes.
  EXPECT_EQ(Rewrite<ContactPerson>(
                R"({"birthdays":[{"text":"t","date":{"year":"1990","month":"7","day":"4"}}]})"),
            R"({"birthdays":[{"date":{"day":4,"month":7,"year":1990},"text":"t"}]})");
  // A date without a year stays without one; no zero is filled in.
  EXPECT_EQ(Rewrite<ContactPerson>(R"({"events":[{"date":{"month":12,"day":24}}]})"),
            R"({"events":[{"date":{"day":24,"month":12}}]})");
  // Text that only starts with a number is refused, not cut down to 4.
  EXPECT_THROW(Read<ContactPerson>(R"({"birthdays":[{"date":{"day":"4th"}}]})"), JsonError);
}

TEST(PersonFieldTest, FlagsAndOrderOfTheFieldRecords) {
  // A false flag is a value of its own and must not vanish as if it were absent.
  EXPECT_EQ(
      Rewrite<ContactPerson>(R"({"locations":[{"deskCode":"d","current":false,"buildingId":"b"}],)"
                             R"("residences":[{"value":"v","current":false}]})"),
      R"({"locations":[{"buildingId":"b","current":false,"deskCode":"d"}],)"
      R"("residences":[{"current":false,"value":"v"}]})");
  EXPECT_EQ(
      Rewrite<ContactPerson>(
          R"({"names":[{"givenName":"Bob","familyName":"Smith","displayName":"Bob Smith"}]})"),
      R"({"names":[{"displayName":"Bob Smith","familyName":"Smith","givenName":"Bob"}]})");
  EXPECT_EQ(Rewrite<ContactPerson>(R"({"names":[]})"), R"({"names":[]})");
  EXPECT_EQ(Rewrite<ContactPerson>(R"({"emailAddresses":[{"value":"a@example.com"}]})"),
            R"({"emailAddresses":[{"value":"a@example.com"}]})");
}

TEST(PersonFieldTest, OrganizationsWriteEndDateBeforeStartDate) {
  // Without an end date the start date simply follows the name.
  EXPECT_EQ(
      Rewrite<ContactPerson>(R"({"organizations":[{"title":"CTO","startDate":{"year":2020},)"
                             R"("name":"Acme","current":false}]})"),
      R"({"organizations":[{"current":false,"name":"Acme","startDate":{"year":2020},"title":"CTO"}]})");
  // The end date goes to its alphabetical place, ahead of fullTimeEquivalentMillipercent, and
  // "750" becomes the number 750.
  EXPECT_EQ(Rewrite<ContactPerson>(
                R"({"organizations":[{"startDate":{"year":2020},"endDate":{"year":2021},)"
                R"("fullTimeEquivalentMillipercent":"750"}]})"),
            R"({"organizations":[{"endDate":{"year":2021},"fullTimeEquivalentMillipercent":750,)"
            R"("startDate":{"year":2020}}]})");
  // A fraction is not rounded, and 99999999999, far above the 32-bit limit of 2147483647, is
  // refused instead of wrapping round.
  for (const char* bad : {R"({"organizations":[{"fullTimeEquivalentMillipercent":7.5}]})",
                          R"({"organizations":[{"fullTimeEquivalentMillipercent":"99999999999"}]})",
                          R"({"organizations":[{"current":"yes"}]})",
                          R"({"organizations":[{"startDate":"2020"}]})"}) {
    EXPECT_THROW(Read<ContactPerson>(bad), JsonError) << bad;
  }
}

TEST(PersonFieldTest, MembershipsAsTheRestoreBuildsThem) {
  Membership membership;
  // The inner record must exist before the next line can set its name through the arrow.
  membership.ContactGroupMembership = ContactGroupMembership{};
  membership.ContactGroupMembership->ContactGroupResourceName = "contactGroups/7b1e";
  ContactPerson person;
  // The list takes a copy, so the membership has to be complete by this point.
  person.Memberships = std::vector<Membership>{membership};
  EXPECT_EQ(
      Write(person),
      R"({"memberships":[{"contactGroupMembership":{"contactGroupResourceName":"contactGroups/7b1e"}}]})");
  // The false flag is kept, and eTag again follows the other members although "e" sorts before
  // "i".
  EXPECT_EQ(Rewrite<ContactPerson>(
                R"({"memberships":[{"domainMembership":{"inViewerDomain":false,"etag":"d"}}]})"),
            R"({"memberships":[{"domainMembership":{"inViewerDomain":false,"eTag":"d"}}]})");
}

TEST(PersonFieldTest, RelationsKeepThePersonAsText) {
  // The person is plain text, so an object in its place is an error, even one that holds a name.
  EXPECT_EQ(
      Rewrite<ContactPerson>(R"({"relations":[{"type":"spouse","person":"Alice","etag":"r"}]})"),
      R"({"relations":[{"person":"Alice","type":"spouse","eTag":"r"}]})");
  EXPECT_THROW(Read<ContactPerson>(R"({"relations":[{"person":{"name":"Alice"}}]})"), JsonError);
}

TEST(FieldMetadataTest, PrimaryFalseIsWrittenAndTheSourceIsOneRecord) {
  // An explicit false for "primary" is kept, and the members of the source are put in order too,
  // id before type.
  EXPECT_EQ(Rewrite<ContactPerson>(R"({"urls":[{"metadata":{"verified":true,"primary":false,)"
                                   R"("source":{"type":"CONTACT","id":"1"},"etag":"f"}}]})"),
            R"({"urls":[{"metadata":{"primary":false,"source":{"id":"1","type":"CONTACT"},)"
            R"("verified":true,"eTag":"f"}}]})");
  // A field has one source as an object, so even an empty list is refused here, whereas the
  // person's metadata holds a list of sources.
  EXPECT_THROW(Read<ContactPerson>(R"({"urls":[{"metadata":{"source":[]}}]})"), JsonError);
}

}  // namespace
