// The stored documents of the application items, snapshot entries and snapshot logs, byte for
// byte: field order and names (with their case), BSON types, trimmed texts, empty texts as null,
// absent members left out, lists and their null items, instants of date-times with offset. The
// writer puts `_id` first, so SnapshotTasks shows it before `status`.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "catalogue/backup_file.h"
#include "catalogue/backup_file_snapshot.h"
#include "catalogue/backup_gmail_label.h"
#include "catalogue/backup_gmail_message.h"
#include "catalogue/backup_gmail_thread.h"
#include "catalogue/calendar_event_data.h"
#include "catalogue/contact_data.h"
#include "catalogue/snapshot_calendar_event.h"
#include "catalogue/snapshot_calendar_list.h"
#include "catalogue/snapshot_contact.h"
#include "catalogue/snapshot_contact_group.h"
#include "catalogue/snapshot_log.h"
#include "catalogue/snapshot_task_list.h"
#include "catalogue/snapshot_tasks.h"
#include "catalogue/task_data.h"
#include "tests/catalogue/catalogue_fixture.h"

namespace catalogue {
namespace {

using docdb::DateTimeKind;

DateTime Utc(int hour, int minute) {
  return DateTime(2024, 3, 9, hour, minute, 15, 250, DateTimeKind::Utc);
}

// Created at 10:20:30.456 and a bit at +02:00 (08:20:30.456Z once stored), modified at
// 07:00 at -05:30 (12:30Z); the blanks around FileId go, the empty md5Checksum and the blank
// Modifiedby become null.
template <class T>
T FileVersion() {
  T file;
  file.UID = 7;
  file.FileId = "  1AbCdEf-file  ";
  file.Version = 12;
  file.Name = "Quarterly report.pdf";
  file.MimeType = "application/pdf";
  file.Size = 5'000'000'000;
  file.FileSize = 2048;
  file.md5Checksum = "";
  file.RemotePath = "drive/1AbCdEf-file/12";
  file.Owners = "ann@example.com";
  file.Modifiedby = "   ";
  file.CreatedTime = {DateTime(2023, 5, 6, 10, 20, 30, 456).AddTicks(7'890), 120};
  file.ModifiedTime = {DateTime(2023, 5, 6, 7, 0, 0, 0), -330};
  file.BackupAt = Utc(1, 2);
  return file;
}

BackupFileSnapshot FileSnapshot() {
  BackupFileSnapshot entry;
  entry.UID = 3;
  entry.FolderId = "root";
  entry.FileId = "0BFolder";
  entry.Version = 1;
  entry.Name = " Projects ";
  entry.IsFolder = true;
  entry.IsTrashed = false;
  entry.IsStarred = true;
  entry.IsSharedWithMe = false;
  return entry;
}

CalendarEventData CalendarEvent() {
  CalendarEventData event;
  event.UID = 11;
  event.ParentId = "primary";
  event.Id = "evt42";
  event.Etag = "\"3391\"";
  event.Data = "{\"id\":\"evt42\",\"summary\":\"Stand-up\"}";
  event.BackupAt = Utc(2, 0);
  return event;
}

// No task list id: the absent ParentId is left out.
TaskData Task() {
  TaskData task;
  task.UID = 12;
  task.Id = "task-9";
  task.Etag = "";
  task.Data = "{\"title\":\"Pay rent\"}";
  task.BackupAt = Utc(3, 0);
  return task;
}

ContactData Contact() {
  ContactData contact;
  contact.UID = 13;
  contact.ResourceName = "people/c123";
  contact.Etag = "%EgUBAgMFBw==";
  contact.Data = "{\"names\":[{\"displayName\":\"Bo\"}]}";
  contact.BackupAt = Utc(4, 0);
  return contact;
}

template <class T>
T SnapshotEntry() {
  T entry;
  entry.UID = 21;
  entry.ParentId = "primary";
  entry.Id = "evt42";
  entry.Etag = "\"3391\"";
  entry.Summary = "Stand-up ";
  entry.TimeRange = "2024-03-11 09:00 - 09:15";
  entry.CreatedAt = Utc(5, 30);
  return entry;
}

SnapshotTasks SnapshotTask() {
  SnapshotTasks task = SnapshotEntry<SnapshotTasks>();
  task.status = "needsAction";
  return task;
}

template <class T>
T SnapshotList() {
  T list;
  list.UID = 31;
  list.Id = "list-1";
  list.Summary = "Team";
  list.Updated = Utc(6, 45);
  return list;
}

SnapshotContact SnapshotPerson() {
  SnapshotContact contact;
  contact.UID = 41;
  contact.ResourceName = "people/c123";
  contact.Etag = "%EgUBAgMFBw==";
  contact.GroupIDs = std::vector<OptionalText>{"contactGroups/myContacts", " ", std::nullopt};
  contact.DisplayName = "Bo Berg";
  contact.Email = "bo@example.com";
  contact.Summary = "Bo Berg <bo@example.com>";
  return contact;
}

SnapshotContactGroup SnapshotGroup() {
  SnapshotContactGroup group;
  group.UID = 42;
  group.ResourceName = "contactGroups/friends";
  group.Name = "friends";
  group.FormattedName = "Friends";
  group.GroupType = "USER_CONTACT_GROUP";
  return group;
}

// The factory's empty Name becomes null; Type keeps its "system".
BackupGmailLabel Label() {
  BackupGmailLabel label;
  label.UID = 51;
  label.LabelId = "INBOX";
  label.MessageListVisibility = "show";
  return label;
}

// Without labels: no LabelIds field.
BackupGmailThread Thread() {
  BackupGmailThread thread;
  thread.UID = 52;
  thread.ThreadId = "18e1f0c2a";
  thread.From = "Ann <ann@example.com>";
  thread.To = "bo@example.com";
  thread.Subject = "Lunch?";
  thread.Snippet = "Shall we";
  thread.InternalDate = 1'710'000'000'123;
  thread.IsDeleted = 1;
  thread.HasAttachment = true;
  return thread;
}

// An empty label id is a null element; an empty attachment list an empty array.
BackupGmailMessage Message() {
  BackupGmailMessage message;
  message.UID = 53;
  message.LabelIds = std::vector<OptionalText>{"INBOX", "", "  UNREAD "};
  message.ThreadId = "18e1f0c2a";
  message.MsgID = "18e1f0c2b";
  message.From = "Ann <ann@example.com>";
  message.To = "bo@example.com";
  message.Subject = "Lunch?";
  message.Snippet = "Shall we";
  message.InternalDate = 1'710'000'000'456;
  message.MimeFilePath = "gmail/18e1f0c2b.eml";
  message.FileSize = 4096;
  message.Attachments = std::vector<OptionalText>{};
  return message;
}

template <class T>
T Log(int32_t sid, int32_t snapshot_id) {
  T log;
  log.SID = sid;
  log.SnapshotId = snapshot_id;
  return log;
}

TEST(ApplicationRecordsGoldenTest, StoredDocumentsMatchTheirFixtures) {
  using fixtures::StoredJson;
  const std::vector<std::pair<std::string, std::string>> stored = {
      {"BackupFile", StoredJson(FileVersion<BackupFile>())},
      {"BackupTeamFile", StoredJson(FileVersion<BackupTeamFile>())},
      {"BackupFileSnapshot", StoredJson(FileSnapshot())},
      {"CalendarEventData", StoredJson(CalendarEvent())},
      {"TaskData", StoredJson(Task())},
      {"ContactData", StoredJson(Contact())},
      {"SnapshotCalendarEvent", StoredJson(SnapshotEntry<SnapshotCalendarEvent>())},
      {"SnapshotTasks", StoredJson(SnapshotTask())},
      {"SnapshotCalendarList", StoredJson(SnapshotList<SnapshotCalendarList>())},
      {"SnapshotTaskList", StoredJson(SnapshotList<SnapshotTaskList>())},
      {"SnapshotContact", StoredJson(SnapshotPerson())},
      {"SnapshotContactGroup", StoredJson(SnapshotGroup())},
      {"BackupGmailLabel", StoredJson(Label())},
      {"BackupGmailThread", StoredJson(Thread())},
      {"BackupGmailMessage", StoredJson(Message())},
      {"SnapshotLog", StoredJson(Log<SnapshotLog>(4, 20240309))},
      {"TeamSnapshotLog", StoredJson(Log<TeamSnapshotLog>(5, 20240310))},
  };
  for (const auto& [name, json] : stored) {
    SCOPED_TRACE(name);
    fixtures::ExpectGolden(name, json);
  }
}

}  // namespace
}  // namespace catalogue
