/*
 * Turns the stored JSON text of a contact into a typed person plus a note of which lists began
 * with a null. The text is parsed once; the tree is first scanned for leading nulls, then stripped
 * of null entries, then moved into the deserializer. The scan has to precede the stripping, since
 * afterwards a leading null leaves no trace.
 */
#include "catalogue/stored_contact_person.h"

#include "records/google_backup_json.h"
#include "records/json_error.h"
#include "records/json_reader.h"
#include "records/json_serializer.h"

namespace catalogue {
namespace {

std::string LowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Drops the nulls of every array below `json`, at any depth.
void DropNullEntries(records::JsonElement& json) {
  if (json.is_array()) {
    auto& items = json.get_ref<records::JsonElement::array_t&>();
    std::erase_if(items, [](const records::JsonElement& item) { return item.is_null(); });
  }
  if (json.is_array() || json.is_object()) {
    for (auto& item : json)
      DropNullEntries(item);
  }
}

}  // namespace

StoredContactPerson StoredContactPerson::Read(std::string_view data) {
  records::JsonElement json = records::JsonReader::Parse(data);
  if (!json.is_object())
    throw records::JsonError("the stored contact is not a person object");
  StoredContactPerson stored;
  for (auto& [name, member] : json.get_ref<records::JsonElement::object_t&>()) {
    // Member names match case-insensitively, and of a name given twice the last one counts.
    const std::string list = LowerAscii(name);
    // Looks at top-level lists only. For names [null, {...}] the set gets "names", while the
    // person later holds the one remaining entry; an empty list counts as not starting with null.
    if (member.is_array() && !member.empty() && member.front().is_null()) {
      stored.null_first.insert(list);
    } else {
      stored.null_first.erase(list);
    }
  }
  // Removes array entries only: an object member whose value is null stays.
  DropNullEntries(json);
  stored.person = *records::JsonSerializer::DeserializeElement<records::ContactPerson>(
      std::move(json), records::GoogleBackupJson::GetTypeInfo<records::ContactPerson>());
  return stored;
}

}  // namespace catalogue
