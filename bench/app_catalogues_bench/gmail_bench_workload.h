#pragma once
// The mailbox both sides of the Gmail rows load and query, generated the same way on each side:
// 1,000,000 messages in 200,000 threads of five, 1,000 labels whose sizes fall from 300,000
// messages to 1 (label k carries about 300,000 / (k+1)^1.826 messages, spread evenly over the
// mailbox), then the single inserts, history records and console requests of the timed rows.
// Everything is a pure function of its arguments, so each child makes its own copy.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace app_catalogues_bench {

struct GmailScale {
  int32_t messages = 1000000;
  int32_t threads = 200000;
  int32_t labels = 1000;
  int32_t largest_label = 300000;
};

constexpr int32_t kLoadBatch = 5000;
constexpr int32_t kSingleInserts = 10000;
constexpr int32_t kHistoryRecords = 10000;
constexpr int32_t kThreadReads = 1000;
constexpr int32_t kPageRepeats = 5;
constexpr int32_t kRestoreLabels = 10;
constexpr int32_t kRestoreThreads = 1000;
constexpr int64_t kFirstDateMs = 1600000000000;  // message m is dated m seconds later
constexpr int32_t kPageSize = 15;

struct GmailMessageSpec {
  std::string msg_id, thread_id, from, to, subject, snippet, mime_path;
  std::vector<std::string> label_ids;
  std::vector<std::string> attachments;
  int64_t internal_date = 0;
  int64_t file_size = 0;
};

inline std::string LabelId(int32_t k) {
  return std::string("Label_").append(std::to_string(k));
}
inline std::string ThreadIdOf(int32_t t) {
  return std::string("t").append(std::to_string(1000000000 + t));
}
inline int32_t LabelSize(const GmailScale& scale, int32_t k) {
  double size = scale.largest_label / std::pow(k + 1.0, 1.826);
  return size < 1 ? 1 : static_cast<int32_t>(size);
}
inline int32_t LabelStep(const GmailScale& scale, int32_t k) {
  return scale.messages / LabelSize(scale, k);
}

// Label lists of every message, built label by label (message m carries label k when
// m = k + j * step(k) for some j below the label's size).
inline std::vector<std::vector<int32_t>> MessageLabels(const GmailScale& scale) {
  std::vector<std::vector<int32_t>> labels(scale.messages);
  for (int32_t k = 0; k < scale.labels; ++k) {
    int32_t step = LabelStep(scale, k);
    for (int32_t j = 0, size = LabelSize(scale, k); j < size; ++j) {
      int64_t m = k + static_cast<int64_t>(j) * step;
      if (m < scale.messages)
        labels[m].push_back(k);
    }
  }
  return labels;
}

// Message m of the mailbox (m at or beyond scale.messages: the later single inserts).
inline GmailMessageSpec MakeMessage(const GmailScale& scale, int32_t m,
                                    const std::vector<int32_t>& labels) {
  GmailMessageSpec msg;
  int32_t thread = m % scale.threads;
  msg.msg_id = std::string("m").append(std::to_string(10000000000LL + m));
  msg.thread_id = ThreadIdOf(thread);
  msg.from = "sender" + std::to_string(m % 997) + "@example.com";
  msg.to = "user@bench.example.com";
  msg.subject = "Subject " + std::to_string(thread) + " about the quarterly numbers";
  msg.snippet = "Hello, this is message " + std::to_string(m) +
                " of the benchmark mailbox, with a snippet of about a hundred characters.";
  msg.mime_path = "gmail/" + msg.msg_id + ".eml";
  msg.internal_date = kFirstDateMs + static_cast<int64_t>(m) * 1000;
  msg.file_size = 2000 + m % 50000;
  for (int32_t k : labels)
    msg.label_ids.push_back(LabelId(k));
  if (m % 10 == 0)
    msg.attachments.push_back("report-" + std::to_string(m) + ".pdf");
  return msg;
}

// History record r: a label added to, a label removed from, or the deletion of one message.
enum class HistoryKind { LabelAdded, LabelRemoved, MessageDeleted };
struct HistorySpec {
  HistoryKind kind;
  int32_t message;
  int32_t label;
};
inline HistorySpec MakeHistory(const GmailScale& scale, int32_t r) {
  return {static_cast<HistoryKind>(r % 3), static_cast<int32_t>((r * 7919LL) % scale.messages),
          (r * 7) % scale.labels};
}

// The console's thread pages: the largest and the smallest label, first and a deep page.
struct LabelPageSpec {
  std::string label;
  int32_t page_of_ten;  // 0: the first page; else that tenth of the way down (deep pages)
};
inline std::vector<LabelPageSpec> LabelPages(const GmailScale& scale) {
  std::string largest = LabelId(0), smallest = LabelId(scale.labels - 1);
  return {{largest, 0}, {largest, 9}, {smallest, 0}, {smallest, 9}};
}
// Keyword and date-range searches: a keyword, "from" and "to" texts ("" for none).
struct SearchSpec {
  std::string keyword, from, to;
  int32_t page_of_ten;
};
inline std::vector<SearchSpec> Searches() {
  return {{"Subject 1234", "", "", 0},
          {"quarterly", "", "", 9},
          {"", "2020-09-14", "2020-09-20", 0},
          {"", "2020-09-14", "2020-09-20", 9}};
}
// Page number of `page_of_ten` in a result of `pages` pages.
inline int32_t PageOf(int32_t pages, int32_t page_of_ten) {
  return page_of_ten == 0 ? 1 : 1 + (pages - 1) * page_of_ten / 10;
}

// The restore selection: ten mid-sized labels and 1,000 threads.
inline std::vector<std::string> RestoreLabels() {
  std::vector<std::string> labels;
  for (int32_t k = 20; k < 20 + kRestoreLabels; ++k)
    labels.push_back(LabelId(k));
  return labels;
}
inline std::vector<std::string> RestoreThreads(const GmailScale& scale) {
  std::vector<std::string> threads;
  for (int32_t i = 0; i < kRestoreThreads; ++i)
    threads.push_back(ThreadIdOf((i * 193) % scale.threads));
  return threads;
}

// Milliseconds of each Gmail row, the child's peak memory, and what the reads returned (which
// must agree between the sides). Trivially copyable: a child writes it whole through a pipe.
struct GmailTimes {
  double load = 0, insert_message = 0, history = 0, label_page = 0, search_page = 0,
         thread_messages = 0, restore_selection = 0;
  double peak_megabytes = 0;
  int64_t pages_total = 0;     // sum of the page counts the page rows read
  int64_t rows_read = 0;       // rows of every page and thread read
  int64_t restore_count = 0;   // GetRestoreMessageCount's answer
  int64_t restore_rows = 0;    // rows GetRestoreMessages returned
};

}  // namespace app_catalogues_bench
