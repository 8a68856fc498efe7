// Our side of the Gmail rows: DBUserGmail on its own gmail.db9, opened once, called as the Gmail
// backup task, the console and the restorer call it.
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/app_catalogues_bench/app_catalogues_sides.h"
#include "bench/docdb_bench_support.h"
#include "catalogue/db_user_gmail.h"

namespace app_catalogues_bench {
namespace {

using docdb_bench::Milliseconds;

// The load's transactions of 5,000 messages, which the backup task opens around its inserts.
class BenchGmail : public catalogue::DBUserGmail {
 public:
  using DBUserGmail::DBUserGmail;
  void Begin() { Database->BeginTrans(); }
  void Commit() { Database->Commit(); }
};

catalogue::TextList Texts(const std::vector<std::string>& texts) {
  std::vector<catalogue::OptionalText> list(texts.begin(), texts.end());
  return list;
}

catalogue::BackupGmailMessage Stored(const GmailMessageSpec& spec) {
  catalogue::BackupGmailMessage msg;
  msg.LabelIds = Texts(spec.label_ids);
  msg.ThreadId = spec.thread_id;
  msg.MsgID = spec.msg_id;
  msg.From = spec.from;
  msg.To = spec.to;
  msg.Subject = spec.subject;
  msg.Snippet = spec.snippet;
  msg.InternalDate = spec.internal_date;
  msg.MimeFilePath = spec.mime_path;
  msg.FileSize = spec.file_size;
  msg.Attachments = Texts(spec.attachments);
  return msg;
}

catalogue::GmailHistoryEntry Entry(const GmailMessageSpec& msg, const std::string& label) {
  catalogue::GmailHistoryEntry entry;
  if (!label.empty())
    entry.LabelIds = Texts({label});
  entry.MessageId = msg.msg_id;
  entry.ThreadId = msg.thread_id;
  return entry;
}

void Check(bool ok, const char* what) {
  if (!ok)
    throw std::runtime_error(std::string(what) + " failed");
}

}  // namespace

GmailTimes RunGmailOurs(const std::filesystem::path& root, const GmailScale& scale) {
  std::filesystem::create_directories(root);
  BenchGmail gmail(root.string(), "bench.example.com", "100000000000000001", "");
  Check(gmail.OpenDB(), "OpenDB");
  GmailTimes times;
  times.load = Milliseconds([&] {
    std::vector<std::vector<int32_t>> labels = MessageLabels(scale);
    std::vector<catalogue::GmailListedLabel> listed;
    for (int32_t k = 0; k < scale.labels; ++k)
      listed.push_back({LabelId(k), "Label number " + std::to_string(k), std::string("user"),
                        std::string("show"), std::string("labelShow")});
    Check(gmail.InsertOrUpdateLabel(listed) == scale.labels, "InsertOrUpdateLabel");
    for (int32_t first = 0; first < scale.messages; first += kLoadBatch) {
      gmail.Begin();
      for (int32_t m = first; m < first + kLoadBatch && m < scale.messages; ++m)
        Check(gmail.InsertGmailMessage(Stored(MakeMessage(scale, m, labels[m]))),
              "InsertGmailMessage");
      gmail.Commit();
    }
    std::map<std::string, catalogue::BackupGmailMessage> batch;
    for (int32_t t = 0; t < scale.threads; ++t) {
      int32_t newest = t + (scale.messages / scale.threads - 1) * scale.threads;
      catalogue::BackupGmailMessage msg = Stored(MakeMessage(scale, newest, labels[newest]));
      batch.emplace(*msg.ThreadId, std::move(msg));
      if (static_cast<int32_t>(batch.size()) == kLoadBatch || t + 1 == scale.threads) {
        Check(gmail.InsertThreads(batch) == static_cast<int32_t>(batch.size()), "InsertThreads");
        batch.clear();
      }
    }
  });
  times.insert_message = Milliseconds([&] {
    for (int32_t i = 0; i < kSingleInserts; ++i)
      Check(gmail.InsertGmailMessage(
                Stored(MakeMessage(scale, scale.messages + i, {i % scale.labels}))),
            "InsertGmailMessage");
  });
  times.history = Milliseconds([&] {
    for (int32_t r = 0; r < kHistoryRecords; ++r) {
      HistorySpec h = MakeHistory(scale, r);
      GmailMessageSpec msg = MakeMessage(scale, h.message, {});
      if (h.kind == HistoryKind::LabelAdded)
        Check(gmail.LabelAdded({Entry(msg, LabelId(h.label))}), "LabelAdded");
      else if (h.kind == HistoryKind::LabelRemoved)
        Check(gmail.LabelRemoved({Entry(msg, LabelId(h.label))}), "LabelRemoved");
      else
        Check(gmail.MessagesDeleted({Entry(msg, "")}) >= 0, "MessagesDeleted");
    }
  });
  auto page = [&](const std::string& label, const std::string& keyword, const std::string& from,
                  const std::string& to, int32_t page_of_ten) {
    int32_t pages = gmail.GetThreadsPages(label, from, to, keyword);
    Check(pages > 0, "GetThreadsPages");
    times.pages_total += pages;
    times.rows_read += static_cast<int64_t>(
        gmail.GetThreads(label, from, to, keyword, PageOf(pages, page_of_ten)).size());
  };
  times.label_page = Milliseconds([&] {
    for (int32_t repeat = 0; repeat < kPageRepeats; ++repeat)
      for (const LabelPageSpec& spec : LabelPages(scale))
        page(spec.label, "", "", "", spec.page_of_ten);
  });
  times.search_page = Milliseconds([&] {
    for (int32_t repeat = 0; repeat < kPageRepeats; ++repeat)
      for (const SearchSpec& spec : Searches())
        page("", spec.keyword, spec.from, spec.to, spec.page_of_ten);
  });
  times.thread_messages = Milliseconds([&] {
    for (int32_t i = 0; i < kThreadReads; ++i)
      times.rows_read += static_cast<int64_t>(
          gmail.GetMessages(ThreadIdOf((i * 7919) % scale.threads)).size());
  });
  times.restore_selection = Milliseconds([&] {
    catalogue::RestoreSelection selection;
    selection.Groups = Texts(RestoreLabels());
    selection.Items = Texts(RestoreThreads(scale));
    times.restore_count = gmail.GetRestoreMessageCount(selection);
    times.restore_rows = static_cast<int64_t>(gmail.GetRestoreMessages(selection).size());
  });
  gmail.CloseDB();
  return times;
}

}  // namespace app_catalogues_bench
