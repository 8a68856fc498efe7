#pragma once
// $query('SELECT ...'): runs the statement given as the parameter on the calling thread (in its
// transaction) and yields its result values, a value that is not a document wrapped as
// {expr: value}. Read-only. The engine must outlive the collection.
#include "docdb/engine/system_collection.h"

namespace docdb {

class IZoltEngine;

class SysQuery : public SystemCollection {
 public:
  explicit SysQuery(IZoltEngine& engine);

  // Fails when first read: ZoltException code 0 without a text parameter, InvalidCastException
  // for a parameter of another type; the statement's own errors pass through.
  Generator<BsonDocument> Input(const BsonValue& options) override;

 private:
  IZoltEngine& engine_;
};

}  // namespace docdb
