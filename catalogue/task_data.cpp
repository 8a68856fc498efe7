/*
 * Builds the key and the console view of a stored task version. The view is made from Data alone:
 * the JSON is read into a task, then each field is formatted or replaced by a placeholder.
 * Unreadable JSON ends in an empty result, whereas a bad updated time throws, because the
 * formatting happens outside the try block that guards the parse.
 */
#include "catalogue/task_data.h"

#include <optional>
#include <string_view>

#include "catalogue/display_markup.h"
#include "docdb/document/invariant_date.h"
#include "docdb/document/platform_errors.h"
#include "host/ruv_utilities.h"
#include "records/google_backup_json.h"
#include "records/google_task.h"
#include "records/json_serializer.h"

namespace catalogue {
namespace {

bool TaskDataFilled(const std::optional<std::string>& text) {
  return text.has_value() && !text->empty();
}

// Read as the server's culture reads it: a text with a zone is that instant in local time.
std::string TaskDataUpdatedText(const std::string& updated) {
  bool has_zone = false;
  std::optional<docdb::DateTime> parsed = docdb::InvariantDate::TryParse(updated, has_zone);
  if (!parsed)
    throw docdb::FormatException("The task's updated time is not a date and time: " + updated);
  // A text without a zone is taken as local already and shown unshifted.
  docdb::DateTime local = has_zone ? parsed->ToLocalTime() : *parsed;
  return docdb::InvariantDate::Format(local, "F");
}

// Cuts the text at the first "T" without parsing it, so the date cannot shift between time zones:
// "2024-05-01T00:00:00.000Z" gives "2024-05-01". Without a "T", find returns npos and the whole
// text is kept.
std::string TaskDataDueText(const std::string& due) {
  return host::RuvUtilities::ToHTMLFriendly(due.substr(0, due.find('T')));
}

std::optional<records::GoogleTask> TaskDataRead(std::string_view data) {
  try {
    return records::JsonSerializer::Deserialize<records::GoogleTask>(
        data, records::GoogleBackupJson::GetTypeInfo<records::GoogleTask>());
  } catch (const std::exception&) {
    return std::nullopt;  // not a task: shown as "{}"
  }
}

}  // namespace

std::string TaskData::UniqueIndexed() const {
  return ParentId.value_or(std::string()) + Id.value_or(std::string()) +
         Etag.value_or(std::string());
}

std::optional<TaskDisplay> TaskData::ToDisplayJsonTask() const {
  if (!TaskDataFilled(Data))
    return std::nullopt;
  std::optional<records::GoogleTask> task = TaskDataRead(*Data);
  if (!task)
    return std::nullopt;
  // Absent and empty fields look alike. Any status other than exactly "needsAction", an absent one
  // included, shows as "Completed".
  return TaskDisplay(
      TaskDataFilled(task->Title) ? host::RuvUtilities::ToHTMLFriendly(task->Title) : "-",
      TaskDataFilled(task->Notes) ? EncodedWithBreaks(*task->Notes) : "-",
      TaskDataFilled(task->Updated) ? TaskDataUpdatedText(*task->Updated) : "-",
      TaskDataFilled(task->Due) ? TaskDataDueText(*task->Due) : " - ",
      task->Status == "needsAction" ? "Needs Action" : "Completed", task->Deleted.value_or(false));
}

}  // namespace catalogue
