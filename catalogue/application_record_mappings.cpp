/*
 * Tells a docdb::BsonMapper how to create and lay out the Drive, Gmail, calendar, contact and task
 * records. Each public Register function handles one record type and works only on the mapper it
 * is given: it passes RegisterEntity a factory for a default record and a function that lists the
 * key and the fields on an EntityMappingBuilder. Types with the same layout share a template in
 * the unnamed namespace, so a field added there reaches each type registered through it. C++ gives
 * the mapper no list of members, so one that is not named here stays out of the registration.
 */
#include "catalogue/backup_file.h"
#include "catalogue/backup_file_snapshot.h"
#include "catalogue/backup_gmail_label.h"
#include "catalogue/backup_gmail_message.h"
#include "catalogue/backup_gmail_thread.h"
#include "catalogue/calendar_event_data.h"
#include "catalogue/contact_data.h"
#include "catalogue/record_mappings.h"
#include "catalogue/snapshot_calendar_event.h"
#include "catalogue/snapshot_calendar_list.h"
#include "catalogue/snapshot_contact.h"
#include "catalogue/snapshot_contact_group.h"
#include "catalogue/snapshot_log.h"
#include "catalogue/snapshot_task_list.h"
#include "catalogue/snapshot_tasks.h"
#include "catalogue/task_data.h"
#include "docdb/client/entity_mapping_builder.h"

// Every member keeps the builder's auto-id flag (set), and every field its member's name.
namespace catalogue::record_mappings {
namespace {

// A member a type inherits, as a member of that type: the registration and the typed selectors
// of the type then name it alike.
template <class T, class Base, class M>
M T::*AppMemberOf(M Base::*member) {
  // The implicit conversion from a base's member pointer to a derived type's does the work:
  // &BackupTeamFile::UID by itself still has the type int32_t BackupFile::*. T comes first in the
  // template list so that callers write it and Base and M are deduced. This compiles only when T
  // is Base itself or derives from it unambiguously and not virtually.
  return member;
}

// Serves BackupFile and BackupTeamFile. The members are named through BackupFile, which declares
// them, and become members of T; for T = BackupFile the conversion changes nothing.
template <class T>
void RegisterAppFileVersion(docdb::BsonMapper& mapper) {
  // The factory's T() starts UID at 0 and the text members as empty rather than absent.
  mapper.RegisterEntity<T>([] { return T(); },
                           [](docdb::EntityMappingBuilder<T>& b) {
                             // UniqueIndexed has no entry because it is computed from FileId and
                             // Version, both listed. Size and FileSize are separate 64-bit
                             // members, so each needs its own line.
                             b.Id("UID", AppMemberOf<T>(&BackupFile::UID))
                                 .Member("FileId", AppMemberOf<T>(&BackupFile::FileId))
                                 .Member("Version", AppMemberOf<T>(&BackupFile::Version))
                                 .Member("Name", AppMemberOf<T>(&BackupFile::Name))
                                 .Member("MimeType", AppMemberOf<T>(&BackupFile::MimeType))
                                 .Member("Size", AppMemberOf<T>(&BackupFile::Size))
                                 .Member("FileSize", AppMemberOf<T>(&BackupFile::FileSize))
                                 .Member("md5Checksum", AppMemberOf<T>(&BackupFile::md5Checksum))
                                 .Member("RemotePath", AppMemberOf<T>(&BackupFile::RemotePath))
                                 .Member("Owners", AppMemberOf<T>(&BackupFile::Owners))
                                 .Member("Modifiedby", AppMemberOf<T>(&BackupFile::Modifiedby))
                                 .Member("CreatedTime", AppMemberOf<T>(&BackupFile::CreatedTime))
                                 .Member("ModifiedTime", AppMemberOf<T>(&BackupFile::ModifiedTime))
                                 .Member("BackupAt", AppMemberOf<T>(&BackupFile::BackupAt));
                           });
}

// CalendarEventData and TaskData.
template <class T>
void RegisterAppItemVersion(docdb::BsonMapper& mapper) {
  mapper.RegisterEntity<T>([] { return T(); },
                           [](docdb::EntityMappingBuilder<T>& b) {
                             // The key is UID; Id is an ordinary field despite its name. The
                             // pointers are taken through T directly, so both types must offer all
                             // six members under these names.
                             b.Id("UID", &T::UID)
                                 .Member("ParentId", &T::ParentId)
                                 .Member("Id", &T::Id)
                                 .Member("Etag", &T::Etag)
                                 .Member("Data", &T::Data)
                                 .Member("BackupAt", &T::BackupAt);
                           });
}

// The seven members of SnapshotCalendarEvent, also those of SnapshotTasks after its status.
template <class T>
void AddAppSnapshotEntryMembers(docdb::EntityMappingBuilder<T>& b) {
  // Works on a builder the caller already holds, so that SnapshotTasks can list a field of its own
  // in the same registration. The key is set here too, which is why neither caller names one. T
  // must be SnapshotCalendarEvent or derive from it.
  b.Id("UID", AppMemberOf<T>(&SnapshotCalendarEvent::UID))
      .Member("ParentId", AppMemberOf<T>(&SnapshotCalendarEvent::ParentId))
      .Member("Id", AppMemberOf<T>(&SnapshotCalendarEvent::Id))
      .Member("Etag", AppMemberOf<T>(&SnapshotCalendarEvent::Etag))
      .Member("Summary", AppMemberOf<T>(&SnapshotCalendarEvent::Summary))
      .Member("TimeRange", AppMemberOf<T>(&SnapshotCalendarEvent::TimeRange))
      .Member("CreatedAt", AppMemberOf<T>(&SnapshotCalendarEvent::CreatedAt));
}

// SnapshotCalendarList and SnapshotTaskList.
template <class T>
void RegisterAppSnapshotList(docdb::BsonMapper& mapper) {
  mapper.RegisterEntity<T>([] { return T(); },
                           [](docdb::EntityMappingBuilder<T>& b) {
                             // Here too Id is a plain field beside the key UID.
                             b.Id("UID", &T::UID)
                                 .Member("Id", &T::Id)
                                 .Member("Summary", &T::Summary)
                                 .Member("Updated", &T::Updated);
                           });
}

// SnapshotLog and TeamSnapshotLog.
template <class T>
void RegisterAppSnapshotLog(docdb::BsonMapper& mapper) {
  mapper.RegisterEntity<T>([] { return T(); },
                           [](docdb::EntityMappingBuilder<T>& b) {
                             // The log records are keyed by SID, where the other records
                             // registered here use UID.
                             b.Id("SID", &T::SID).Member("SnapshotId", &T::SnapshotId);
                           });
}

}  // namespace

// Shares its field list with RegisterBackupFile, so user-drive and shared-drive versions keep one
// layout. The type argument has to be written out, as the mapper offers nothing to deduce T from.
void RegisterBackupTeamFile(docdb::BsonMapper& mapper) {
  RegisterAppFileVersion<BackupTeamFile>(mapper);
}

void RegisterBackupFileSnapshot(docdb::BsonMapper& mapper) {
  using T = BackupFileSnapshot;
  mapper.RegisterEntity<T>([] { return T(); },
                           [](docdb::EntityMappingBuilder<T>& b) {
                             // FolderId is a field but takes no part in UniqueIndexed, which uses
                             // FileId and Version: an entry cloned into another folder computes
                             // the same text. The mapped key is UID alone.
                             b.Id("UID", &T::UID)
                                 .Member("FolderId", &T::FolderId)
                                 .Member("FileId", &T::FileId)
                                 .Member("Version", &T::Version)
                                 .Member("Name", &T::Name)
                                 .Member("IsFolder", &T::IsFolder)
                                 .Member("IsTrashed", &T::IsTrashed)
                                 .Member("IsStarred", &T::IsStarred)
                                 .Member("IsSharedWithMe", &T::IsSharedWithMe);
                           });
}

// Gets the same key and field as SnapshotLog, so a change to the shared template alters both
// layouts.
void RegisterTeamSnapshotLog(docdb::BsonMapper& mapper) {
  RegisterAppSnapshotLog<TeamSnapshotLog>(mapper);
}

// Takes the layout TaskData also gets; a field that only calendar events have would need a
// separate list.
void RegisterCalendarEventData(docdb::BsonMapper& mapper) {
  RegisterAppItemVersion<CalendarEventData>(mapper);
}

void RegisterSnapshotCalendarEvent(docdb::BsonMapper& mapper) {
  using T = SnapshotCalendarEvent;
  // AppMemberOf leaves the pointers as they are in this call, since T is SnapshotCalendarEvent
  // itself.
  mapper.RegisterEntity<T>(
      [] { return T(); }, [](docdb::EntityMappingBuilder<T>& b) { AddAppSnapshotEntryMembers(b); });
}

// SnapshotCalendarList must have UID, Id, Summary and Updated, or the shared template does not
// compile.
void RegisterSnapshotCalendarList(docdb::BsonMapper& mapper) {
  RegisterAppSnapshotList<SnapshotCalendarList>(mapper);
}

void RegisterContactData(docdb::BsonMapper& mapper) {
  using T = ContactData;
  mapper.RegisterEntity<T>([] { return T(); },
                           [](docdb::EntityMappingBuilder<T>& b) {
                             // RegisterAppItemVersion does not fit this record: it lists
                             // ResourceName where the calendar and task items have ParentId and
                             // Id.
                             b.Id("UID", &T::UID)
                                 .Member("ResourceName", &T::ResourceName)
                                 .Member("Etag", &T::Etag)
                                 .Member("Data", &T::Data)
                                 .Member("BackupAt", &T::BackupAt);
                           });
}

void RegisterSnapshotContact(docdb::BsonMapper& mapper) {
  using T = SnapshotContact;
  mapper.RegisterEntity<T>([] { return T(); },
                           [](docdb::EntityMappingBuilder<T>& b) {
                             // GroupIDs goes through Collection, as the TextList members of the
                             // Gmail records do; the others are single values.
                             b.Id("UID", &T::UID)
                                 .Member("ResourceName", &T::ResourceName)
                                 .Member("Etag", &T::Etag)
                                 .Collection("GroupIDs", &T::GroupIDs)
                                 .Member("DisplayName", &T::DisplayName)
                                 .Member("Email", &T::Email)
                                 .Member("Photo", &T::Photo)
                                 .Member("Summary", &T::Summary);
                           });
}

void RegisterSnapshotContactGroup(docdb::BsonMapper& mapper) {
  using T = SnapshotContactGroup;
  mapper.RegisterEntity<T>([] { return T(); },
                           [](docdb::EntityMappingBuilder<T>& b) {
                             // The mapping declares no link between these records and the GroupIDs
                             // of SnapshotContact, so code that needs one has to match the values
                             // itself.
                             b.Id("UID", &T::UID)
                                 .Member("ResourceName", &T::ResourceName)
                                 .Member("Name", &T::Name)
                                 .Member("FormattedName", &T::FormattedName)
                                 .Member("GroupType", &T::GroupType);
                           });
}

// Registers BackupFile only; BackupTeamFile derives from it but has its own call,
// RegisterBackupTeamFile.
void RegisterBackupFile(docdb::BsonMapper& mapper) {
  RegisterAppFileVersion<BackupFile>(mapper);
}

void RegisterBackupGmailLabel(docdb::BsonMapper& mapper) {
  using T = BackupGmailLabel;
  // The defaults from T() matter here: Type starts as "system", which is how a label without that
  // field gets its type. Name starts as empty text, while LabelId and the two visibility members
  // start without a value.
  mapper.RegisterEntity<T>([] { return T(); },
                           [](docdb::EntityMappingBuilder<T>& b) {
                             b.Id("UID", &T::UID)
                                 .Member("LabelId", &T::LabelId)
                                 .Member("Name", &T::Name)
                                 .Member("Type", &T::Type)
                                 .Member("MessageListVisibility", &T::MessageListVisibility)
                                 .Member("LabelListVisibility", &T::LabelListVisibility);
                           });
}

void RegisterBackupGmailMessage(docdb::BsonMapper& mapper) {
  using T = BackupGmailMessage;
  mapper.RegisterEntity<T>([] { return T(); },
                           [](docdb::EntityMappingBuilder<T>& b) {
                             // LabelIds and Attachments are TextList members and so use
                             // Collection. MimeFilePath carries only a path; the MIME object
                             // itself is not part of the record.
                             b.Id("UID", &T::UID)
                                 .Collection("LabelIds", &T::LabelIds)
                                 .Member("ThreadId", &T::ThreadId)
                                 .Member("MsgID", &T::MsgID)
                                 .Member("From", &T::From)
                                 .Member("To", &T::To)
                                 .Member("Subject", &T::Subject)
                                 .Member("Snippet", &T::Snippet)
                                 .Member("InternalDate", &T::InternalDate)
                                 .Member("MimeFilePath", &T::MimeFilePath)
                                 .Member("FileSize", &T::FileSize)
                                 .Collection("Attachments", &T::Attachments)
                                 .Member("IsDeleted", &T::IsDeleted);
                           });
}

void RegisterBackupGmailThread(docdb::BsonMapper& mapper) {
  using T = BackupGmailThread;
  mapper.RegisterEntity<T>([] { return T(); },
                           [](docdb::EntityMappingBuilder<T>& b) {
                             // A thread has the single flag HasAttachment where a message has its
                             // Attachments list. IsDeleted is an int32_t and HasAttachment a bool,
                             // so the two marks are not interchangeable in type.
                             b.Id("UID", &T::UID)
                                 .Collection("LabelIds", &T::LabelIds)
                                 .Member("ThreadId", &T::ThreadId)
                                 .Member("From", &T::From)
                                 .Member("To", &T::To)
                                 .Member("Subject", &T::Subject)
                                 .Member("Snippet", &T::Snippet)
                                 .Member("InternalDate", &T::InternalDate)
                                 .Member("IsDeleted", &T::IsDeleted)
                                 .Member("HasAttachment", &T::HasAttachment);
                           });
}

// TeamSnapshotLog is a separate type with its own registration, though the layout is the same.
void RegisterSnapshotLog(docdb::BsonMapper& mapper) {
  RegisterAppSnapshotLog<SnapshotLog>(mapper);
}

void RegisterTaskData(docdb::BsonMapper& mapper) {
  RegisterAppItemVersion<TaskData>(mapper);
}

// Changing the list template for task lists changes calendar lists as well.
void RegisterSnapshotTaskList(docdb::BsonMapper& mapper) {
  RegisterAppSnapshotList<SnapshotTaskList>(mapper);
}

void RegisterSnapshotTasks(docdb::BsonMapper& mapper) {
  using T = SnapshotTasks;
  mapper.RegisterEntity<T>([] { return T(); },
                           [](docdb::EntityMappingBuilder<T>& b) {
                             // Both the member and its field name are lower-case, unlike the
                             // fields added below.
                             b.Member("status", &T::status);
                             // Adds the key UID and six inherited fields to the same builder,
                             // which makes seven fields beside the key.
                             AddAppSnapshotEntryMembers(b);
                           });
}

}  // namespace catalogue::record_mappings
