// The behaviour of the records beyond plain data: the earliest start of a history detail under
// concurrent tasks, the fallback totals, the atomic counters of a restore job and their copies,
// the initial values, and the conversions of stored date-times for the host utilities.
#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <random>
#include <thread>
#include <vector>

#include "catalogue/backup_history_detail.h"
#include "catalogue/backup_user.h"
#include "catalogue/catalogue_time.h"
#include "catalogue/domain_info.h"
#include "catalogue/restore_job_domain.h"
#include "catalogue/snapshot_day_count.h"
#include "catalogue/system_user.h"
#include "docdb/document/platform_errors.h"
#include "host/ruv_utilities.h"

namespace catalogue {
namespace {

using docdb::DateTime;

// Every time made here falls on 1 March 2024 at zero seconds, so two of them differ by hour and
// minute alone.
DateTime At(int hour, int minute = 0) {
  return DateTime(2024, 3, 1, hour, minute, 0);
}

// A new detail reads as the minimum value, which therefore has to mean "not set": taken as a real
// time it would beat every later one. Here 10:00 replaces it, 9:00 replaces 10:00, and 11:00 is
// ignored.
TEST(BackupHistoryDetailTest, StartAtKeepsTheEarliestTimeGiven) {
  BackupHistoryDetail detail;
  EXPECT_TRUE(detail.StartAt().IsMinValue());
  detail.SetStartAt(At(10));
  detail.SetStartAt(At(9));
  detail.SetStartAt(At(11));
  EXPECT_EQ(detail.StartAt(), At(9));
}

TEST(BackupHistoryDetailTest, StartAtFromManyThreadsAtOnceLeavesTheEarliest) {
  constexpr int kThreads = 8;
  constexpr int kTimesPerThread = 200;
  for (int round = 0; round < 5; ++round) {
    BackupHistoryDetail detail;  // its lock is made by whichever thread comes first
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        // Thread t gets 1 + t, 9 + t, 17 + t and so on, so no minute is given twice and together
        // the threads cover 1 to 1600 (the last is 1 + 7 + 8 * 199).
        std::vector<int> minutes(kTimesPerThread);
        for (int i = 0; i < kTimesPerThread; ++i)
          minutes[i] = 1 + t + kThreads * i;  // minute 1 is thread 0's, the earliest of all
        // The seed differs for each thread and round but is the same on every run, so minute 1
        // comes at varying points while a failure can be repeated.
        std::shuffle(minutes.begin(), minutes.end(), std::mt19937(round * kThreads + t));
        // The lists are ready before the wait, so the threads reach their first SetStartAt on the
        // new detail close together.
        start.arrive_and_wait();
        for (int minute : minutes) {
          // Minutes run past 59 and, at 1600, into the next day, so they are added to midnight and
          // not passed to At as its minute.
          detail.SetStartAt(At(0).AddMinutes(minute));
          BackupHistoryDetail copy = detail;  // copies read the start under the lock too
          // This thread has already set a time, so whatever the others do the copy must hold a
          // real start.
          EXPECT_FALSE(copy.StartAt().IsMinValue());
        }
      });
    }
    for (std::thread& thread : threads)
      thread.join();
    EXPECT_EQ(detail.StartAt(), At(0, 1)) << "round " << round;
  }
}

TEST(BackupHistoryDetailTest, TotalsFallBackToTheSumsWhileTheirOwnIsZero) {
  BackupHistoryDetail detail;
  detail.DriveFileCount = 1;
  detail.MailCount = 2;
  detail.TaskCount = 3;
  detail.CalendarCount = 4;
  detail.ContactCount = 5;
  // Two sizes of 3,000,000,000 exceed a signed 32-bit value each, and their sum exceeds an
  // unsigned one, so the fallback has to add in 64 bits.
  detail.DriveTotalSize = 3'000'000'000;
  detail.ContactTotalSize = 3'000'000'000;
  EXPECT_EQ(detail.TotalCount(), 15);
  EXPECT_EQ(detail.TotalSize(), 6'000'000'000);
  // Once non-zero, the detail's own totals win over the sums: 7 is returned although the counts
  // still add up to 15.
  detail.SetTotalCount(7);
  detail.SetTotalSize(9);
  EXPECT_EQ(detail.TotalCount(), 7);
  EXPECT_EQ(detail.TotalSize(), 9);
  // Zero stands for "no total of its own", so setting it brings back 1 + 2 + 3 + 4 + 5 = 15.
  detail.SetTotalCount(0);
  EXPECT_EQ(detail.TotalCount(), 15);
}

TEST(BackupHistoryDetailTest, ACopyIsIndependentOfItsSource) {
  BackupHistoryDetail source;
  source.SetStartAt(At(10));
  source.SetTotalCount(4);
  BackupHistoryDetail copy = source;
  copy.SetStartAt(At(8));
  EXPECT_EQ(source.StartAt(), At(10));
  EXPECT_EQ(copy.StartAt(), At(8));
  EXPECT_EQ(copy.TotalCount(), 4);
  BackupHistoryDetail assigned;
  // One o'clock is earlier than the source's ten, so an assignment that went through the
  // keep-the-earliest rule would leave 1:00 here.
  assigned.SetStartAt(At(1));
  assigned = source;
  EXPECT_EQ(assigned.StartAt(), At(10)) << "assignment replaces, it does not keep the earliest";
}

TEST(RestoreJobDomainTest, ErrorsCountedFromManyThreadsAreAllKept) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 1000;
  RestoreJobDomain job;
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < kPerThread; ++i) {
        job.IncrementTotalError();
        // The value is widened before the shift, as shifting a 32-bit int by 33 is undefined.
        // Another thread may overwrite it before the read below, so the check uses what holds for
        // each thread's value: a multiple of 2^33.
        job.SetUploadSize(int64_t{t} << 33);  // whole 64-bit values, never torn
        int64_t seen = job.UploadSize();
        EXPECT_EQ(seen % (int64_t{1} << 33), 0);
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  // Read after the joins, the count must be exactly 8 * 1000 = 8000; an increment that was not
  // atomic could lose some.
  EXPECT_EQ(job.TotalError(), kThreads * kPerThread);
}

TEST(RestoreJobDomainTest, CopiesCarryTheCountersAndAreIndependent) {
  RestoreJobDomain job;
  job.TID = 3;
  job.SetTotalError(2);
  job.SetUploadSize(7'000'000'000);
  job.TaskJson = RestoreTask();
  RestoreJobDomain copy = job;
  // Only the copy is raised, from 2 to 3; a counter shared between the two would show 3 in the job
  // as well.
  copy.IncrementTotalError();
  EXPECT_EQ(copy.TID, 3);
  EXPECT_EQ(copy.TotalError(), 3);
  EXPECT_EQ(job.TotalError(), 2);
  EXPECT_EQ(copy.UploadSize(), 7'000'000'000);
  EXPECT_TRUE(copy.TaskJson.has_value());
  RestoreJobDomain assigned;
  assigned = job;
  EXPECT_EQ(assigned.UploadSize(), 7'000'000'000);
  EXPECT_EQ(assigned.TotalError(), 2);
}

TEST(RecordInitialValuesTest, NewRecordsHoldTheirDefaults) {
  DomainInfo domain;
  EXPECT_TRUE(domain.IsGmail && domain.IsDrive && domain.IsCalendar && domain.IsTasks &&
              domain.IsContacts);
  EXPECT_FALSE(domain.IsSharedWithMe);
  EXPECT_TRUE(domain.IsAutoBackupNewUser);
  EXPECT_FALSE(domain.IsAutoBackupSharedDrive);
  EXPECT_EQ(domain.Retentions, -7);
  EXPECT_EQ(domain.BakInterval, 30);
  // An absent domain reads back as empty text, so callers of Domain() need no check for a missing
  // value.
  domain.SetDomain(std::nullopt);
  EXPECT_EQ(domain.Domain(), "");

  // The clock is read on both sides of the constructor, so CreatedAt can be checked without
  // knowing the exact time.
  DateTime before = DateTime::Now();
  SystemUser user;
  DateTime after = DateTime::Now();
  EXPECT_EQ(user.Role, SystemUserRole::SystemAdmin);
  EXPECT_TRUE(user.IsActived);
  EXPECT_EQ(user.Comment, std::optional<std::string>("User"));
  ASSERT_TRUE(user.Domains.has_value());
  EXPECT_TRUE(user.Domains->empty());
  EXPECT_EQ(user.CreatedAt.Kind(), docdb::DateTimeKind::Local);
  EXPECT_TRUE(before <= user.CreatedAt && user.CreatedAt <= after) << "made at construction";

  BackupUser backup_user;
  EXPECT_TRUE(backup_user.LastBackup.IsMinValue());
  backup_user.GmailFileUsed = 3;
  backup_user.TasksDBUsed = 4;
  EXPECT_EQ(backup_user.TotalUsed(), 7);
}

TEST(SnapshotDayCountTest, IsAValueWithItsTextForm) {
  SnapshotDayCount day("2024-03-01", 3);
  EXPECT_EQ(day.ToString(), "SnapshotDayCount { TimeYMD = 2024-03-01, Counter = 3 }");
  EXPECT_EQ(day, SnapshotDayCount("2024-03-01", 3));
  EXPECT_FALSE(day == SnapshotDayCount("2024-03-02", 3));
  EXPECT_FALSE(day == SnapshotDayCount("2024-03-01", 4));
}

TEST(CatalogueTimeTest, StoredDateTimesConvertBothWaysUnchanged) {
  // The cases take both ends of the range, ticks finer than the milliseconds, a moment just before
  // 1970, where Unix time is negative, and the last day of a leap year.
  const std::vector<DateTime> cases = {
      DateTime(),
      DateTime::MaxValue(),
      DateTime(2024, 3, 1, 10, 15, 30, 123, docdb::DateTimeKind::Utc).AddTicks(4567),
      DateTime(1969, 12, 31, 23, 59, 59, 999, docdb::DateTimeKind::Local),
      DateTime(2028, 12, 31),
  };
  for (const DateTime& value : cases) {
    host::DateTime host = ToHostDateTime(value);
    DateTime back = ToStoredDateTime(host);
    EXPECT_EQ(back.Ticks(), value.Ticks()) << value.ToRoundTripString();
    // Equal ticks do not show that the kind survived, so it is compared separately.
    EXPECT_EQ(back.Kind(), value.Kind()) << value.ToRoundTripString();
  }
  // A round trip would also pass if both conversions were off by the same amount, so the minimum
  // and the Unix epoch are pinned to fixed host values.
  EXPECT_EQ(ToHostDateTime(DateTime()), host::DateTime::MinValue());
  EXPECT_EQ(host::RuvUtilities::ToUnixTimestamp(ToHostDateTime(DateTime::UnixEpoch())), 0);
}

TEST(CatalogueTimeTest, AReadingOutsideTheStoredRangeIsRefused) {
  host::DateTime before_year_one = host::DateTime::MinValue();
  // The host clock can hold a reading one tick below its minimum, and the conversion must throw
  // for it, not wrap or clamp.
  before_year_one.clock -= host::DateTime::Ticks(1);
  EXPECT_THROW(ToStoredDateTime(before_year_one), docdb::ArgumentOutOfRangeException);
}

}  // namespace
}  // namespace catalogue
