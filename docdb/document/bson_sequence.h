#pragma once
// A lazy, re-enumerable sequence of BSON values: each Open starts a new enumeration that computes
// its elements only as far as the caller reads them. A sequence owns (shares) everything its
// enumerations read, so it may outlive the call that made it. A sequence may be enumerated by
// several threads at once when its producer allows it (the expression library's sequences do:
// each enumeration has its own state).
#include <functional>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "docdb/document/bson_array.h"
#include "docdb/document/bson_value.h"

namespace docdb {

class BsonSequence {
 public:
  class Cursor {
   public:
    virtual ~Cursor() = default;
    // The next element, nullptr at the end; the pointer stays valid until the next call.
    virtual const BsonValue* Next() = 0;
  };
  using Opener = std::function<std::unique_ptr<Cursor>()>;

  BsonSequence() = default;  // empty
  explicit BsonSequence(Opener open) : open_(std::move(open)) {}

  static BsonSequence FromValues(std::vector<BsonValue> values);
  // The array's items, read from the (shared) array at each enumeration.
  static BsonSequence FromArray(const BsonArray& array);
  static BsonSequence Single(BsonValue value);

  // A cursor whose Next is `next` (a callable returning const BsonValue*).
  template <class F>
  static std::unique_ptr<Cursor> MakeCursor(F next) {
    struct LambdaCursor final : Cursor {
      explicit LambdaCursor(F f) : f(std::move(f)) {}
      const BsonValue* Next() override { return f(); }
      F f;
    };
    return std::make_unique<LambdaCursor>(std::move(next));
  }

  std::unique_ptr<Cursor> Open() const;
  std::vector<BsonValue> ToVector() const;

  class iterator {
   public:
    using value_type = BsonValue;
    using reference = const BsonValue&;
    using pointer = const BsonValue*;
    using difference_type = std::ptrdiff_t;
    using iterator_category = std::input_iterator_tag;
    iterator() = default;
    reference operator*() const { return *value_; }
    pointer operator->() const { return value_; }
    iterator& operator++() {
      value_ = cursor_->Next();
      return *this;
    }
    void operator++(int) { ++*this; }
    friend bool operator==(const iterator& a, const iterator& b) { return a.value_ == b.value_; }

   private:
    friend class BsonSequence;
    explicit iterator(std::shared_ptr<Cursor> cursor)
        : cursor_(std::move(cursor)), value_(cursor_->Next()) {}
    std::shared_ptr<Cursor> cursor_;
    const BsonValue* value_ = nullptr;
  };
  iterator begin() const { return iterator(std::shared_ptr<Cursor>(Open())); }
  iterator end() const { return iterator(); }

 private:
  Opener open_;
};

}  // namespace docdb
