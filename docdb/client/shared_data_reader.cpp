/*
 * Forwards reads to an engine reader until Dispose or Detach resets reader_; a null reader_ then
 * stands for the ended state. Both set disposed_, so whichever runs first decides whether the
 * close action runs.
 */
#include "docdb/client/shared_data_reader.h"

#include <exception>

namespace docdb {

SharedDataReader::SharedDataReader(std::unique_ptr<IBsonDataReader> reader,
                                   std::function<void(SharedDataReader*)> close,
                                   std::function<void(const std::string&)> report)
    : reader_(std::move(reader)), close_(std::move(close)), report_(std::move(report)) {
  // Copied now because reader_ is gone after disposal, while Collection must still answer.
  collection_ = reader_->Collection();
}

SharedDataReader::~SharedDataReader() {
  try {
    Dispose();
  } catch (const std::exception& e) {
    if (report_)
      report_(std::string("Closing a query reader failed: ") + e.what());
  }
}

bool SharedDataReader::Read() {
  return reader_ ? reader_->Read() : false;
}

const BsonValue& SharedDataReader::Current() const {
  return reader_ ? reader_->Current() : BsonValue::Null;
}

const std::string& SharedDataReader::Collection() const {
  return collection_;
}

bool SharedDataReader::HasValues() const {
  return reader_ ? reader_->HasValues() : false;
}

void SharedDataReader::Dispose() {
  if (disposed_)
    return;
  // Set before the close action runs, so a call back into Dispose, or the destructor after a
  // throwing close, returns at once.
  disposed_ = true;
  reader_.reset();
  std::function<void(SharedDataReader*)> close = std::move(close_);
  close_ = nullptr;
  if (close)
    close(this);
}

void SharedDataReader::Detach() {
  disposed_ = true;
  reader_.reset();
  close_ = nullptr;
  report_ = nullptr;
}

}  // namespace docdb
