/*
 * Seeds the root's domain record, reads it back, and builds job and log rows in memory. SeedDomain
 * inserts straight into the collection of the domains file, while StoredDomain opens the same file
 * through DBDomains, so a test can seed a record, run the code under test and then see what
 * reached the file. The row builders touch no file; their caller decides where a row goes.
 */
#pragma once
// What the restore catalogue tests share: a domain record in the root's domains.db9, read back
// as the domains catalogue reads it, and job and log rows built from a few values.
#include <gtest/gtest.h>

#include <string>

#include "catalogue/catalogue_paths.h"
#include "catalogue/db_domains.h"
#include "catalogue/domain_info.h"
#include "catalogue/restore_job_domain.h"
#include "catalogue/restore_log.h"
#include "docdb/client/zolt_database.h"

namespace catalogue::fixtures {

inline void SeedDomain(const std::string& root, const std::string& domain, int64_t used = 0) {
  docdb::EngineSettings settings;
  settings.Filename = CataloguePaths::Join({root, DBDomains::kFileName});
  docdb::ZoltDatabase database(std::move(settings), docdb::ConnectionType::Shared);
  DomainInfo info;
  info.SetDomain(domain);
  info.DBUsed = used;
  info.TotalUsed = used;
  // Fixed whatever `used` is, so the sizes need not add up: used = 100 stores 100, 100 and 7.
  info.FileUsed = 7;
  database.GetCollection<DomainInfo>().Insert(info);
}

inline DomainInfo StoredDomain(const std::string& root, const std::string& domain) {
  DBDomains domains(root, "");
  EXPECT_TRUE(domains.OpenDB()) << domains.LastErrorMsg();
  std::optional<DomainInfo> info = domains.GetDomainInfo(domain);
  domains.CloseDB();
  // An ASSERT cannot leave a function that returns a value, so a missing record is reported here
  // and a default one is handed back.
  EXPECT_TRUE(info.has_value()) << domain;
  return info.value_or(DomainInfo());
}

inline RestoreJobDomain Job(BackupRestoreStatus status, const DateTime& created,
                            const DateTime& start = DateTime::MinValue(),
                            std::string summary = "job") {
  RestoreJobDomain job;
  job.Summary = std::move(summary);
  job.Status = status;
  job.CreatedAt = created;
  job.StartAt = start;
  return job;
}

inline RestoreLog Log(int32_t tid, RestoreStatus status, const DateTime& at,
                      std::string desc = "item") {
  RestoreLog log;
  log.TID = tid;
  // Built before `desc` is moved from below; the other order would read an emptied string.
  log.ItemId = "id-" + desc;
  log.ItemDesc = std::move(desc);
  log.Status = status;
  log.RestoreAt = at;
  return log;
}

}  // namespace catalogue::fixtures
