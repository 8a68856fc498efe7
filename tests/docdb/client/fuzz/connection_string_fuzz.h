#pragma once
// The fuzz target of the connection-string reader: any bytes either fail with one of the reader's
// own errors or give options that the builder writes back into a text that reads back the same.
// Returns "" or the failure.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "docdb/client/connection_string.h"
#include "docdb/client/connection_string_builder.h"
#include "docdb/document/platform_errors.h"
#include "docdb/document/zolt_exception.h"

namespace docdb::fuzz {

inline std::string SameOptions(const ConnectionString& a, const ConnectionString& b) {
  if (a.Filename != b.Filename)
    return "filename";
  if (a.Connection != b.Connection)
    return "connection";
  if (a.Password != b.Password)
    return "password";
  if (a.InitialSize != b.InitialSize)
    return "initial size";
  if (a.ReadOnly != b.ReadOnly || a.Upgrade != b.Upgrade || a.AutoRebuild != b.AutoRebuild)
    return "a switch";
  if (a.Collation.has_value() != b.Collation.has_value() ||
      (a.Collation && a.Collation->ToString() != b.Collation->ToString()))
    return "collation";
  return "";
}

inline std::string ConnectionStringOnce(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  ConnectionString parsed;
  try {
    parsed = ConnectionString(text);
  } catch (const ZoltException&) {
    return "";
  } catch (const std::logic_error&) {  // argument, range, format and not-supported errors
    return "";
  } catch (const std::runtime_error&) {  // overflow of the initial size
    return "";
  }
  std::string written;
  try {
    written = ConnectionStringBuilder::Build(parsed);
  } catch (const ArgumentException&) {
    return "";  // a value the text form cannot carry is refused, never altered
  }
  try {
    std::string differs = SameOptions(parsed, ConnectionString(written));
    return differs.empty() ? "" : differs + " changed when written as " + written;
  } catch (const std::exception& e) {
    return std::string("the written text ") + written + " fails: " + e.what();
  }
}

}  // namespace docdb::fuzz
