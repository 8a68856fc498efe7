#pragma once
// What the catalogue tests share: the stored record registrations on the process-wide mapper
// (made once, as start-up makes them), a fresh catalogue root per test, and the golden files of
// stored documents.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include "catalogue/dovu_ro_aot_mappings.h"
#include "docdb/client/bson_mapper.h"
#include "docdb/document/json_serializer.h"
#include "tests/support/sys_log_capture.h"
#include "tests/support/temp_folder.h"

namespace catalogue::fixtures {

// Registers every stored record type with BsonMapper::Global() once per process.
void EnsureMappings();

// The extended-JSON text of the record's stored document, as the process-wide mapper writes it.
template <class T>
std::string StoredJson(const T& record) {
  EnsureMappings();
  return docdb::JsonSerializer::Serialize(docdb::BsonMapper::Global().ToDocument(record));
}

// Expects `actual` to equal tests/catalogue/golden/<name>.json byte for byte. With
// RAROZURID_WRITE_GOLDEN=1 in the environment a missing file is written instead (once, by the
// developer who adds a fixture), and the test fails so that nobody mistakes that for a pass.
void ExpectGolden(const std::string& name, const std::string& actual);

using test_support::SysLogCapture;

class CatalogueTest : public ::testing::Test {
 protected:
  CatalogueTest() { EnsureMappings(); }
  std::string Root() const { return folder_.Path().string(); }
  const std::filesystem::path& RootPath() const { return folder_.Path(); }

 private:
  test_support::TempFolder folder_;
};

}  // namespace catalogue::fixtures
