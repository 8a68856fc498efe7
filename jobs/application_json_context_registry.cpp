// Every type with an application JSON form, each with its members in writing order. A type
// missing here has no JSON form, unless a library above adds it (application_json_extra_types.h).
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/calendar_event_display.h"
#include "catalogue/catalogue_enums.h"
#include "catalogue/contact_display.h"
#include "catalogue/restore_job_domain.h"
#include "catalogue/restore_task.h"
#include "catalogue/snapshot_day_count.h"
#include "catalogue/system_user.h"
#include "catalogue/task_display.h"
#include "google/google_app.h"
#include "host/throttling_settings.h"
#include "jobs/application_json_context_builders.h"
#include "jobs/application_json_extra_types.h"
#include "jobs/email_notification_records.h"
#include "jobs/password_recovery_request.h"

namespace jobs {

namespace {

void RegisterValues(JsonTypeRegistry& r) {
  r.Value<bool>();
  r.OptionalValue<bool>();
  r.Value<std::vector<uint8_t>>();
  r.Value<host::ExactDecimal>();
  r.Value<int32_t>();
  r.List<std::vector<int32_t>>();
  r.Value<int64_t>();
  r.OptionalValue<int64_t>();
  r.Value<std::string>();
  r.Value<docdb::DateTime>();
  r.Value<docdb::DateTimeOffset>();
  r.Value<JsonElement>();
  r.OptionalValue<JsonElement>();

  r.Enum<catalogue::BackupRestoreStatus>();
  r.Enum<google::GOOGLE_APP>();
  r.Enum<catalogue::SystemUserRole>();
}

void RegisterJobAndCatalogueRecords(JsonTypeRegistry& r) {
  using catalogue::RestoreFrom;
  using catalogue::RestoreJobDomain;
  using catalogue::RestoreSelection;
  using catalogue::RestoreTask;
  using catalogue::RestoreTo;
  using catalogue::SnapshotDayCount;
  using catalogue::SystemUser;

  r.Object<RestoreJobDomain>(
      Field("TID", &RestoreJobDomain::TID), Field("Summary", &RestoreJobDomain::Summary),
      Field("App", &RestoreJobDomain::App), Field("TaskJson", &RestoreJobDomain::TaskJson),
      Field("CreatedAt", &RestoreJobDomain::CreatedAt),
      Field("StartAt", &RestoreJobDomain::StartAt), Field("Duration", &RestoreJobDomain::Duration),
      Field("Status", &RestoreJobDomain::Status),
      Field("TotalFiles", &RestoreJobDomain::TotalFiles),
      Field("DoneFiles", &RestoreJobDomain::DoneFiles),
      Property("TotalError", &RestoreJobDomain::TotalError, &RestoreJobDomain::SetTotalError),
      Property("UploadSize", &RestoreJobDomain::UploadSize, &RestoreJobDomain::SetUploadSize));
  r.Object<RestoreTask>(Field("From", &RestoreTask::From), Field("To", &RestoreTask::To),
                        Field("Selection", &RestoreTask::Selection));
  r.Object<RestoreFrom>(Field("Domain", &RestoreFrom::Domain),
                        Field("UserId", &RestoreFrom::UserId),
                        Field("SharedDriveId", &RestoreFrom::SharedDriveId));
  r.Object<RestoreTo>(Field("Domain", &RestoreTo::Domain), Field("UserId", &RestoreTo::UserId),
                      Field("SharedDriveId", &RestoreTo::SharedDriveId),
                      Field("TargetFolderName", &RestoreTo::TargetFolderName));
  r.Object<RestoreSelection>(
      Field("SnapshotId", &RestoreSelection::SnapshotId), Field("IsAll", &RestoreSelection::IsAll),
      Field("Groups", &RestoreSelection::Groups), Field("Items", &RestoreSelection::Items));
  // An account's JSON goes to the console: never its salt or password hash.
  r.Object<SystemUser>(
      Field("UID", &SystemUser::UID), Field("Uname", &SystemUser::Uname),
      Field("Email", &SystemUser::Email), Field("CompanyName", &SystemUser::CompanyName),
      Field("Role", &SystemUser::Role), Field("Comment", &SystemUser::Comment),
      Field("Domains", &SystemUser::Domains), Field("CreatedAt", &SystemUser::CreatedAt),
      Field("IsActived", &SystemUser::IsActived));
  r.Positional<SnapshotDayCount>(Field("TimeYMD", &SnapshotDayCount::TimeYMD),
                                 Field("Counter", &SnapshotDayCount::Counter));
}

void RegisterDisplayRecords(JsonTypeRegistry& r) {
  using catalogue::CalendarEventDisplay;
  using catalogue::ContactDisplay;
  using catalogue::TaskDisplay;

  r.Positional<CalendarEventDisplay>(Field("CreatedTime", &CalendarEventDisplay::CreatedTime),
                                     Field("Summary", &CalendarEventDisplay::Summary),
                                     Field("StartTime", &CalendarEventDisplay::StartTime),
                                     Field("EndTime", &CalendarEventDisplay::EndTime),
                                     Field("Recurrence", &CalendarEventDisplay::Recurrence),
                                     Field("Description", &CalendarEventDisplay::Description));
  r.Positional<ContactDisplay>(Field("labels", &ContactDisplay::labels),
                               Field("content", &ContactDisplay::content));
  r.Positional<TaskDisplay>(
      Getter("Title", &TaskDisplay::Title), Getter("Notes", &TaskDisplay::Notes),
      Getter("Updated", &TaskDisplay::Updated), Getter("Due", &TaskDisplay::Due),
      Getter("Status", &TaskDisplay::Status), Getter("Deleted", &TaskDisplay::Deleted));
}

void RegisterOutboundRecords(JsonTypeRegistry& r) {
  using host::ThrottlingSettings;

  r.Object<PasswordRecoveryRequest>(Field("FullName", &PasswordRecoveryRequest::FullName),
                                    Field("Email", &PasswordRecoveryRequest::Email),
                                    Field("Url", &PasswordRecoveryRequest::Url));
  r.Object<ThrottlingSettings>(
      Field("WorkHoursEnabled", &ThrottlingSettings::WorkHoursEnabled),
      Field("WorkHoursMbps", &ThrottlingSettings::WorkHoursMbps),
      Field("NonWorkHoursEnabled", &ThrottlingSettings::NonWorkHoursEnabled),
      Field("NonWorkHoursMbps", &ThrottlingSettings::NonWorkHoursMbps),
      Field("WorkDays", &ThrottlingSettings::WorkDays),
      Field("WorkStartMinutes", &ThrottlingSettings::WorkStartMinutes),
      Field("WorkEndMinutes", &ThrottlingSettings::WorkEndMinutes));
}

// The report-mail wire format: every member under its declared JSON name.
void RegisterReportMailRecords(JsonTypeRegistry& r) {
  r.Object<EmailNotificationRequest>(
      Field("SchemaVersion", &EmailNotificationRequest::SchemaVersion).Named("schemaVersion"),
      Field("ReportType", &EmailNotificationRequest::ReportType).Named("reportType"),
      Field("Hwid", &EmailNotificationRequest::Hwid).Named("hwid"),
      Field("Recipients", &EmailNotificationRequest::Recipients).Named("recipients"),
      Field("GeneratedAt", &EmailNotificationRequest::GeneratedAt).Named("generatedAt"),
      Field("ServerName", &EmailNotificationRequest::ServerName).Named("serverName"),
      Field("Period", &EmailNotificationRequest::Period).Named("period"),
      Field("Domains", &EmailNotificationRequest::Domains).Named("domains"),
      Field("Storage", &EmailNotificationRequest::Storage).Named("storage"),
      Field("Alert", &EmailNotificationRequest::Alert).Named("alert"));
  r.Object<EmailReportPeriod>(
      Field("Frequency", &EmailReportPeriod::Frequency).Named("frequency"),
      Field("Start", &EmailReportPeriod::Start).Named("start"),
      Field("EndExclusive", &EmailReportPeriod::EndExclusive).Named("endExclusive"));
  r.Object<EmailDomainReport>(
      Field("Name", &EmailDomainReport::Name).Named("name"),
      Field("Status", &EmailDomainReport::Status).Named("status"),
      Field("JobCount", &EmailDomainReport::JobCount).Named("jobCount"),
      Field("SuccessCount", &EmailDomainReport::SuccessCount).Named("successCount"),
      Field("PartialCount", &EmailDomainReport::PartialCount).Named("partialCount"),
      Field("FailedCount", &EmailDomainReport::FailedCount).Named("failedCount"),
      Field("CancelledCount", &EmailDomainReport::CancelledCount).Named("cancelledCount"),
      Field("ProcessingCount", &EmailDomainReport::ProcessingCount).Named("processingCount"),
      Field("Gmail", &EmailDomainReport::Gmail).Named("gmail"),
      Field("Drive", &EmailDomainReport::Drive).Named("drive"),
      Field("Calendar", &EmailDomainReport::Calendar).Named("calendar"),
      Field("Contacts", &EmailDomainReport::Contacts).Named("contacts"),
      Field("Tasks", &EmailDomainReport::Tasks).Named("tasks"),
      Field("SharedDrives", &EmailDomainReport::SharedDrives).Named("sharedDrives"),
      Field("Total", &EmailDomainReport::Total).Named("total"),
      Field("Errors", &EmailDomainReport::Errors).Named("errors"));
  r.Object<EmailReportMetric>(Field("Items", &EmailReportMetric::Items).Named("items"),
                              Field("Bytes", &EmailReportMetric::Bytes).Named("bytes"));
  r.Object<EmailStorageReport>(
      Field("Kind", &EmailStorageReport::Kind).Named("kind"),
      Field("Provider", &EmailStorageReport::Provider).Named("provider"),
      Field("Location", &EmailStorageReport::Location).Named("location"),
      Field("Available", &EmailStorageReport::Available).Named("available"),
      Field("FreeBytes", &EmailStorageReport::FreeBytes).Named("freeBytes"),
      Field("TotalBytes", &EmailStorageReport::TotalBytes).Named("totalBytes"),
      Field("Level", &EmailStorageReport::Level).Named("level"));
  r.Object<EmailStorageAlert>(
      Field("BackupSuspended", &EmailStorageAlert::BackupSuspended).Named("backupSuspended"),
      Field("Storage", &EmailStorageAlert::Storage).Named("storage"));
  r.Object<EmailApiResponse>(Field("Code", &EmailApiResponse::Code).Named("code"),
                             Field("Message", &EmailApiResponse::Message).Named("msg"));
}

void RegisterListsAndMaps(JsonTypeRegistry& r) {
  r.List<std::vector<catalogue::SnapshotDayCount>>();
  r.List<std::vector<EmailDomainReport>>();
  r.List<std::vector<EmailStorageReport>>();
  // The list of strings, in both of its C++ forms: elements that may be null or not.
  r.List<std::vector<std::string>>();
  r.List<std::vector<std::optional<std::string>>>();
  r.Map<std::map<std::string, std::string>>();
}

}  // namespace

void RegisterApplicationJsonTypes(JsonTypeRegistry& registry) {
  RegisterValues(registry);
  RegisterJobAndCatalogueRecords(registry);
  RegisterDisplayRecords(registry);
  RegisterOutboundRecords(registry);
  RegisterReportMailRecords(registry);
  RegisterListsAndMaps(registry);
  RegisterExtraJsonTypes(registry);
}

}  // namespace jobs
