// Each type with its members in writing order, under the names as declared.
#include "web/payload/history_payload_registration.h"

#include <vector>

#include "jobs/application_json_context_builders.h"
#include "web/payload/history_payloads.h"
#include "web/payload/web_payload_json_members.h"

namespace web {
// Named, so that its using-declarations stay here in a unity build.
namespace history_registration {

using jobs::Field;
using jobs::JsonTypeRegistry;

// Describes the three backup views: the row types first, then the payloads that carry them, then
// the row lists. A row member added to a struct reaches the JSON only once it has a Field here,
// and its place among the calls is its place in the output.
void RegisterBackupPayloads(JsonTypeRegistry& r) {
  using I = BackupHistoryItem;
  r.Object<I>(
      Field("bid", &I::bid), Field("usercount", &I::usercount), Field("status", &I::status),
      Field("icon", &I::icon), Field("startAt", &I::startAt), Field("duration", &I::duration),
      Field("errorcount", &I::errorcount), Field("calendars", &I::calendars),
      Field("tasks", &I::tasks), Field("contacts", &I::contacts), Field("gmail", &I::gmail),
      Field("drives", &I::drives), Field("totals", &I::totals), Field("errmsg", &I::errmsg));
  using D = BackupDetailItem;
  // These rows carry useremail in place of bid and usercount, and have no errmsg; the other keys
  // match the history rows.
  r.Object<D>(Field("useremail", &D::useremail), Field("status", &D::status),
              Field("icon", &D::icon), Field("startAt", &D::startAt),
              Field("duration", &D::duration), Field("errorcount", &D::errorcount),
              Field("calendars", &D::calendars), Field("tasks", &D::tasks),
              Field("contacts", &D::contacts), Field("gmail", &D::gmail),
              Field("drives", &D::drives), Field("totals", &D::totals));
  using E = BackupErrorItem;
  r.Object<E>(Field("startAt", &E::startAt), Field("app", &E::app), Field("account", &E::account),
              Field("message", &E::message));
  // SharedField reads through the shared_ptr: Get copies the PageData into an optional, and a null
  // pointer gives an empty one, so the page is left out instead of being dereferenced.
  r.Object<BackupHistoryPayload>(SharedField("page", &BackupHistoryPayload::page),
                                 Field("history", &BackupHistoryPayload::history));
  r.Object<BackupDetailsPayload>(SharedField("page", &BackupDetailsPayload::page),
                                 Field("history", &BackupDetailsPayload::history));
  // All three backup payloads use the key "history", but each with its own row type.
  r.Object<BackupErrorsPayload>(SharedField("page", &BackupErrorsPayload::page),
                                Field("history", &BackupErrorsPayload::history));
  // The vectors are types of their own to the registry, apart from their elements; these are the
  // ones the history members hold.
  r.List<std::vector<BackupHistoryItem>>();
  r.List<std::vector<BackupDetailItem>>();
  r.List<std::vector<BackupErrorItem>>();
}

void RegisterRestorePayloads(JsonTypeRegistry& r) {
  using I = RestoreHistoryItem;
  // "error" and "errors" are two separate text members, so neither key can stand in for the other.
  r.Object<I>(Field("tid", &I::tid), Field("app", &I::app), Field("status", &I::status),
              Field("summary", &I::summary), Field("icon", &I::icon), Field("error", &I::error),
              Field("startAt", &I::startAt), Field("duration", &I::duration),
              Field("errors", &I::errors), Field("items", &I::items), Field("sizes", &I::sizes));
  using D = RestoreDetailItem;
  r.Object<D>(Field("icon", &D::icon), Field("status", &D::status),
              Field("restoreAt", &D::restoreAt), Field("desc", &D::desc), Field("err", &D::err));
  r.Object<RestoreHistoryPayload>(SharedField("page", &RestoreHistoryPayload::page),
                                  Field("history", &RestoreHistoryPayload::history));
  // The key strings are given by hand, so the capitals must be kept here as well as in the struct.
  r.Object<RestoreDetailsPayload>(SharedField("Page", &RestoreDetailsPayload::Page),
                                  Field("Details", &RestoreDetailsPayload::Details));
  r.List<std::vector<RestoreHistoryItem>>();
  r.List<std::vector<RestoreDetailItem>>();
  using F = RestoreFormData;
  // This type is read as well as written, so a changed key string alters both the accepted request
  // and the echoed answer.
  r.Object<F>(Field("uid", &F::uid), Field("snapshotid", &F::snapshotid),
              Field("toUser", &F::toUser), Field("targetType", &F::targetType),
              Field("summary", &F::summary), Field("groups", &F::groups), Field("items", &F::items),
              Field("targetFolder", &F::targetFolder));
}

}  // namespace history_registration

// Must run before the application JSON context is first built, as the context then takes no new
// types and throws std::logic_error.
void RegisterHistoryPayloadJsonTypes(jobs::JsonTypeRegistry& registry) {
  history_registration::RegisterBackupPayloads(registry);
  history_registration::RegisterRestorePayloads(registry);
}

}  // namespace web
