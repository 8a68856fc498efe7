// Encoding and decoding documents in the binary form, beside libbson measured in the same run:
//   catalogue30_encode / _decode  a 30-field catalogue row (ids, names, sizes, dates, flags);
//   doc1mb_encode / _decode       a 1 MB document (an array of 8000 small sub-documents).
// Encode writes a document held in memory to bytes: ours serialises a BsonDocument, libbson
// appends the same values (names, texts and bytes made before the clock starts) to a bson_t.
// Decode reads the bytes back into a document that outlives them: ours builds a BsonDocument,
// libbson iterates every element and keeps each name and value (texts as std::string, bytes as
// a vector, sub-documents as nested lists) in a list of fields.
// Each row prints CPU nanoseconds per document (the host may be shared), lower is better.
#include <benchmark/benchmark.h>
#include <bson/bson.h>

#include <cstdio>
#include <map>
#include <string>
#include <variant>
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

// The names and texts of the catalogue row, made once outside the timed loop.
struct CatalogueInputs {
  bson_oid_t oid;
  std::vector<std::string> names;
  std::vector<std::string> texts;
  CatalogueInputs() {
    bson_oid_init_from_string(&oid, "507f1f77bcf86cd799439011");
    for (const char* prefix : {"Text", "Int", "Long", "Flag", "Date", "Real"}) {
      for (int i = 0; i < 6; ++i)
        names.push_back(prefix + std::to_string(i));
    }
    for (int i = 0; i < 6; ++i)
      texts.push_back("application/vnd.google-apps.document " + std::to_string(i));
  }
  const char* Name(int group, int i) const { return names[group * 6 + i].c_str(); }
};

const CatalogueInputs& Catalogue() {
  static const CatalogueInputs inputs;
  return inputs;
}

void AppendCatalogueRow(bson_t* b) {
  const CatalogueInputs& in = Catalogue();
  BSON_APPEND_OID(b, "_id", &in.oid);
  for (int i = 0; i < 6; ++i) {
    bson_append_utf8(b, in.Name(0, i), -1, in.texts[i].data(),
                     static_cast<int>(in.texts[i].size()));
  }
  for (int i = 0; i < 6; ++i)
    bson_append_int32(b, in.Name(1, i), -1, 1000 * i + 7);
  for (int i = 0; i < 5; ++i)
    bson_append_int64(b, in.Name(2, i), -1, int64_t{1} << (30 + i));
  for (int i = 0; i < 4; ++i)
    bson_append_bool(b, in.Name(3, i), -1, i % 2 == 0);
  for (int i = 0; i < 4; ++i)
    bson_append_date_time(b, in.Name(4, i), -1, kModifiedMs + i);
  for (int i = 0; i < 3; ++i)
    bson_append_double(b, in.Name(5, i), -1, 1.5 * i);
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

// The item names and bytes of the large document, made once outside the timed loop.
struct LargeInputs {
  bson_oid_t oid;
  std::vector<std::string> names;
  std::vector<std::vector<uint8_t>> data;
  LargeInputs() {
    bson_oid_init_from_string(&oid, "507f1f77bcf86cd799439011");
    for (int i = 0; i < kItems; ++i) {
      names.push_back("item-" + std::to_string(i));
      data.emplace_back(64, static_cast<uint8_t>(i));
    }
  }
};

const LargeInputs& Large() {
  static const LargeInputs inputs;
  return inputs;
}

void AppendLargeDocument(bson_t* b) {
  const LargeInputs& in = Large();
  BSON_APPEND_OID(b, "_id", &in.oid);
  bson_t items, item;
  bson_append_array_begin(b, "items", -1, &items);
  char buffer[16];
  for (int i = 0; i < kItems; ++i) {
    const char* key;
    size_t key_length =
        bson_uint32_to_string(static_cast<uint32_t>(i), &key, buffer, sizeof(buffer));
    bson_append_document_begin(&items, key, static_cast<int>(key_length), &item);
    bson_append_int32(&item, "n", -1, i);
    bson_append_utf8(&item, "name", -1, in.names[i].data(), static_cast<int>(in.names[i].size()));
    bson_append_int64(&item, "size", -1, int64_t{i} * 3);
    bson_append_binary(&item, "data", -1, BSON_SUBTYPE_BINARY, in.data[i].data(), 64);
    bson_append_document_end(&items, &item);
  }
  bson_append_array_end(b, &items);
}

// The peer's decoded document: every name and value kept, as a reader of the document needs them
// after the bytes are gone.
struct PeerField;
using PeerFields = std::vector<PeerField>;
struct PeerField {
  std::string name;
  std::variant<std::monostate, int32_t, int64_t, double, bool, bson_oid_t, std::string,
               std::vector<uint8_t>, PeerFields>
      value;
};

PeerFields Decode(bson_iter_t* iter) {
  PeerFields fields;
  while (bson_iter_next(iter)) {
    PeerField& field = fields.emplace_back();
    field.name.assign(bson_iter_key(iter), bson_iter_key_len(iter));
    switch (bson_iter_type(iter)) {
      case BSON_TYPE_UTF8: {
        uint32_t length;
        const char* text = bson_iter_utf8(iter, &length);
        field.value.emplace<std::string>(text, length);
        break;
      }
      case BSON_TYPE_DOCUMENT:
      case BSON_TYPE_ARRAY: {
        bson_iter_t child;
        if (bson_iter_recurse(iter, &child))
          field.value = Decode(&child);
        break;
      }
      case BSON_TYPE_BINARY: {
        bson_subtype_t subtype;
        uint32_t length;
        const uint8_t* bytes;
        bson_iter_binary(iter, &subtype, &length, &bytes);
        field.value.emplace<std::vector<uint8_t>>(bytes, bytes + length);
        break;
      }
      case BSON_TYPE_INT32:
        field.value = bson_iter_int32(iter);
        break;
      case BSON_TYPE_INT64:
        field.value = bson_iter_int64(iter);
        break;
      case BSON_TYPE_DOUBLE:
        field.value = bson_iter_double(iter);
        break;
      case BSON_TYPE_BOOL:
        field.value = bson_iter_bool(iter);
        break;
      case BSON_TYPE_DATE_TIME:
        field.value = bson_iter_date_time(iter);
        break;
      case BSON_TYPE_OID:
        field.value = *bson_iter_oid(iter);
        break;
      default:
        break;
    }
  }
  return fields;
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
    benchmark::DoNotOptimize(Decode(&iter).size());
  }
  bson_destroy(&built);
}

// Keeps each benchmark's time per iteration for the RESULT lines.
class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> nanoseconds;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      nanoseconds[run.benchmark_name()] = run.GetAdjustedCPUTime();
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
