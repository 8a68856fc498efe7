// The application catalogues, one run (milliseconds unless noted, lower is better):
//   gmail_load_1m            1,000 labels, 1,000,000 messages in transactions of 5,000 and
//                            200,000 threads in maps of 5,000, on a new file
//   gmail_insert_message     10,000 single inserts of new messages on the full file
//   gmail_history            10,000 history records, in turn a label added, a label removed and a
//                            message deleted, one call each
//   gmail_label_page         the largest (300,000 messages) and the smallest label, first and a
//                            deep page, each with its page count, five times
//   gmail_search_page        a keyword and a date range, first and a deep page, with counts,
//                            five times
//   gmail_thread_messages    the messages of 1,000 threads
//   gmail_restore_selection  the count and the messages of 10 labels and 1,000 threads
//   peak_memory              peak resident memory of each Gmail side's child (MB)
// beside SQLite 3 with the same tables, indexes and transactions; and against budgets:
//   vcard_export, ics_export  CPU microseconds per item (budget 50)
//   drive_restore_tree        a restore tree of a whole 200,000-row snapshot with 20,000
//                             folders (budget 1,000 ms)
// Arguments: a scale divisor for a quick run (bench/run app_catalogues_bench 10 loads 100,000
// messages); the rows' names stay.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <unistd.h>

#include "bench/app_catalogues_bench/app_catalogues_sides.h"
#include "bench/bench_child.h"
#include "bench/docdb_bench_support.h"
#include "catalogue/dovu_ro_aot_mappings.h"
#include "docdb/client/bson_mapper.h"

namespace {

using app_catalogues_bench::GmailTimes;

void PrintBudget(const std::string& row, double ours, double budget, const std::string& unit) {
  std::printf("RESULT %s ours=%.3f budget=%.3f ratio=%.3f unit=%s lower_is_better=1\n",
              row.c_str(), ours, budget, ours / budget, unit.c_str());
  std::fflush(stdout);
}

void CheckSameWork(const GmailTimes& ours, const GmailTimes& peer) {
  if (ours.pages_total != peer.pages_total || ours.rows_read != peer.rows_read ||
      ours.restore_count != peer.restore_count || ours.restore_rows != peer.restore_rows ||
      ours.rows_read == 0) {
    throw std::runtime_error(
        "the sides did different work: pages " + std::to_string(ours.pages_total) + " and " +
        std::to_string(peer.pages_total) + ", rows " + std::to_string(ours.rows_read) + " and " +
        std::to_string(peer.rows_read) + ", restore " + std::to_string(ours.restore_count) + "/" +
        std::to_string(ours.restore_rows) + " and " + std::to_string(peer.restore_count) + "/" +
        std::to_string(peer.restore_rows));
  }
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  namespace acb = app_catalogues_bench;
  acb::GmailScale scale;
  if (argc > 1) {
    int divisor = std::atoi(argv[1]);
    if (divisor < 1) {
      std::fprintf(stderr, "usage: app_catalogues_bench [scale divisor]\n");
      return 2;
    }
    scale.messages /= divisor;
    scale.threads /= divisor;
    scale.largest_label /= divisor;
  }
  // As start-up does before any catalogue file is opened.
  docdb::BsonMapper::Global().EnumsAsIntegers = true;
  catalogue::DovuRoAotMappings::Register(&docdb::BsonMapper::Global());
  fs::path folder =
      fs::temp_directory_path() / ("app_catalogues_bench_" + std::to_string(::getpid()));
  try {
    fs::create_directories(folder);
    GmailTimes ours = bench_child::InChild<GmailTimes>(
        [&] { return acb::RunGmailOurs(folder / "ours", scale); });
    GmailTimes peer = bench_child::InChild<GmailTimes>(
        [&] { return acb::RunGmailSqlite(folder / "sqlite", scale); });
    CheckSameWork(ours, peer);
    using docdb_bench::PrintResult;
    PrintResult("gmail_load_1m", ours.load, peer.load, "ms");
    PrintResult("gmail_insert_message", ours.insert_message, peer.insert_message, "ms");
    PrintResult("gmail_history", ours.history, peer.history, "ms");
    PrintResult("gmail_label_page", ours.label_page, peer.label_page, "ms");
    PrintResult("gmail_search_page", ours.search_page, peer.search_page, "ms");
    PrintResult("gmail_thread_messages", ours.thread_messages, peer.thread_messages, "ms");
    PrintResult("gmail_restore_selection", ours.restore_selection, peer.restore_selection, "ms");
    PrintResult("peak_memory", ours.peak_megabytes, peer.peak_megabytes, "MB");
    PrintBudget("vcard_export", acb::VCardExportMicroseconds(), 50, "us");
    PrintBudget("ics_export", acb::ICalendarExportMicroseconds(), 50, "us");
    PrintBudget("drive_restore_tree", acb::DriveRestoreTreeMilliseconds(folder / "drive"), 1000,
                "ms");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "benchmark failed: %s\n", e.what());
    fs::remove_all(folder);
    return 1;
  }
  fs::remove_all(folder);
  return 0;
}
