#pragma once
// The page information of every console page and the overview's figures. One object per
// request; the status channel uses GetLast5EventsAsync and GetRemainMinutes without a request.
// Everything runs to completion on the caller's thread (the server's worker pool). Only
// GetRemainMinutes catches: other failures (a session without user or domain, a broken
// catalogue file) reach the caller.
#include <map>
#include <optional>
#include <string>

#include "web/api/api_base.h"
#include "web/payload/console_payloads.h"

namespace web {

class ApiCommons : public ApiBase {
 public:
  using KeyWordMap = std::map<std::string, OptionalText>;

  explicit ApiCommons(RequestContext* context) : ApiBase(context) {}

  // The answer for a page name (exact, case-sensitive): the sign-in page, the overview, the
  // settings pages behind their own role level, or the common header.
  WebApiResult GetPageInfoAsync(const std::string& page);
  WebApiResult GetPageInfoLoginAsync();
  // The header's keywords and "timeZone", the zone of the pages' dates (TimeZoneText).
  WebApiResult GetPageInfoBaseAsync();
  // The header's keywords; throws std::logic_error without a signed-in user and domain.
  KeyWordMap GetPageInfoCommonAsync();
  WebApiResult GetPageInfoOverviewAsync();
  // The overview's figures of the domain; none when the domain list has no such domain.
  std::optional<KeyWordMap> GetOverviewData(const std::string& domain);
  // HTML rows of the five newest backup and restore events of the domain.
  std::string GetLast5EventsAsync(const std::string& domain);
  // The time until the domain's next backup as the overview shows it; " - " on any failure.
  std::string GetRemainMinutes(const std::string& domain);

  // Queue a run-now or cancel command for the session's current domain with the job engine.
  // BackupNow also marks the domain running on the status channel at once; its failure there
  // reaches the caller after the command was queued.
  WebApiResult BackupNow();
  WebApiResult CancelNow();

  // Whether an answer of this object carried the session's form key (never compress it).
  bool IssuedFormKey() const { return issued_form_key_; }

 private:
  int32_t CurrentRole() const;

  bool issued_form_key_ = false;
};

}  // namespace web
