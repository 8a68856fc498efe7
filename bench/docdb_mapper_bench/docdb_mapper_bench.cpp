// A 30-field record shaped like a catalogue row through the mapper, beside the same document built
// and read by hand, in one run. Prints RESULT lines (see bench/run).
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "docdb/client/bson_mapper.h"

using namespace docdb;

namespace {

// The numbers are what a document holds: HandWrite stores Success as 10, and HandRead casts the
// number back to the enum.
enum class Status { Pending = 0, Processing = 5, Success = 10 };

// A field added here also needs a line in Register, Sample, HandWrite and HandRead. main compares
// the two written documents before timing, so a field that only one writer knows stops the run;
// HandRead's result is not compared with anything.
struct Row {
  int32_t UID = 0;
  std::string Domain, UserEmail, RelatedID, StatusMsg, FileName, MimeType, Md5, FolderId, FileId;
  int32_t UserCount = 0, DriveFileCount = 0, MailCount = 0, TaskCount = 0, ErrorCount = 0,
          Duration = 0;
  int64_t DriveTotalSize = 0, MailTotalSize = 0, TaskTotalSize = 0, TotalSize = 0, Version = 0;
  DateTime StartAt, EndAt, CreatedAt;
  bool IsFolder = false, IsTrashed = false, IsShared = false;
  Status State = Status::Pending;
  std::vector<std::string> LabelIds;
};

// Gives the mapper a factory for a default Row and one mapping per field. The names and value
// forms have to agree with HandWrite, or the comparison in main fails before anything is timed.
void Register(BsonMapper& mapper) {
  mapper.RegisterEntity<Row>([] { return Row{}; }, [](EntityMappingBuilder<Row>& b) {
    b.Id("UID", &Row::UID)
        .Member("Domain", &Row::Domain)
        .Member("UserEmail", &Row::UserEmail)
        .Member("RelatedID", &Row::RelatedID)
        .Member("StatusMsg", &Row::StatusMsg)
        .Member("FileName", &Row::FileName)
        .Member("MimeType", &Row::MimeType)
        .Member("Md5", &Row::Md5)
        .Member("FolderId", &Row::FolderId)
        .Member("FileId", &Row::FileId)
        .Member("UserCount", &Row::UserCount)
        .Member("DriveFileCount", &Row::DriveFileCount)
        .Member("MailCount", &Row::MailCount)
        .Member("TaskCount", &Row::TaskCount)
        .Member("ErrorCount", &Row::ErrorCount)
        .Member("Duration", &Row::Duration)
        .Member("DriveTotalSize", &Row::DriveTotalSize)
        .Member("MailTotalSize", &Row::MailTotalSize)
        .Member("TaskTotalSize", &Row::TaskTotalSize)
        .Member("TotalSize", &Row::TotalSize)
        .Member("Version", &Row::Version)
        .Member("StartAt", &Row::StartAt)
        .Member("EndAt", &Row::EndAt)
        .Member("CreatedAt", &Row::CreatedAt)
        .Member("IsFolder", &Row::IsFolder)
        .Member("IsTrashed", &Row::IsTrashed)
        .Member("IsShared", &Row::IsShared)
        .Enum("State", &Row::State)
        .Collection("LabelIds", &Row::LabelIds);
  });
}

// Each text is non-empty and has no outer spaces, so trimming changes nothing and no field turns
// into null on the way to the document.
Row Sample() {
  Row r;
  r.UID = 42;
  r.Domain = "example.com";
  r.UserEmail = "someone.with.a.long.name@example.com";
  r.RelatedID = "1234567890abcdef";
  r.StatusMsg = "Finished with a few warnings";
  r.FileName = "Quarterly report final v2.docx";
  r.MimeType = "application/vnd.openxmlformats";
  r.Md5 = "d41d8cd98f00b204e9800998ecf8427e";
  r.FolderId = "0AAbCdEfGhIjKlMnOpQrStUv";
  r.FileId = "1xYzAbCdEfGhIjKlMnOpQrSt";
  r.UserCount = 12;
  r.DriveFileCount = 3456;
  r.MailCount = 7890;
  r.TaskCount = 12;
  r.ErrorCount = 1;
  r.Duration = 3600;
  // Beyond the 32-bit limit of 2147483647, so this value needs the 64-bit field and HandRead's i64
  // path.
  r.DriveTotalSize = 123456789012;
  r.MailTotalSize = 98765432;
  r.TaskTotalSize = 1234;
  r.TotalSize = 123555555555;
  r.Version = 17;
  r.StartAt = DateTime(2024, 5, 1, 2, 3, 4, 5, DateTimeKind::Utc);
  r.EndAt = DateTime(2024, 5, 1, 3, 3, 4, 5, DateTimeKind::Utc);
  r.CreatedAt = DateTime(2024, 4, 30, 1, 0, 0, 0, DateTimeKind::Utc);
  r.IsFolder = false;
  r.IsTrashed = false;
  r.IsShared = true;
  r.State = Status::Success;
  r.LabelIds = {"INBOX", "IMPORTANT", "CATEGORY_UPDATES"};
  return r;
}

// The same document by hand: the same fields in the same order with the same text rules.
BsonDocument HandWrite(const Row& r) {
  // Text is trimmed, and what is then empty is stored as null: "  a " becomes "a", while "   "
  // becomes null.
  auto text = [](const std::string& s) {
    std::string_view t = TrimText(s);
    return t.empty() ? BsonValue::Null : BsonValue(std::string(t));
  };
  BsonDocument d;
  // The key is stored under "_id" rather than its member name; HandRead looks it up there too.
  d.Set("_id", r.UID);
  d.Set("Domain", text(r.Domain));
  d.Set("UserEmail", text(r.UserEmail));
  d.Set("RelatedID", text(r.RelatedID));
  d.Set("StatusMsg", text(r.StatusMsg));
  d.Set("FileName", text(r.FileName));
  d.Set("MimeType", text(r.MimeType));
  d.Set("Md5", text(r.Md5));
  d.Set("FolderId", text(r.FolderId));
  d.Set("FileId", text(r.FileId));
  d.Set("UserCount", r.UserCount);
  d.Set("DriveFileCount", r.DriveFileCount);
  d.Set("MailCount", r.MailCount);
  d.Set("TaskCount", r.TaskCount);
  d.Set("ErrorCount", r.ErrorCount);
  d.Set("Duration", r.Duration);
  d.Set("DriveTotalSize", r.DriveTotalSize);
  d.Set("MailTotalSize", r.MailTotalSize);
  d.Set("TaskTotalSize", r.TaskTotalSize);
  d.Set("TotalSize", r.TotalSize);
  d.Set("Version", r.Version);
  d.Set("StartAt", r.StartAt);
  d.Set("EndAt", r.EndAt);
  d.Set("CreatedAt", r.CreatedAt);
  d.Set("IsFolder", r.IsFolder);
  d.Set("IsTrashed", r.IsTrashed);
  d.Set("IsShared", r.IsShared);
  d.Set("State", static_cast<int32_t>(r.State));
  // An empty label becomes a null element instead of being dropped, so the array keeps the length
  // and order of LabelIds.
  std::vector<BsonValue> labels;
  labels.reserve(r.LabelIds.size());
  for (const std::string& label : r.LabelIds)
    labels.push_back(text(label));
  d.Set("LabelIds", BsonArray(std::move(labels)));
  return d;
}

// Starts from a default Row and looks up each field by name, so a field absent from the document
// keeps its default.
Row HandRead(const BsonDocument& d) {
  Row r;
  // Undoes the writer's text rule: null reads back as an empty string.
  auto text = [&](const char* name, std::string& out) {
    if (const BsonValue* v = d.Find(name))
      out = v->IsNull() ? std::string() : v->AsString();
  };
  auto i32 = [&](const char* name, int32_t& out) {
    if (const BsonValue* v = d.Find(name))
      out = v->AsInt32();
  };
  auto i64 = [&](const char* name, int64_t& out) {
    if (const BsonValue* v = d.Find(name))
      out = v->AsInt64();
  };
  auto date = [&](const char* name, DateTime& out) {
    if (const BsonValue* v = d.Find(name))
      out = v->AsDateTime();
  };
  auto flag = [&](const char* name, bool& out) {
    if (const BsonValue* v = d.Find(name))
      out = v->AsBoolean();
  };
  i32("_id", r.UID);
  text("Domain", r.Domain);
  text("UserEmail", r.UserEmail);
  text("RelatedID", r.RelatedID);
  text("StatusMsg", r.StatusMsg);
  text("FileName", r.FileName);
  text("MimeType", r.MimeType);
  text("Md5", r.Md5);
  text("FolderId", r.FolderId);
  text("FileId", r.FileId);
  i32("UserCount", r.UserCount);
  i32("DriveFileCount", r.DriveFileCount);
  i32("MailCount", r.MailCount);
  i32("TaskCount", r.TaskCount);
  i32("ErrorCount", r.ErrorCount);
  i32("Duration", r.Duration);
  i64("DriveTotalSize", r.DriveTotalSize);
  i64("MailTotalSize", r.MailTotalSize);
  i64("TaskTotalSize", r.TaskTotalSize);
  i64("TotalSize", r.TotalSize);
  i64("Version", r.Version);
  date("StartAt", r.StartAt);
  date("EndAt", r.EndAt);
  date("CreatedAt", r.CreatedAt);
  flag("IsFolder", r.IsFolder);
  flag("IsTrashed", r.IsTrashed);
  flag("IsShared", r.IsShared);
  // Read through a plain integer, since a scoped enum cannot bind to i32's int32_t reference. An
  // absent field leaves 0, which is Pending; 10 becomes Success. The cast does not check that the
  // number is a named state.
  int32_t state = 0;
  i32("State", state);
  r.State = static_cast<Status>(state);
  if (const BsonValue* v = d.Find("LabelIds")) {
    for (const BsonValue& item : v->AsArray())
      r.LabelIds.push_back(item.IsNull() ? std::string() : item.AsString());
  }
  return r;
}

// Mean time of one call of `body`, in nanoseconds. `iterations` must be above zero, as the total
// is divided by it. The body's type is a template parameter, so the calls can be inlined and add
// little to what is measured.
template <class F>
double NanosPerOp(int iterations, F body) {
  // An untimed warm-up of a tenth of the count, so that first-use costs stay out of the result:
  // 200000 iterations make 20000 calls here and 200000 timed ones below.
  for (int i = 0; i < iterations / 10; ++i)
    body();
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < iterations; ++i)
    body();
  std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
  // The count is a double, so fractions survive: 50,000,100 ns over 200000 calls gives 250.0005.
  return spent.count() / iterations;
}

// Each timed body adds something from its result here. Volatile accesses have to be carried out,
// which keeps the compiler from discarding the work as unused.
volatile int64_t sink = 0;

// A ratio above 1 means the mapper is slower than the handwritten code: ours=300 and peer=200
// print ratio=1.500.
void Report(const char* row, double ours, double peer) {
  std::printf("RESULT %s ours=%.1f peer=%.1f ratio=%.3f unit=ns_per_record lower_is_better=1\n",
              row, ours, peer, ours / peer);
}

}  // namespace

int main() {
  BsonMapper mapper;
  Register(mapper);
  Row row = Sample();
  // Both read measurements below use this one document, so they face the same input.
  BsonDocument stored = mapper.ToDocument(row);
  // The timings compare like with like only if both writers produce equal documents, so a
  // difference ends the run with status 1 before a RESULT line is printed.
  if (!(BsonValue(stored) == BsonValue(HandWrite(row)))) {
    std::fprintf(stderr, "the two documents differ\n");
    return 1;
  }
  const int kIterations = 200000;
  // Each call builds a whole document and drops it again, so freeing it is part of the time on
  // both sides.
  double ours_write = NanosPerOp(kIterations, [&] { sink += mapper.ToDocument(row).Count(); });
  double peer_write = NanosPerOp(kIterations, [&] { sink += HandWrite(row).Count(); });
  double ours_read =
      NanosPerOp(kIterations, [&] { sink += mapper.Deserialize<Row>(stored).UID; });
  double peer_read = NanosPerOp(kIterations, [&] { sink += HandRead(stored).UID; });
  Report("mapper_serialize_30", ours_write, peer_write);
  Report("mapper_deserialize_30", ours_read, peer_read);
  return 0;
}
