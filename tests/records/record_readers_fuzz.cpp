#include "tests/records/record_readers_fuzz.h"

#include <cstdio>
#include <cstdlib>

#include "records/calendar_event.h"
#include "records/contact_person.h"
#include "records/drive_file.h"
#include "records/gmail_message.h"
#include "records/google_backup_json.h"
#include "records/google_task.h"
#include "records/json_error.h"
#include "records/json_serializer.h"

namespace records_fuzz {
namespace {

using records::GoogleBackupJson;
using records::JsonSerializer;

template <class T>
void RoundTrip(std::string_view input) {
  const auto& info = GoogleBackupJson::GetTypeInfo<T>();
  std::optional<T> first;
  try {
    first = JsonSerializer::Deserialize<T>(input, info);
  } catch (const records::JsonError&) {
    return;
  }
  if (!first)
    return;
  // What was read never nests deeper than the text did, so writing it must succeed.
  const std::string written = JsonSerializer::Serialize(*first, info);
  const std::optional<T> second = JsonSerializer::Deserialize<T>(written, info);
  const std::string rewritten = JsonSerializer::Serialize(*second, info);
  if (rewritten != written || !(*second == *first)) {
    std::fprintf(stderr, "round trip differs for %s:\n%s\n%s\n", info.TypeName().c_str(),
                 written.c_str(), rewritten.c_str());
    std::abort();
  }
}

}  // namespace

void FuzzRecordReaders(std::string_view input) {
  RoundTrip<records::GmailMessage>(input);
  RoundTrip<records::GoogleTask>(input);
  RoundTrip<records::CalendarEvent>(input);
  RoundTrip<records::DriveFile>(input);
  RoundTrip<records::ContactPerson>(input);
}

}  // namespace records_fuzz
