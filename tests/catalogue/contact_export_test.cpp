// A stored person as its vCard export and as its card view in the console: the field mappings,
// the fields left out, and values that must stay text in both.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <variant>
#include <vector>

#include "catalogue/contact_data.h"

namespace catalogue {
namespace {

// Feeds People-style JSON through ContactData and compares its two renderings, the vCard text of
// ToExport and the card of ToHTML, with exact expected strings. Stored fixes the resource name and
// etag, so the JSON is what differs between cases. Body strips the vCard frame with its changing
// time stamp, and Content unwraps the display from the variant ToHTML returns; both record a
// failure and hand back an empty text when the shape is wrong. Unreadable JSON ends as an empty
// text in the export and as the string "{}" in the card.
ContactData Stored(const std::string& json) {
  ContactData contact;
  contact.ResourceName = "people/c1";
  contact.Etag = "e1";
  contact.Data = json;
  return contact;
}

// The lines between REV and END:VCARD.
std::string Body(const std::string& text) {
  // REV holds a time stamp, so the header can be checked by its shape but not against fixed text.
  // The regex is static and so is compiled once for the many cases.
  static const std::regex kHead("BEGIN:VCARD\nVERSION:2\\.1\nREV:[0-9]{8}T[0-9]{6}Z\n");
  std::smatch match;
  // regex_search would also accept a header further down the text, so the match must start at
  // position 0.
  if (!std::regex_search(text, match, kHead) || match.position(0) != 0 ||
      !text.ends_with("END:VCARD")) {
    ADD_FAILURE() << "not a card: " << text;
    return {};
  }
  // The 9 is the length of "END:VCARD"; the line break before it stays in the body, which is why
  // the expected bodies end in a newline. The header ends in a newline too, so it cannot overlap
  // the trailer and the subtraction cannot wrap.
  return text.substr(match.length(0), text.size() - match.length(0) - 9);
}

// What remains when no field is usable: N with its five parts empty, plus the KIND and GENDER
// lines.
const char kEmptyBody[] = "N:;;;;\nKIND:Application\nGENDER:None\n";

// Whole bodies are compared, so the order of the lines is pinned as well. Some rules show only by
// contrast: "mobile" gives TEL;CELL but "Mobile" a plain TEL; "&nbsp" without a semicolon becomes
// a space but "&nbsp;" the bytes C2 A0; the prefix "&amp;P" stays undecoded and has its semicolon
// escaped, since semicolons separate the parts of N. The first birthday with a text is used, and
// if it cannot be converted, a later one does not replace it.
TEST(ContactExportTest, FieldMappings) {
  const struct {
    const char* json;
    // Expected text after the REV line. Literals are split after \xA9 and \xA0 because a following
    // A or C would be read as part of the hex escape.
    const char* body;
  } cases[] = {
      {R"({"names":[{"displayName":"Ann &amp; Bob"}]})",
       "N:;;;;\nFN:Ann & Bob\nKIND:Application\nGENDER:None\n"},
      {R"({"names":[{"displayName":"A&nbspB&nbsp;C","familyName":"D&#233;&#x41;&nbsp",
           "givenName":"&lt;G","middleName":"M","honorificPrefix":"&amp;P","honorificSuffix":"S"}]})",
       "N:D\xC3\xA9"
       "A ;<G;M;&amp\\;P;S\nFN:A B\xC2\xA0"
       "C\nKIND:Application\nGENDER:None\n"},
      {R"({"phoneNumbers":[{"value":"1","type":"workPager"},{"value":"2","type":"other"},
           {"value":"3"},{"value":"4","type":"main"},{"value":"5","type":"Mobile"},
           {"value":"6","type":"mobile"},{"value":"7","type":"otherFax"},{"value":""},
           {"value":"8","type":"googleVoice"}],"sipAddresses":[{"value":"sip:9"},null]})",
       "N:;;;;\nKIND:Application\nGENDER:None\nTEL;PAGER:1\nTEL:2\nTEL:3\nTEL;MAIN-NUMBER:4\n"
       "TEL:5\nTEL;CELL:6\nTEL;FAX:7\nTEL;VOICE:8\nTEL;ISDN:sip:9\n"},
      {R"({"emailAddresses":[{"value":"w@x","type":"work"},null,{"value":"h@x","type":"home"},
           {"value":"o@x","type":"other"},{"type":"work"}]})",
       "N:;;;;\nKIND:Application\nGENDER:None\nEMAIL;WORK:w@x\nEMAIL;HOME:h@x\nEMAIL:o@x\n"},
      {R"({"addresses":[{"formattedValue":"1 Main\nTown","type":"other"},
           {"formattedValue":"H","type":"home"},{"formattedValue":"W","type":"work"}]})",
       "N:;;;;\nKIND:Application\nGENDER:None\n"
       "ADR;POSTAL;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:1 Main=0D=0ATown\nADR;HOME:H\n"
       "ADR;WORK:W\n"},
      {R"({"locales":[{"value":"en"},{},null,{"value":"fr"}]})",
       "N:;;;;\nLANG:en,fr\nKIND:Application\nGENDER:None\n"},
      {R"({"birthdays":[{"date":{"year":1990,"month":2,"day":3}},
           {"text":"b","date":{"year":1980,"month":12,"day":31}},
           {"text":"c","date":{"year":1970,"month":1,"day":1}}]})",
       "N:;;;;\nKIND:Application\nGENDER:None\nBDAY:1980-12-31\n"},
      {R"({"genders":[{"value":"female"}],"nicknames":[{"value":"&quot;Jo&quot;"}],
           "organizations":[{"name":"Org","title":"Boss"},{"name":"Other"}]})",
       "N:;;;;\nORG:Org\nTITLE:Boss\nNICKNAME:\"Jo\"\nKIND:Application\nGENDER:Female\n"},
      {R"({"genders":[{"value":"Male"}],"photos":[{"url":"http://p/1"},{"url":""}],
           "urls":[{"value":"http://u/1"},{"value":"http://u/2"}],
           "biographies":[{"value":""},{"value":"note"},{"value":"later"}]})",
       "N:;;;;\nURL:http://u/1\nNOTE:note\nKIND:Application\nGENDER:None\nPHOTO;JPEG:http://p/1\n"},
      // Fields that cannot be converted are left out; the rest of the card is kept.
      {R"({"birthdays":[{"text":"May 1","date":{"month":5,"day":1}},
           {"text":"x","date":{"year":1980,"month":1,"day":1}}],"emailAddresses":[{"value":"a@x"}]})",
       "N:;;;;\nKIND:Application\nGENDER:None\nEMAIL:a@x\n"},
      {R"({"birthdays":[{"text":"Feb 30","date":{"year":2001,"month":2,"day":30}}]})", kEmptyBody},
      {R"({"addresses":[{"type":"home"},{"formattedValue":"kept"}]})",
       "N:;;;;\nKIND:Application\nGENDER:None\nADR:kept\n"},
      {R"({"locales":[{},{"value":""}],"names":[null,{"displayName":"second"}],"genders":[null],
           "nicknames":[null],"organizations":[null,{"name":"second"}]})",
       kEmptyBody},
  };
  for (const auto& test : cases) {
    // Names the JSON in each failure below, including one recorded inside Body.
    SCOPED_TRACE(test.json);
    EXPECT_EQ(Body(Stored(test.json).ToExport()), test.body);
  }
}

// A wrong type in a field that is read, such as a number for displayName, empties the whole text
// and not just that field. A null entry or a birthday without a year, as in FieldMappings, costs
// no more than its own line.
TEST(ContactExportTest, UnreadableDataGivesTheEmptyText) {
  for (const char* json :
       {"", "null", "{", "[]", R"({"names":"x"})", R"({"names":[{"displayName":1}]})"}) {
    SCOPED_TRACE(json);
    EXPECT_EQ(Stored(json).ToExport(), "");
  }
  // Data is left unset here, unlike in the contacts Stored builds.
  ContactData absent;
  EXPECT_EQ(absent.ToExport(), "");
}

std::string Content(const ContactData& contact) {
  const auto shown = contact.ToHTML();
  // std::get throws on the wrong alternative, so the variant is tested first and the string it
  // holds goes into the failure message.
  if (!std::holds_alternative<ContactDisplay>(shown)) {
    // The ASSERT macros need a void function, so the failure is recorded and an empty text
    // returned; the caller's loop goes on with its next case.
    ADD_FAILURE() << "no display: " << std::get<std::string>(shown);
    return {};
  }
  return std::get<ContactDisplay>(shown).content;
}

TEST(ContactExportTest, CardRows) {
  const struct {
    // The case with "alert(1)" uses the raw string delimiter j, because the characters )" inside
    // it would end a plain raw string.
    const char* json;
    const char* html;
  } cases[] = {
      {R"({"emailAddresses":[{"value":"a@x","formattedType":"Work"},{"value":""},{"value":"b<@x"}]})",
       "<tr><td><span class='mdi mdi-18px mdi-email-outline'></span> </td><td><div class='m-t-5'>"
       "<a href ='mailto:a@x'>a@x</a><span class='extInfo'> • Work</span></div></td></tr>"
       "<tr><td> </td><td><div class='m-t-5'><a href "
       "='mailto:b&lt;@x'>b&lt;@x</a></div></td></tr>"},
      {R"({"nicknames":[{"value":"J'o"},{"value":""}],"organizations":[{"title":"T","name":"N"},
           {"department":"D&D"}]})",
       "<tr><td>  </td><td>&quot;J&apos;o&quot;</td></tr>"
       "<tr><td><span class='mdi mdi-18px mdi-domain'></span></td><td><div class='m-t-5'>T,N"
       "</div></td></tr>"
       "<tr><td><span class='mdi mdi-18px mdi-domain'></span></td><td><div class='m-t-5'>D&amp;D"
       "</div></td></tr>"},
      {R"({"phoneNumbers":[{"value":"1","formattedType":"Home"},{"value":"2"}]})",
       "<tr><td><span class='mdi mdi-18px mdi-phone'></span> </td><td><div class='m-t-5'>1"
       "<span class='extInfo'> • Home</span></div></td></tr>"
       "<tr><td> </td><td><div class='m-t-5'>2</td></tr>"},
      {R"({"addresses":[{"formattedValue":""},{"formattedValue":"<b>1</b>\nTown"},
           {"formattedValue":"later"}],"birthdays":[{"text":"May <1>"}]})",
       "<tr><td><span class='mdi mdi-18px mdi-map-marker-outline'></span></td><td>"
       "<div class='m-t-5'>&lt;b&gt;1&lt;/b&gt;<br>Town</div></td></tr>"
       "<tr><td><span class='mdi mdi-18px mdi-cake'></span></td><td><div class='m-t-5'>"
       "May &lt;1&gt;</div></td></tr>"},
      {R"j({"urls":[{"value":"https://x/?a='b'","formattedType":"Blog"},
           {"value":"javascript:alert(1)"},{"value":" http://x"}]})j",
       "<tr><td><span class='mdi mdi-18px mdi-link'></span> </td><td><div class='m-t-5'>"
       "<a target='_blank' href='https://x/?a=&apos;b&apos;'> https://x/?a=&apos;b&apos;</a>"
       "<span class='extInfo'> • Blog</span></div></td></tr>"
       "<tr><td> </td><td><div class='m-t-5'> javascript:alert(1)<span class='extInfo'> • "
       "</span></div></td></tr>"
       "<tr><td> </td><td><div class='m-t-5'>  http://x<span class='extInfo'> • "
       "</span></div></td></tr>"},
      {R"({"sipAddresses":[{"value":"sip:<x>"}],"biographies":[{"value":"a\n<script>"}]})",
       "<tr><td><span class='mdi mdi-18px mdi-phone-voip'></span></td><td><div class='m-t-5'>"
       "sip:&lt;x&gt;</div></td></tr>"
       "<tr><td><span class='mdi mdi-18px mdi-note-outline'></span></td><td><div class='m-t-5'>"
       "a<br>&lt;script&gt;</div></td></tr>"},
      {R"({"organizations":[null,{"name":"N","department":"D"}]})",
       "<tr><td><span class='mdi mdi-18px mdi-domain'></span></td><td><div class='m-t-5'>D"
       "</div></td></tr>"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.json);
    // The comparison covers the whole markup, blanks included, so a change of spacing in ToHTML
    // needs a change here.
    EXPECT_EQ(Content(Stored(test.json)), test.html);
  }
}

// Labels keep the order of the memberships. The null entry, the domain membership and the group
// with an empty name are skipped, so five entries give two labels.
TEST(ContactExportTest, CardLabelsAreTheGroupResourceNames) {
  const auto shown = Stored(R"({"memberships":[
      {"contactGroupMembership":{"contactGroupResourceName":"contactGroups/myContacts"}},
      null, {"domainMembership":{"inViewerDomain":true}},
      {"contactGroupMembership":{"contactGroupResourceName":""}},
      {"contactGroupMembership":{"contactGroupResourceName":"contactGroups/friends"}}]})")
                         .ToHTML();
  // Stops the test here, as the std::get below would throw if the variant held the string.
  ASSERT_TRUE(std::holds_alternative<ContactDisplay>(shown));
  // The extra parentheses around the expected value keep the macro from splitting it at the commas
  // inside the braces. Its second part, the content, is empty because memberships add no rows.
  EXPECT_EQ(std::get<ContactDisplay>(shown),
            (ContactDisplay{{"contactGroups/myContacts", "contactGroups/friends"}, ""}));
}

// One unreadable value, such as the number 7 as a url, replaces the whole card by the string "{}".
// That differs from readable data without rows, which gives a ContactDisplay with empty content as
// in the labels test.
TEST(ContactExportTest, UnreadableCardShowsEmptyObject) {
  for (const char* json : {"", "{", "null", R"({"urls":[{"value":7}]})"}) {
    SCOPED_TRACE(json);
    const auto shown = Stored(json).ToHTML();
    ASSERT_TRUE(std::holds_alternative<std::string>(shown));
    EXPECT_EQ(std::get<std::string>(shown), "{}");
  }
  // No check comes first here: if a display came back, std::get would throw and the test would
  // fail on that.
  EXPECT_EQ(std::get<std::string>(ContactData().ToHTML()), "{}");
}

}  // namespace
}  // namespace catalogue
