// Predicate evaluation of the query filter `$.Size > @0 AND $.Name LIKE @1` over 1M documents
// shaped like catalogue rows, under the default collation (ignoring case), best of three runs on
// one thread, timed in CPU time of that thread (the host may be shared). The peer is the budget of
// 10 million documents a second per core.
//   predicate_1m   1M documents resident in memory, each evaluated once a run;
//   predicate_hot  1M evaluations over 1000 documents, as a scan hands over each document just
//                  read from its page (in cache).
// Usage: expression_bench [DOCUMENTS] (1000000 by default).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "docdb/document/bson_document.h"
#include "docdb/document/bson_expression.h"
#include "docdb/document/object_id.h"

namespace {

using namespace docdb;

std::vector<BsonDocument> MakeDocuments(size_t count) {
  std::mt19937 random(7);
  const char* names[] = {"annual report.pdf",      "Budget 2024.xlsx", "photo_0001.jpg",
                         "application notes.docx", "archive.zip",      "Meeting minutes.txt"};
  std::vector<BsonDocument> documents;
  documents.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    BsonDocument doc;
    doc.Set("_id", ObjectId::NewObjectId());
    doc.Set("FileId", "1a2b3c4d5e6f" + std::to_string(i));
    doc.Set("Name", names[random() % 6]);
    doc.Set("Size", static_cast<int32_t>(random() % 2000000));
    doc.Set("MimeType", "application/octet-stream");
    doc.Set("Version", static_cast<int64_t>(i));
    doc.Set("IsFolder", false);
    doc.Set("Modified", DateTime::UtcNow());
    documents.push_back(std::move(doc));
  }
  return documents;
}

double ThreadSeconds() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Documents a second over `evaluations` evaluations cycling through `documents`, best of three.
double Measure(const std::vector<BsonDocument>& documents, size_t evaluations, size_t& matches) {
  auto predicate = BsonExpression::Create("$.Size > @0 AND $.Name LIKE @1",
                                          {BsonValue(1000000), BsonValue("a%")});
  const Collation& collation = Collation::Default();
  double best = 1e300;
  for (int run = 0; run < 3; ++run) {
    size_t found = 0;
    double start = ThreadSeconds();
    for (size_t done = 0; done < evaluations;) {
      for (size_t i = 0; i < documents.size() && done < evaluations; ++i, ++done) {
        if (predicate->ExecuteScalar(documents[i], &collation).AsBoolean())
          ++found;
      }
    }
    double seconds = ThreadSeconds() - start;
    best = std::min(best, seconds);
    matches = found;
  }
  return static_cast<double>(evaluations) / best;
}

void Report(const char* row, double ours) {
  double peer = 10'000'000;
  std::printf("RESULT %s ours=%.0f peer=%.0f ratio=%.3f unit=docs/s lower_is_better=0\n", row, ours,
              peer, ours / peer);
}

}  // namespace

int main(int argc, char** argv) {
  size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
  size_t matches = 0;
  double hot = Measure(MakeDocuments(1000), count, matches);
  std::printf("hot: %zu evaluations over 1000 documents, %zu matches\n", count, matches);
  double resident = Measure(MakeDocuments(count), count, matches);
  std::printf("resident: %zu documents, %zu matches\n", count, matches);
  Report("predicate_1m", resident);
  Report("predicate_hot", hot);
  return 0;
}
