#pragma once
// The reader of a query in shared mode: it answers from the engine's reader and, when disposed
// (or destroyed), destroys that reader and then runs its close action (given the reader), which
// closes the shared database and releases the lock the query held. Used by the thread that ran the
// query.
#include <functional>
#include <memory>
#include <string>

#include "docdb/engine/i_bson_data_reader.h"

namespace docdb {

class SharedDataReader : public IBsonDataReader {
 public:
  // `report` receives the message of a close failure met by the destructor (which cannot throw).
  SharedDataReader(std::unique_ptr<IBsonDataReader> reader,
                   std::function<void(SharedDataReader*)> close,
                   std::function<void(const std::string&)> report);
  ~SharedDataReader() override;
  SharedDataReader(const SharedDataReader&) = delete;
  SharedDataReader& operator=(const SharedDataReader&) = delete;

  // After disposal: false, and Current is null.
  bool Read() override;
  const BsonValue& Current() const override;
  const std::string& Collection() const override;
  bool HasValues() const override;

  // Once: destroys the engine's reader, then runs the close action; later calls do nothing.
  void Dispose();
  // Destroys the engine's reader without the close action (its engine is closing under it).
  void Detach();

 private:
  std::unique_ptr<IBsonDataReader> reader_;
  std::function<void(SharedDataReader*)> close_;
  std::function<void(const std::string&)> report_;
  std::string collection_;
  bool disposed_ = false;
};

}  // namespace docdb
