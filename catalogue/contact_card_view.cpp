// ContactData::ToHTML: the stored person as the web console's card rows.
#include <exception>
#include <optional>
#include <string_view>

#include "catalogue/contact_data.h"
#include "catalogue/stored_contact_person.h"
#include "host/ruv_utilities.h"

namespace catalogue {
namespace {

bool HasText(const std::optional<std::string>& text) {
  return text && !text->empty();
}

std::string Esc(const std::optional<std::string>& text) {
  return host::RuvUtilities::ToHTMLFriendly(text);
}

// Encoded first, so the only markup in the result is the <br> put here.
std::string EscWithBreaks(const std::optional<std::string>& text) {
  std::string out;
  for (char c : Esc(text)) {
    if (c == '\n')
      out += "<br>";
    else
      out += c;
  }
  return out;
}

// Only web addresses become links: any other scheme (javascript:, data:) could run in the console.
bool IsWebAddress(const std::optional<std::string>& value) {
  if (!value)
    return false;
  std::string head = value->substr(0, 8);
  for (char& c : head) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return head.starts_with("http://") || head.starts_with("https://");
}

const char kRowHead[] = "<tr><td><span class='mdi mdi-18px ";
const char kRowBody[] = "'></span></td><td><div class='m-t-5'>";
const char kRowTail[] = "</div></td></tr>";

// `html` goes into the row as it is, so the caller must have encoded every contact value in it
// already.
std::string IconRow(std::string_view icon, const std::string& html) {
  return kRowHead + std::string(icon) + kRowBody + html + kRowTail;
}

// Keeps the stored order and any duplicates; memberships without a contact group name are passed
// over.
std::vector<std::string> LabelsOf(const records::ContactPerson& person) {
  std::vector<std::string> labels;
  if (!person.Memberships)
    return labels;
  for (const records::Membership& membership : *person.Memberships) {
    const auto& group = membership.ContactGroupMembership;
    if (group && HasText(group->ContactGroupResourceName))
      labels.push_back(*group->ContactGroupResourceName);
  }
  return labels;
}

// Appends the rows block by block, so the order of the blocks is the order on the card. A list
// that is absent adds nothing.
std::string CardMarkup(const StoredContactPerson& stored) {
  const records::ContactPerson& person = stored.person;
  std::string html;
  if (person.Nicknames) {
    for (const records::Nickname& nickname : *person.Nicknames) {
      if (HasText(nickname.Value))
        html += "<tr><td>  </td><td>&quot;" + Esc(nickname.Value) + "&quot;</td></tr>";
    }
  }
  // Only the first organization counts for this row; when it is null or the list is empty, later
  // entries are not tried. The check for an empty list must come before front().
  if (!stored.FirstIsNull("organizations") && person.Organizations &&
      !person.Organizations->empty()) {
    const records::Organization& organization = person.Organizations->front();
    std::string text = Esc(organization.Title);
    // The comma depends on the title alone: "Editor" and "Press" give "Editor,Press", and without
    // a title the row is just "Press".
    if (!text.empty())
      text += ",";
    html += IconRow("mdi-domain", text + Esc(organization.Name));
  }
  if (person.EmailAddresses) {
    bool first = true;
    for (const records::EmailAddress& email : *person.EmailAddresses) {
      if (!HasText(email.Value))
        continue;
      html += "<tr><td>";
      if (first)
        html += "<span class='mdi mdi-18px mdi-email-outline'></span>";
      // Cleared only once an address was accepted, so the icon lands on the first row shown even
      // when the first entries of the list are empty.
      first = false;
      html += " </td><td><div class='m-t-5'><a href ='mailto:" + Esc(email.Value) + "'>" +
              Esc(email.Value) + "</a>";
      if (HasText(email.FormattedType))
        html += "<span class='extInfo'> • " + Esc(email.FormattedType) + "</span>";
      html += kRowTail;
    }
  }
  if (person.PhoneNumbers) {
    bool first = true;
    for (const records::PhoneNumber& phone : *person.PhoneNumbers) {
      if (!HasText(phone.Value))
        continue;
      html += "<tr><td>";
      if (first)
        html += "<span class='mdi mdi-18px mdi-phone'></span>";
      first = false;
      html += " </td><td><div class='m-t-5'>" + Esc(phone.Value);
      if (phone.FormattedType)
        html += "<span class='extInfo'> • " + Esc(phone.FormattedType) + "</span></div>";
      html += "</td></tr>";
    }
  }
  // The card has room for one address: the first with text wins and the break ends the search.
  // Birthday, department, SIP address and biography below follow the same pattern.
  if (person.Addresses) {
    for (const records::Address& address : *person.Addresses) {
      if (HasText(address.FormattedValue)) {
        html += IconRow("mdi-map-marker-outline", EscWithBreaks(address.FormattedValue));
        break;
      }
    }
  }
  if (person.Birthdays) {
    for (const records::Birthday& birthday : *person.Birthdays) {
      if (HasText(birthday.Text)) {
        html += IconRow("mdi-cake", Esc(birthday.Text));
        break;
      }
    }
  }
  if (person.Urls) {
    bool first = true;
    for (const records::Url& url : *person.Urls) {
      html += "<tr><td>";
      if (first)
        html += "<span class='mdi mdi-18px mdi-link'></span>";
      first = false;
      html += " </td><td><div class='m-t-5'>";
      // The raw value is tested, but the encoded one is written. A value that fails the test is
      // still shown, only as plain text.
      if (IsWebAddress(url.Value)) {
        html += "<a target='_blank' href='" + Esc(url.Value) + "'> " + Esc(url.Value) + "</a>";
      } else {
        html.append(" ").append(Esc(url.Value));
      }
      html += "<span class='extInfo'> • " + Esc(url.FormattedType) + "</span>" + kRowTail;
    }
  }
  // Searches all organizations, so the department may come from a later entry than the title and
  // name shown further up.
  if (person.Organizations) {
    for (const records::Organization& organization : *person.Organizations) {
      if (HasText(organization.Department)) {
        html += IconRow("mdi-domain", Esc(organization.Department));
        break;
      }
    }
  }
  if (person.SipAddresses) {
    for (const records::SipAddress& sip : *person.SipAddresses) {
      if (HasText(sip.Value)) {
        html += IconRow("mdi-phone-voip", Esc(sip.Value));
        break;
      }
    }
  }
  if (person.Biographies) {
    for (const records::Biography& biography : *person.Biographies) {
      if (HasText(biography.Value)) {
        // Notes may run over several lines, so their line feeds are turned into <br> as for the
        // address.
        html += IconRow("mdi-note-outline", EscWithBreaks(biography.Value));
        break;
      }
    }
  }
  return html;
}

}  // namespace

std::variant<ContactDisplay, std::string> ContactData::ToHTML() const {
  if (!HasText(Data))
    return std::string("{}");
  try {
    // Labels and markup are both taken from this one parsed object, so they describe the same
    // version of the contact.
    const StoredContactPerson stored = StoredContactPerson::Read(*Data);
    return ContactDisplay{LabelsOf(stored.person), CardMarkup(stored)};
  } catch (const std::exception&) {
    // A text that cannot be read and a failure while the rows are built end alike, so no
    // half-built card reaches the caller.
    return std::string("{}");
  }
}

}  // namespace catalogue
