#pragma once
// A list of values (positions from 0). BsonArray is a handle: copies share the same list (see
// bson_value.h). Not synchronised.
#include <atomic>
#include <initializer_list>
#include <memory>
#include <vector>

#include "docdb/document/bson_value.h"

namespace docdb {

namespace detail {
struct ArrayData {
  std::vector<BsonValue> items;
  std::atomic<int32_t> cached_length{0};
};
}  // namespace detail

class BsonArray : public BsonValue {
 public:
  BsonArray();
  BsonArray(std::initializer_list<BsonValue> items);
  explicit BsonArray(std::vector<BsonValue> items);

  int Count() const;
  bool IsReadOnly() const { return false; }

  // IndexOutOfRangeException outside the list.
  BsonValue operator[](int index) const;
  void Set(int index, BsonValue value);

  void Add(BsonValue value);
  void AddRange(const std::vector<BsonValue>& items);
  void Clear();
  // By Equals (binary collation).
  bool Contains(const BsonValue& value) const;
  int IndexOf(const BsonValue& value) const;  // -1 when absent
  void Insert(int index, BsonValue value);    // IndexOutOfRangeException outside 0..Count
  bool Remove(const BsonValue& value);        // the first equal item
  void RemoveAt(int index);

  const std::vector<BsonValue>& Items() const;
  std::vector<BsonValue>::const_iterator begin() const;
  std::vector<BsonValue>::const_iterator end() const;

 private:
  friend class BsonValue;
  friend class BufferReader;
  explicit BsonArray(std::shared_ptr<detail::ArrayData> data);
  detail::ArrayData& Data() const { return *ArrData(); }
};

}  // namespace docdb
