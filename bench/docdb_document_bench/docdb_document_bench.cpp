// Encoding and decoding documents in the binary form, beside libbson measured in the same run:
//   catalogue30_encode / _decode  a 30-field catalogue row (ids, names, sizes, dates, flags);
//   doc1mb_encode / _decode       a 1 MB document (an array of 8000 small sub-documents).
// Encode writes a document held in memory to bytes: ours serialises a BsonDocument, libbson
// appends the same values to a bson_t. Decode reads the bytes back to values: ours builds a
// BsonDocument, libbson iterates every element and copies out its value (texts as std::string).
// Each row prints nanoseconds per document, lower is better.
#include <benchmark/benchmark.h>
#include <bson/bson.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "docdb/document/bson_array.h"
#include "docdb/document/bson_document.h"
#include "docdb/document/bson_serializer.h"
#include "docdb/document/buffer_writer.h"

namespace {

using namespace docdb;

const int64_t kModifiedMs = 1718000000000;

BsonDocument CatalogueRow() {
  BsonDocument doc;
  doc.Set("_id", ObjectId::FromHex("507f1f77bcf86cd799439011"));
  for (int i = 0; i < 6; ++i)
    doc.Set("Text" + std::to_string(i),
            "application/vnd.google-apps.document " + std::to_string(i));
  for (int i = 0; i < 6; ++i)
    doc.Set("Int" + std::to_string(i), 1000 * i + 7);
  for (int i = 0; i < 5; ++i)
    doc.Set("Long" + std::to_string(i), int64_t{1} << (30 + i));
  for (int i = 0; i < 4; ++i)
    doc.Set("Flag" + std::to_string(i), i % 2 == 0);
  for (int i = 0; i < 4; ++i) {
    doc.Set("Date" + std::to_string(i),
            DateTime(DateTime::kUnixEpochTicks + (kModifiedMs + i) * DateTime::kTicksPerMillisecond,
                     DateTimeKind::Utc));
  }
  for (int i = 0; i < 3; ++i)
    doc.Set("Real" + std::to_string(i), 1.5 * i);
  doc.Set("Parent", BsonValue::Null);
  return doc;  // 30 fields
}

void AppendCatalogueRow(bson_t* b) {
  bson_oid_t oid;
  bson_oid_init_from_string(&oid, "507f1f77bcf86cd799439011");
  BSON_APPEND_OID(b, "_id", &oid);
  char key[16];
  for (int i = 0; i < 6; ++i) {
    std::snprintf(key, sizeof(key), "Text%d", i);
    std::string text = "application/vnd.google-apps.document " + std::to_string(i);
    bson_append_utf8(b, key, -1, text.data(), static_cast<int>(text.size()));
  }
  for (int i = 0; i < 6; ++i) {
    std::snprintf(key, sizeof(key), "Int%d", i);
    bson_append_int32(b, key, -1, 1000 * i + 7);
  }
  for (int i = 0; i < 5; ++i) {
    std::snprintf(key, sizeof(key), "Long%d", i);
    bson_append_int64(b, key, -1, int64_t{1} << (30 + i));
  }
  for (int i = 0; i < 4; ++i) {
    std::snprintf(key, sizeof(key), "Flag%d", i);
    bson_append_bool(b, key, -1, i % 2 == 0);
  }
  for (int i = 0; i < 4; ++i) {
    std::snprintf(key, sizeof(key), "Date%d", i);
    bson_append_date_time(b, key, -1, kModifiedMs + i);
  }
  for (int i = 0; i < 3; ++i) {
    std::snprintf(key, sizeof(key), "Real%d", i);
    bson_append_double(b, key, -1, 1.5 * i);
  }
  bson_append_null(b, "Parent", -1);
}

constexpr int kItems = 8000;

BsonDocument LargeDocument() {
  BsonDocument doc;
  doc.Set("_id", ObjectId::FromHex("507f1f77bcf86cd799439011"));
  BsonArray items;
  for (int i = 0; i < kItems; ++i) {
    items.Add(BsonDocument{{"n", i},
                           {"name", "item-" + std::to_string(i)},
                           {"size", int64_t{i} * 3},
                           {"data", BsonValue(BsonValue::Bytes(64, static_cast<uint8_t>(i)))}});
  }
  doc.Set("items", items);
  return doc;
}

void AppendLargeDocument(bson_t* b) {
  bson_oid_t oid;
  bson_oid_init_from_string(&oid, "507f1f77bcf86cd799439011");
  BSON_APPEND_OID(b, "_id", &oid);
  bson_t items, item;
  bson_append_array_begin(b, "items", -1, &items);
  char key[16];
  std::vector<uint8_t> data(64);
  for (int i = 0; i < kItems; ++i) {
    std::snprintf(key, sizeof(key), "%d", i);
    bson_append_document_begin(&items, key, -1, &item);
    bson_append_int32(&item, "n", -1, i);
    std::string name = "item-" + std::to_string(i);
    bson_append_utf8(&item, "name", -1, name.data(), static_cast<int>(name.size()));
    bson_append_int64(&item, "size", -1, int64_t{i} * 3);
    std::fill(data.begin(), data.end(), static_cast<uint8_t>(i));
    bson_append_binary(&item, "data", -1, BSON_SUBTYPE_BINARY, data.data(), 64);
    bson_append_document_end(&items, &item);
  }
  bson_append_array_end(b, &items);
}

// Copies every value out, as a decoder that builds values would.
size_t VisitAll(bson_iter_t* iter) {
  size_t seen = 0;
  while (bson_iter_next(iter)) {
    ++seen;
    switch (bson_iter_type(iter)) {
      case BSON_TYPE_UTF8: {
        uint32_t length;
        const char* text = bson_iter_utf8(iter, &length);
        std::string copy(text, length);
        benchmark::DoNotOptimize(copy);
        break;
      }
      case BSON_TYPE_DOCUMENT:
      case BSON_TYPE_ARRAY: {
        bson_iter_t child;
        if (bson_iter_recurse(iter, &child))
          seen += VisitAll(&child);
        break;
      }
      case BSON_TYPE_BINARY: {
        bson_subtype_t subtype;
        uint32_t length;
        const uint8_t* bytes;
        bson_iter_binary(iter, &subtype, &length, &bytes);
        std::vector<uint8_t> copy(bytes, bytes + length);
        benchmark::DoNotOptimize(copy);
        break;
      }
      case BSON_TYPE_INT32:
        benchmark::DoNotOptimize(bson_iter_int32(iter));
        break;
      case BSON_TYPE_INT64:
        benchmark::DoNotOptimize(bson_iter_int64(iter));
        break;
      case BSON_TYPE_DOUBLE:
        benchmark::DoNotOptimize(bson_iter_double(iter));
        break;
      case BSON_TYPE_BOOL:
        benchmark::DoNotOptimize(bson_iter_bool(iter));
        break;
      case BSON_TYPE_DATE_TIME:
        benchmark::DoNotOptimize(bson_iter_date_time(iter));
        break;
      case BSON_TYPE_OID:
        benchmark::DoNotOptimize(bson_iter_oid(iter));
        break;
      default:
        break;
    }
  }
  return seen;
}

void OursEncode(benchmark::State& state, BsonDocument doc) {
  std::vector<uint8_t> bytes(static_cast<size_t>(doc.GetBytesCount(true)));
  for (auto _ : state) {
    BufferWriter writer{BufferSlice(bytes)};
    benchmark::DoNotOptimize(writer.WriteDocument(doc, true));
  }
}

void PeerEncode(benchmark::State& state, void (*append)(bson_t*)) {
  for (auto _ : state) {
    bson_t b;
    bson_init(&b);
    append(&b);
    benchmark::DoNotOptimize(bson_get_data(&b));
    bson_destroy(&b);
  }
}

void OursDecode(benchmark::State& state, BsonDocument doc) {
  std::vector<uint8_t> bytes = BsonSerializer::Serialize(doc);
  for (auto _ : state)
    benchmark::DoNotOptimize(BsonSerializer::Deserialize(bytes, true).Count());
}

void PeerDecode(benchmark::State& state, void (*append)(bson_t*)) {
  bson_t built;
  bson_init(&built);
  append(&built);
  for (auto _ : state) {
    bson_t view;
    bson_init_static(&view, bson_get_data(&built), built.len);
    bson_iter_t iter;
    bson_iter_init(&iter, &view);
    benchmark::DoNotOptimize(VisitAll(&iter));
  }
  bson_destroy(&built);
}

// Keeps each benchmark's time per iteration for the RESULT lines.
class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> nanoseconds;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      nanoseconds[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("catalogue30_encode/ours", OursEncode, CatalogueRow());
  benchmark::RegisterBenchmark("catalogue30_encode/peer", PeerEncode, AppendCatalogueRow);
  benchmark::RegisterBenchmark("catalogue30_decode/ours", OursDecode, CatalogueRow());
  benchmark::RegisterBenchmark("catalogue30_decode/peer", PeerDecode, AppendCatalogueRow);
  benchmark::RegisterBenchmark("doc1mb_encode/ours", OursEncode, LargeDocument());
  benchmark::RegisterBenchmark("doc1mb_encode/peer", PeerEncode, AppendLargeDocument);
  benchmark::RegisterBenchmark("doc1mb_decode/ours", OursDecode, LargeDocument());
  benchmark::RegisterBenchmark("doc1mb_decode/peer", PeerDecode, AppendLargeDocument);
  benchmark::Initialize(&argc, argv);
  CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* row :
       {"catalogue30_encode", "catalogue30_decode", "doc1mb_encode", "doc1mb_decode"}) {
    auto ours = reporter.nanoseconds.find(std::string(row) + "/ours");
    auto peer = reporter.nanoseconds.find(std::string(row) + "/peer");
    if (ours == reporter.nanoseconds.end() || peer == reporter.nanoseconds.end())
      continue;
    std::printf("RESULT %s ours=%.0f peer=%.0f ratio=%.3f unit=ns lower_is_better=1\n", row,
                ours->second, peer->second, ours->second / peer->second);
  }
  benchmark::Shutdown();
  return 0;
}
