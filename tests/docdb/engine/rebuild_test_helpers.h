#pragma once
// Helpers of the rebuild, salvage and upgrade tests: raw file bytes, the documents of a
// collection as sorted text, and the pages of a data file found by type.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "docdb/engine/engine_constants.h"
#include "engine_test_helpers.h"

namespace docdb::fixtures {

inline std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

inline void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// Every document of a collection in its text form, sorted.
inline std::vector<std::string> Documents(IZoltEngine& engine, const std::string& collection) {
  std::vector<std::string> texts;
  for (const BsonValue& value : Sql(engine, "SELECT $ FROM " + collection))
    texts.push_back(value.ToString());
  std::sort(texts.begin(), texts.end());
  return texts;
}

inline std::vector<std::string> Sorted(std::vector<BsonDocument> documents) {
  std::vector<std::string> texts;
  for (const BsonDocument& document : documents)
    texts.push_back(document.ToString());
  std::sort(texts.begin(), texts.end());
  return texts;
}

// The IDs of the pages of a plain data file whose type byte is `type`.
inline std::vector<uint32_t> PagesOfType(const std::vector<uint8_t>& file, uint8_t type) {
  std::vector<uint32_t> pages;
  for (size_t at = 0; at + kPageSize <= file.size(); at += kPageSize) {
    if (file[at + page_header::kPageType] == type)
      pages.push_back(static_cast<uint32_t>(at / kPageSize));
  }
  return pages;
}

inline uint16_t GetU16(const std::vector<uint8_t>& file, size_t at) {
  uint16_t value;
  std::memcpy(&value, file.data() + at, 2);
  return value;
}

}  // namespace docdb::fixtures
