#pragma once
// Shorthands of the record tests: write and read through the shared Google resource options.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "records/google_backup_json.h"
#include "records/json_serializer.h"
#include "tests/support/test_servers.h"

namespace records_test {

template <class T>
std::string Write(const T& value) {
  return records::JsonSerializer::Serialize(value, records::GoogleBackupJson::GetTypeInfo<T>());
}

// Reads a text that must hold a record (not "null").
template <class T>
T Read(std::string_view text) {
  auto value =
      records::JsonSerializer::Deserialize<T>(text, records::GoogleBackupJson::GetTypeInfo<T>());
  if (!value)
    throw std::runtime_error("the text read as null");
  return *value;
}

template <class T>
std::string Rewrite(std::string_view text) {
  return Write(Read<T>(text));
}

inline std::string FixtureText(const std::string& name) {
  const std::string path = test_support::SourceDir() + "/tests/records/fixtures/" + name;
  std::ifstream file(path, std::ios::binary);
  if (!file)
    throw std::runtime_error("missing fixture " + path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace records_test
