// The SQLite side of the Gmail rows: the three collections as tables, each list of label ids as
// a side table with an index on the label (what the multikey index of our file does), the same
// unique keys, indexes and transactions as the catalogue's operations, every value bound.
#include <sqlite3.h>

#include <chrono>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "bench/app_catalogues_bench/app_catalogues_sides.h"
#include "bench/docdb_bench_support.h"
#include "bench/sqlite_statement.h"

namespace app_catalogues_bench {
namespace {

using docdb_bench::Milliseconds;
using docdb_bench::Sqlite;
using docdb_bench::Statement;

constexpr const char* kSchema = R"(
CREATE TABLE BackupGmailLabel(UID INTEGER PRIMARY KEY, LabelId TEXT COLLATE NOCASE UNIQUE,
  Name TEXT, Type TEXT, MessageListVisibility TEXT, LabelListVisibility TEXT);
CREATE TABLE BackupGmailThread(UID INTEGER PRIMARY KEY, ThreadId TEXT COLLATE NOCASE UNIQUE,
  "From" TEXT, "To" TEXT, Subject TEXT COLLATE NOCASE, Snippet TEXT, InternalDate INTEGER,
  IsDeleted INTEGER, HasAttachment INTEGER);
CREATE INDEX Thread_date_index ON BackupGmailThread(InternalDate);
CREATE INDEX Thread_subject_index ON BackupGmailThread(Subject);
CREATE TABLE ThreadLabel(ThreadUID INTEGER, LabelId TEXT COLLATE NOCASE,
  PRIMARY KEY(ThreadUID, LabelId)) WITHOUT ROWID;
CREATE INDEX Thread_label_index ON ThreadLabel(LabelId);
CREATE TABLE BackupGmailMessage(UID INTEGER PRIMARY KEY, MsgID TEXT COLLATE NOCASE UNIQUE,
  ThreadId TEXT COLLATE NOCASE, "From" TEXT, "To" TEXT, Subject TEXT, Snippet TEXT,
  InternalDate INTEGER, MimeFilePath TEXT, FileSize INTEGER, Attachments TEXT,
  AttachmentCount INTEGER, IsDeleted INTEGER);
CREATE INDEX Message_thread_index ON BackupGmailMessage(ThreadId);
CREATE TABLE MessageLabel(MsgUID INTEGER, LabelId TEXT COLLATE NOCASE,
  PRIMARY KEY(MsgUID, LabelId)) WITHOUT ROWID;
CREATE INDEX Message_label_index ON MessageLabel(LabelId);
)";

constexpr const char* kThreadColumns =
    "t.UID, t.ThreadId, t.\"From\", t.\"To\", t.Subject, t.Snippet, t.InternalDate, t.IsDeleted, "
    "t.HasAttachment, (SELECT group_concat(LabelId) FROM ThreadLabel WHERE ThreadUID = t.UID)";
constexpr const char* kMessageColumns =
    "m.UID, m.MsgID, m.ThreadId, m.\"From\", m.\"To\", m.Subject, m.Snippet, m.InternalDate, "
    "m.MimeFilePath, m.FileSize, m.Attachments, m.IsDeleted, "
    "(SELECT group_concat(LabelId) FROM MessageLabel WHERE MsgUID = m.UID)";

std::string Joined(const std::vector<std::string>& texts) {
  std::string joined;
  for (const std::string& text : texts)
    joined.append(joined.empty() ? "" : "\n").append(text);
  return joined;
}

// Reads every column of every row, as a reader of the rows would.
int64_t ReadRows(Statement& query, int columns) {
  int64_t rows = 0;
  while (query.Step()) {
    for (int c = 0; c < columns; ++c)
      query.Text(c);
    ++rows;
  }
  query.Reset();
  return rows;
}

std::string Placeholders(size_t count, int first) {
  std::string text;
  for (size_t i = 0; i < count; ++i)
    text.append(i ? ",?" : "?").append(std::to_string(first + i));
  return text;
}

// Local midnight of a "yyyy-MM-dd" text in Unix milliseconds; the whole day for an upper bound.
int64_t DayBoundMs(const std::string& day, bool upper) {
  std::tm tm{};
  tm.tm_year = std::stoi(day.substr(0, 4)) - 1900;
  tm.tm_mon = std::stoi(day.substr(5, 2)) - 1;
  tm.tm_mday = std::stoi(day.substr(8, 2));
  tm.tm_isdst = -1;
  int64_t seconds = std::mktime(&tm) + (upper ? 23 * 3600 + 59 * 60 + 59 : 0);
  return seconds * 1000;
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The connection with its tables made, before any statement is prepared on them.
struct MailboxFile {
  explicit MailboxFile(const std::filesystem::path& file) : db(file) { db.Exec(kSchema); }
  Sqlite db;
};

class SqliteMailbox {
 public:
  explicit SqliteMailbox(const std::filesystem::path& file) : file_(file) {}

  void InsertLabels(const GmailScale& scale) {
    db_.Exec("BEGIN");
    Statement find(db_, "SELECT UID, Name FROM BackupGmailLabel WHERE LabelId = ?1");
    Statement insert(db_,
                     "INSERT INTO BackupGmailLabel(LabelId, Name, Type, MessageListVisibility, "
                     "LabelListVisibility) VALUES (?1, ?2, 'user', 'show', 'labelShow')");
    for (int32_t k = 0; k < scale.labels; ++k) {
      bool stored = find.Bind(LabelId(k)).Step();
      find.Reset();
      if (!stored)
        insert.Bind(LabelId(k), "Label number " + std::to_string(k)).Run();
    }
    db_.Exec("COMMIT");
  }

  // One message as InsertGmailMessage stores it: nothing when its id is stored.
  void InsertMessage(const GmailMessageSpec& msg) {
    bool stored = exists_.Bind(msg.msg_id).Step();
    exists_.Reset();
    if (stored)
      return;
    insert_message_
        .Bind(msg.msg_id, msg.thread_id, msg.from, msg.to, msg.subject, msg.snippet,
              msg.internal_date, msg.mime_path, msg.file_size, Joined(msg.attachments),
              static_cast<int64_t>(msg.attachments.size()))
        .Run();
    int64_t uid = insert_message_.LastId();
    for (const std::string& label : msg.label_ids)
      insert_message_label_.Bind(uid, label).Run();
  }

  // Thread rows as InsertThreads writes them, one transaction for the map. A stored thread keeps
  // its labels and gains the message's (the union); its other columns are the message's.
  void InsertThreads(const std::vector<GmailMessageSpec>& representatives) {
    db_.Exec("BEGIN");
    for (const GmailMessageSpec& msg : representatives) {
      int64_t uid = 0;
      if (find_thread_.Bind(msg.thread_id).Step())
        uid = find_thread_.Int(0);
      find_thread_.Reset();
      bool has_attachment = !msg.attachments.empty();
      if (!has_attachment) {
        has_attachment = thread_attachments_.Bind(msg.thread_id).Step();
        thread_attachments_.Reset();
      }
      if (uid == 0) {
        insert_thread_.Bind(msg.thread_id, msg.from, msg.to, msg.subject, msg.snippet,
                            msg.internal_date, has_attachment).Run();
        uid = insert_thread_.LastId();
      } else {
        replace_thread_.Bind(uid, msg.thread_id, msg.from, msg.to, msg.subject, msg.snippet,
                             msg.internal_date, has_attachment).Run();
      }
      for (const std::string& label : msg.label_ids)
        insert_thread_label_.Bind(uid, label).Run();
    }
    db_.Exec("COMMIT");
  }

  void Begin() { db_.Exec("BEGIN"); }
  void Commit() { db_.Exec("COMMIT"); }

  void LabelAdded(const std::string& msg_id, const std::string& thread_id,
                  const std::string& label) {
    db_.Exec("BEGIN");
    add_message_label_.Bind(label, msg_id).Run();
    add_thread_label_.Bind(label, thread_id).Run();
    db_.Exec("COMMIT");
  }

  // The label leaves the message; the thread's labels are those its messages still carry.
  void LabelRemoved(const std::string& msg_id, const std::string& thread_id,
                    const std::string& label) {
    db_.Exec("BEGIN");
    remove_message_label_.Bind(msg_id, label).Run();
    clear_thread_labels_.Bind(thread_id).Run();
    rebuild_thread_labels_.Bind(thread_id).Run();
    db_.Exec("COMMIT");
  }

  int64_t MessageDeleted(const std::string& msg_id, const std::string& thread_id, int64_t now) {
    db_.Exec("BEGIN");
    int64_t marked = mark_message_.Bind(now, msg_id).Run();
    marked += mark_thread_.Bind(now, thread_id).Run();
    db_.Exec("COMMIT");
    return marked;
  }

  // The page count and one page of the threads of a label, a keyword and a date range.
  int64_t ThreadPage(const std::string& label, const std::string& keyword,
                     const std::string& from, const std::string& to, int32_t page_of_ten,
                     int64_t* pages_total) {
    std::string where = " WHERE 1";
    if (!label.empty())
      where += " AND t.ThreadId IN (SELECT m.ThreadId FROM MessageLabel ml JOIN "
               "BackupGmailMessage m ON m.UID = ml.MsgUID WHERE ml.LabelId = ?1)";
    if (!keyword.empty())
      where += " AND t.Subject LIKE '%' || ?2 || '%'";
    if (!from.empty())
      where += " AND t.InternalDate >= ?3";
    if (!to.empty())
      where += " AND t.InternalDate <= ?4";
    auto bind = [&](Statement& query) {
      if (!label.empty())
        query.BindAt(1, label);
      if (!keyword.empty())
        query.BindAt(2, keyword);
      if (!from.empty())
        query.BindAt(3, DayBoundMs(from, false));
      if (!to.empty())
        query.BindAt(4, DayBoundMs(to, true));
    };
    Statement count(db_, "SELECT COUNT(*) FROM BackupGmailThread t" + where);
    bind(count);
    count.Step();
    int64_t rows = count.Int(0);
    int32_t pages = rows == 0 ? 1 : static_cast<int32_t>((rows + kPageSize - 1) / kPageSize);
    *pages_total += pages;
    Statement page(db_, std::string("SELECT ") + kThreadColumns + " FROM BackupGmailThread t" +
                            where + " ORDER BY t.InternalDate DESC, t.UID DESC LIMIT 15 OFFSET ?5");
    bind(page);
    page.BindAt(5, static_cast<int64_t>(PageOf(pages, page_of_ten) - 1) * kPageSize);
    return ReadRows(page, 10);
  }

  int64_t ThreadMessages(const std::string& thread_id) {
    return ReadRows(thread_messages_.Bind(thread_id), 13);
  }

  // The distinct messages of the labels and the threads, and then the messages themselves,
  // oldest first.
  void RestoreSelection(const std::vector<std::string>& labels,
                        const std::vector<std::string>& threads, int64_t* count, int64_t* rows) {
    std::string selected =
        " FROM BackupGmailMessage m WHERE m.UID IN (SELECT MsgUID FROM MessageLabel WHERE "
        "LabelId IN (" + Placeholders(labels.size(), 1) + ")) OR m.ThreadId IN (" +
        Placeholders(threads.size(), static_cast<int>(labels.size()) + 1) + ")";
    auto bind = [&](Statement& query) {
      int index = 0;
      for (const std::string& label : labels)
        query.BindAt(++index, label);
      for (const std::string& thread : threads)
        query.BindAt(++index, thread);
    };
    Statement counted(db_, "SELECT COUNT(*)" + selected);
    bind(counted);
    counted.Step();
    *count = counted.Int(0);
    Statement listed(db_, std::string("SELECT ") + kMessageColumns + selected +
                              " ORDER BY m.InternalDate, m.UID");
    bind(listed);
    *rows = ReadRows(listed, 13);
  }

 private:
  MailboxFile file_;
  Sqlite& db_ = file_.db;
  Statement exists_{db_, "SELECT 1 FROM BackupGmailMessage WHERE MsgID = ?1"};
  Statement insert_message_{
      db_,
      "INSERT INTO BackupGmailMessage(MsgID, ThreadId, \"From\", \"To\", Subject, Snippet, "
      "InternalDate, MimeFilePath, FileSize, Attachments, AttachmentCount, IsDeleted) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, 0)"};
  Statement insert_message_label_{db_, "INSERT OR IGNORE INTO MessageLabel VALUES (?1, ?2)"};
  Statement find_thread_{db_, "SELECT UID FROM BackupGmailThread WHERE ThreadId = ?1"};
  Statement thread_attachments_{
      db_, "SELECT 1 FROM BackupGmailMessage WHERE ThreadId = ?1 AND AttachmentCount > 0 LIMIT 1"};
  Statement insert_thread_{
      db_,
      "INSERT INTO BackupGmailThread(ThreadId, \"From\", \"To\", Subject, Snippet, InternalDate, "
      "IsDeleted, HasAttachment) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 0, ?7)"};
  Statement replace_thread_{
      db_,
      "UPDATE BackupGmailThread SET ThreadId = ?2, \"From\" = ?3, \"To\" = ?4, Subject = ?5, "
      "Snippet = ?6, InternalDate = ?7, IsDeleted = 0, HasAttachment = ?8 WHERE UID = ?1"};
  Statement insert_thread_label_{db_, "INSERT OR IGNORE INTO ThreadLabel VALUES (?1, ?2)"};
  Statement add_message_label_{
      db_, "INSERT OR IGNORE INTO MessageLabel SELECT UID, ?1 FROM BackupGmailMessage "
           "WHERE MsgID = ?2"};
  Statement add_thread_label_{
      db_, "INSERT OR IGNORE INTO ThreadLabel SELECT UID, ?1 FROM BackupGmailThread "
           "WHERE ThreadId = ?2"};
  Statement remove_message_label_{
      db_, "DELETE FROM MessageLabel WHERE MsgUID = (SELECT UID FROM BackupGmailMessage WHERE "
           "MsgID = ?1) AND LabelId = ?2"};
  Statement clear_thread_labels_{
      db_, "DELETE FROM ThreadLabel WHERE ThreadUID = (SELECT UID FROM BackupGmailThread WHERE "
           "ThreadId = ?1)"};
  Statement rebuild_thread_labels_{
      db_, "INSERT OR IGNORE INTO ThreadLabel SELECT t.UID, ml.LabelId FROM BackupGmailThread t "
           "JOIN BackupGmailMessage m ON m.ThreadId = t.ThreadId JOIN MessageLabel ml ON "
           "ml.MsgUID = m.UID WHERE t.ThreadId = ?1"};
  Statement mark_message_{
      db_, "UPDATE BackupGmailMessage SET IsDeleted = 1, InternalDate = ?1 WHERE MsgID = ?2"};
  Statement mark_thread_{
      db_, "UPDATE BackupGmailThread SET IsDeleted = 1, InternalDate = ?1 WHERE ThreadId = ?2"};
  Statement thread_messages_{db_, std::string("SELECT ") + kMessageColumns +
                                      " FROM BackupGmailMessage m WHERE m.ThreadId = ?1 "
                                      "ORDER BY m.InternalDate"};
};

}  // namespace

GmailTimes RunGmailSqlite(const std::filesystem::path& root, const GmailScale& scale) {
  std::filesystem::create_directories(root);
  SqliteMailbox mailbox(root / "gmail.sqlite");
  GmailTimes times;
  times.load = Milliseconds([&] {
    std::vector<std::vector<int32_t>> labels = MessageLabels(scale);
    mailbox.InsertLabels(scale);
    for (int32_t first = 0; first < scale.messages; first += kLoadBatch) {
      mailbox.Begin();
      for (int32_t m = first; m < first + kLoadBatch && m < scale.messages; ++m)
        mailbox.InsertMessage(MakeMessage(scale, m, labels[m]));
      mailbox.Commit();
    }
    // Each thread's newest message stands for it.
    std::vector<GmailMessageSpec> batch;
    for (int32_t t = 0; t < scale.threads; ++t) {
      int32_t newest = t + (scale.messages / scale.threads - 1) * scale.threads;
      batch.push_back(MakeMessage(scale, newest, labels[newest]));
      if (static_cast<int32_t>(batch.size()) == kLoadBatch || t + 1 == scale.threads) {
        mailbox.InsertThreads(batch);
        batch.clear();
      }
    }
  });
  times.insert_message = Milliseconds([&] {
    for (int32_t i = 0; i < kSingleInserts; ++i) {
      mailbox.Begin();
      mailbox.InsertMessage(MakeMessage(scale, scale.messages + i, {i % scale.labels}));
      mailbox.Commit();
    }
  });
  times.history = Milliseconds([&] {
    for (int32_t r = 0; r < kHistoryRecords; ++r) {
      HistorySpec h = MakeHistory(scale, r);
      GmailMessageSpec msg = MakeMessage(scale, h.message, {});
      if (h.kind == HistoryKind::LabelAdded)
        mailbox.LabelAdded(msg.msg_id, msg.thread_id, LabelId(h.label));
      else if (h.kind == HistoryKind::LabelRemoved)
        mailbox.LabelRemoved(msg.msg_id, msg.thread_id, LabelId(h.label));
      else
        mailbox.MessageDeleted(msg.msg_id, msg.thread_id, NowMs());
    }
  });
  times.label_page = Milliseconds([&] {
    for (int32_t repeat = 0; repeat < kPageRepeats; ++repeat)
      for (const LabelPageSpec& spec : LabelPages(scale))
        times.rows_read +=
            mailbox.ThreadPage(spec.label, "", "", "", spec.page_of_ten, &times.pages_total);
  });
  times.search_page = Milliseconds([&] {
    for (int32_t repeat = 0; repeat < kPageRepeats; ++repeat)
      for (const SearchSpec& spec : Searches())
        times.rows_read += mailbox.ThreadPage("", spec.keyword, spec.from, spec.to,
                                              spec.page_of_ten, &times.pages_total);
  });
  times.thread_messages = Milliseconds([&] {
    for (int32_t i = 0; i < kThreadReads; ++i)
      times.rows_read += mailbox.ThreadMessages(ThreadIdOf((i * 7919) % scale.threads));
  });
  times.restore_selection = Milliseconds([&] {
    mailbox.RestoreSelection(RestoreLabels(), RestoreThreads(scale), &times.restore_count,
                             &times.restore_rows);
  });
  return times;
}

}  // namespace app_catalogues_bench
