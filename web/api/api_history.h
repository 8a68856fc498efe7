#pragma once
// The history area: the backup runs of the session's current domain with the users, shared
// drives and errors of one run, and its restore jobs with the items of one job. Every answer is
// display text read from the domain's backup or restore catalogue, opened and closed within the
// call; nothing is logged, cached or written. Each operation catches its own failures.
//
// Beside the keys it reads by the rules of AreaForm, each job list takes "top": the newest
// run or job id the list showed when its paging began. Above 0 it leaves out what was filed
// later, so that paging on never shows a row twice or skips one while runs are added.
#include "web/api/api_base.h"
#include "web/http/form_data.h"

namespace web {

class ApiHistory : public ApiBase {
 public:
  using ApiBase::ApiBase;

  static constexpr int32_t kRowsPerPage = 15;
  static constexpr int32_t kRestoreItemsPerPage = 10;

  // "errOnly", "page", "top": runs newest first; a page past the last shows the last.
  WebApiResult GetBackupHistory(const FormData& form);
  // "bid", "isErr", "keyWord", "page": the run's users and shared drives in stored order.
  WebApiResult GetBackupDetails(const FormData& form);
  // "bid", "page": the run's errors in stored order.
  WebApiResult GetBackupErrors(const FormData& form);
  // "keyword", "errOnly", "page", "top": jobs newest request first.
  WebApiResult GetRestoreHistory(const FormData& form);
  // "tid", "page", "keyword": the job's items in the order they were recorded.
  WebApiResult GetRestoreDetails(const FormData& form);
};

}  // namespace web
