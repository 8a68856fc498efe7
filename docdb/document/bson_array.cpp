/*
 * Implements the array as bounds-checked operations on a std::vector that all copies of the handle
 * share, so a change through one copy shows in the others. Reads and writes go through Data(), and
 * searches go through IndexOf, on which Contains and Remove rest.
 */
#include "docdb/document/bson_array.h"

#include "docdb/document/platform_errors.h"

namespace docdb {

BsonArray::BsonArray() : BsonValue(std::make_shared<detail::ArrayData>()) {}

BsonArray::BsonArray(std::initializer_list<BsonValue> items) : BsonArray() {
  Data().items.assign(items.begin(), items.end());
}

BsonArray::BsonArray(std::vector<BsonValue> items) : BsonArray() {
  Data().items = std::move(items);
}

// Takes over existing data without copying the items, so the new handle refers to the same list.
BsonArray::BsonArray(std::shared_ptr<detail::ArrayData> data) : BsonValue(std::move(data)) {}

int BsonArray::Count() const {
  return static_cast<int>(Data().items.size());
}

BsonValue BsonArray::operator[](int index) const {
  // The index is signed, so negatives are refused before it reaches the vector, which does no
  // check of its own. In an empty array every index fails.
  if (index < 0 || index >= Count())
    throw IndexOutOfRangeException();
  return Data().items[index];
}

void BsonArray::Set(int index, BsonValue value) {
  if (index < 0 || index >= Count())
    throw IndexOutOfRangeException();
  Data().items[index] = std::move(value);
}

void BsonArray::Add(BsonValue value) {
  Data().items.push_back(std::move(value));
}

void BsonArray::AddRange(const std::vector<BsonValue>& items) {
  auto& list = Data().items;
  list.reserve(list.size() + items.size());
  list.insert(list.end(), items.begin(), items.end());
}

void BsonArray::Clear() {
  Data().items.clear();
}

bool BsonArray::Contains(const BsonValue& value) const {
  return IndexOf(value) >= 0;
}

int BsonArray::IndexOf(const BsonValue& value) const {
  const auto& items = Data().items;
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].Equals(value))
      return static_cast<int>(i);
  }
  return -1;
}

void BsonArray::Insert(int index, BsonValue value) {
  auto& items = Data().items;
  // An index equal to Count is allowed here, unlike in Set and RemoveAt, and appends the value.
  if (index < 0 || index > Count())
    throw IndexOutOfRangeException();
  items.insert(items.begin() + index, std::move(value));
}

bool BsonArray::Remove(const BsonValue& value) {
  int index = IndexOf(value);
  if (index < 0)
    return false;
  RemoveAt(index);
  return true;
}

void BsonArray::RemoveAt(int index) {
  auto& items = Data().items;
  if (index < 0 || index >= Count())
    throw IndexOutOfRangeException();
  items.erase(items.begin() + index);
}

// The reference shows later changes to the list, but iterators and item references taken from it
// are lost when an insertion reallocates or an erase shifts the items.
const std::vector<BsonValue>& BsonArray::Items() const {
  return Data().items;
}
std::vector<BsonValue>::const_iterator BsonArray::begin() const {
  return Data().items.begin();
}
std::vector<BsonValue>::const_iterator BsonArray::end() const {
  return Data().items.end();
}

}  // namespace docdb
