/*
 * Picks the CSV or JSON collection for a $file query and hands the whole read or write to it. Both
 * formats share one FileFolder, and Input and Output both go through GetFormat, so the name is
 * checked before a format is chosen or a file is opened.
 */
#include "docdb/engine/sys_file.h"

#include "docdb/document/platform_errors.h"
#include "docdb/document/zolt_exception.h"
#include "docdb/engine/sys_file_csv.h"
#include "docdb/engine/sys_file_json.h"

namespace docdb {
namespace {

// Changes ASCII letters only, so the result does not depend on the locale.
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The extension with its dot, "" when the last component has none.
std::string Extension(const std::string& name) {
  // A dot before the last slash belongs to a folder: "a.b/data" gives "", while "a.b/data.csv"
  // gives ".csv".
  size_t dot = name.rfind('.');
  size_t slash = name.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return "";
  return name.substr(dot);
}

}  // namespace

SysFile::SysFile(std::optional<std::string> folder)
    : SystemCollection("$file"), folder_(std::make_shared<FileFolder>(std::move(folder))) {
  formats_["json"] = std::make_shared<SysFileJson>(folder_);
  formats_["csv"] = std::make_shared<SysFileCsv>(folder_);
}

std::string SysFile::GetFileName(const BsonValue& options) {
  std::optional<BsonValue> filename = GetOption(options, "filename");
  if (!filename || filename->IsNull()) {
    throw ZoltException(
        0, "Collection $file requires string as 'filename' or a document field 'filename'");
  }
  if (!filename->IsString())
    throw InvalidCastException("Parameter 'filename' must be a String");
  return filename->AsString();
}

SystemCollection& SysFile::GetFormat(const BsonValue& options) {
  std::string filename = GetFileName(options);
  folder_->CheckName(filename);
  // The extension is just the default, and a leading dot is dropped from either source: "DATA.CSV"
  // gives ".CSV", then "CSV", then the key "csv". A name without an extension and without a format
  // option is refused below.
  std::string format = GetOption(options, "format", BsonValue(Extension(filename)))->AsString();
  if (!format.empty() && format[0] == '.')
    format.erase(0, 1);
  auto found = formats_.find(Lower(format));
  if (found == formats_.end())
    throw ZoltException(0, "Unknow file format in $file: `" + format + "`");
  return *found->second;
}

Generator<BsonDocument> SysFile::Input(const BsonValue& options) {
  return GetFormat(options).Input(options);
}

int SysFile::Output(Generator<BsonDocument> source, const BsonValue& options) {
  return GetFormat(options).Output(std::move(source), options);
}

}  // namespace docdb
