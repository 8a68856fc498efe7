/*
 * Turns the reading errors gathered during a rebuild into documents that can be stored as rows.
 * Each recorded exception is rethrown and caught to learn its kind, then flattened into a nested
 * document; the rows of one options object share its BuildId.
 */
#include "docdb/engine/rebuild_options.h"

#include "docdb/document/guid.h"
#include "docdb/document/platform_errors.h"
#include "docdb/document/zolt_exception.h"

namespace docdb {

namespace {

// The platform's HRESULT-style numbers of the error kinds a reader meets.
constexpr int32_t kHResultIO = -2146232800;
constexpr int32_t kHResultGeneral = -2146233088;

// Starts from the values of an unknown error and lets each handler change only what it knows: a
// ZoltException sets code and type but keeps the general hresult, an IOException sets hresult and
// type but keeps code -1.
BsonDocument ExceptionDocument(const std::exception_ptr& error) {
  int32_t code = -1;
  int32_t hresult = kHResultGeneral;
  std::string type = "std::exception";
  try {
    // Rethrowing a null exception_ptr is undefined, so an entry without an exception skips it and
    // keeps the defaults.
    if (error)
      std::rethrow_exception(error);
  } catch (const ZoltException& e) {
    code = e.ErrorCode();
    type = "docdb::ZoltException";
  } catch (const IOException&) {
    hresult = kHResultIO;
    type = "docdb::IOException";
  } catch (...) {
  }
  // Errors here carry no inner error and no stack text.
  return BsonDocument{{"code", BsonValue(code)},
                      {"hresult", BsonValue(hresult)},
                      {"type", BsonValue(type)},
                      {"inner", BsonValue::Null},
                      {"stacktrace", BsonValue(std::string())}};
}

}  // namespace

RebuildOptions::RebuildOptions() : BuildId(Guid::NewGuid().ToString().substr(6)) {}

std::vector<BsonDocument> RebuildOptions::GetErrorReport() const {
  std::vector<BsonDocument> rows;
  rows.reserve(Errors.size());
  for (const FileReaderError& error : Errors) {
    rows.push_back(BsonDocument{
        {"buildId", BsonValue(BuildId)},
        {"created", BsonValue(error.Created)},
        {"pageID", BsonValue(static_cast<int32_t>(error.PageID))},
        {"positionID", BsonValue(error.Position)},
        {"origin", BsonValue(FileOriginName(error.Origin))},
        {"pageType", BsonValue(PageTypeName(error.PageType))},
        {"message", BsonValue(error.Message)},
        {"exception", BsonValue(ExceptionDocument(error.Exception))},
    });
  }
  return rows;
}

}  // namespace docdb
