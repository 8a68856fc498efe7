#pragma once
// The one set of options with which every stored Google resource (calendar event, Gmail message,
// task, Drive file, person, and everything nested in them) is written and read: the registry with
// the name rules of ModifyGoogleModelMetadata. Built on first use, then immutable and shared by all
// threads.
//
//   std::string text = JsonSerializer::Serialize(event,
//   GoogleBackupJson::GetTypeInfo<CalendarEvent>()); std::optional<CalendarEvent> back =
//       JsonSerializer::Deserialize<CalendarEvent>(text,
//       GoogleBackupJson::GetTypeInfo<CalendarEvent>());
#include <memory>
#include <typeinfo>

#include "records/json_serializer_options.h"
#include "records/json_type_info.h"

namespace records {

class GoogleBackupJson {
 public:
  static const JsonSerializerOptions& Options();

  // The description of T; the same object on every call. NotSupportedError for a type the
  // registry does not cover.
  template <class T>
  static const JsonTypeInfo& GetTypeInfo() {
    return Options().GetTypeInfo(typeid(T));
  }
  // GetTypeInfo of the Drive file record.
  static const JsonTypeInfo& DriveFile();

  // New options over the registry with the name rules; Options() holds the one the system uses.
  static std::unique_ptr<JsonSerializerOptions> CreateSerializerOptions();

  // The name rules, applied to every record description as it is made:
  // 1. a JSON name of two or more characters ending in "__" loses those two characters;
  // 2. then each member whose JSON name is longer than three characters and ends in "Raw" takes
  //    the name without "Raw", and the other members named that base, or the base followed by
  //    "DateTimeOffset", are removed (the parsed views of the same date-time text).
  // Descriptions of other kinds pass unchanged.
  static void ModifyGoogleModelMetadata(JsonTypeInfo& description);
};

}  // namespace records
