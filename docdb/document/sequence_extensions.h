#pragma once
// Lazy helpers over sequences given as generators: a callable that fills its argument and returns
// true, or returns false at the end. Each helper reads its source only as far as it is read.
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <unordered_set>
#include <utility>

#include "docdb/document/platform_errors.h"

namespace docdb {

template <class T>
using Generator = std::function<bool(T&)>;

template <class T>
struct LastItem {
  T Item;
  bool IsLast = false;
};

struct SequenceExtensions {
  // Each present item with a flag on the final one, one item of look-ahead. Absent items (null
  // pointers, empty optionals) are dropped, so a source ending with one yields no flagged item.
  template <class T>
  static Generator<LastItem<T>> IsLast(Generator<T> source) {
    struct State {
      Generator<T> source;
      std::optional<T> held;
      bool started = false, done = false;
    };
    auto state = std::make_shared<State>();
    state->source = std::move(source);
    return [state](LastItem<T>& out) {
      if (state->done)
        return false;
      if (!state->started) {
        state->started = true;
        T first;
        if (!state->source(first)) {
          state->done = true;
          return false;
        }
        state->held = std::move(first);
      }
      for (;;) {
        T next;
        if (!state->source(next)) {
          state->done = true;
          state->source = nullptr;  // the enumeration is released at the end
          if (Present(*state->held)) {
            out = {std::move(*state->held), true};
            return true;
          }
          return false;
        }
        T current = std::exchange(*state->held, std::move(next));
        if (Present(current)) {
          out = {std::move(current), false};
          return true;
        }
      }
    };
  }

  // The first item of each distinct key, in source order. A missing source or key selector fails
  // at once with ArgumentNullException ("source", "keySelector").
  template <class T, class Key, class Hash = std::hash<Key>, class Equal = std::equal_to<Key>>
  static Generator<T> DistinctBy(Generator<T> source, std::function<Key(const T&)> key_selector,
                                 Hash hash = Hash(), Equal equal = Equal()) {
    if (!source)
      throw ArgumentNullException("source");
    if (!key_selector)
      throw ArgumentNullException("keySelector");
    auto seen = std::make_shared<std::unordered_set<Key, Hash, Equal>>(0, hash, equal);
    return [source = std::move(source), key_selector = std::move(key_selector), seen](T& out) {
      T item;
      while (source(item)) {
        if (seen->insert(key_selector(item)).second) {
          out = std::move(item);
          return true;
        }
      }
      return false;
    };
  }

 private:
  template <class T>
  struct Nullable : std::is_pointer<T> {};
  template <class T>
  struct Nullable<std::optional<T>> : std::true_type {};
  template <class T>
  struct Nullable<std::shared_ptr<T>> : std::true_type {};
  template <class T>
  static bool Present(const T& item) {
    if constexpr (Nullable<T>::value) {
      return static_cast<bool>(item);
    } else {
      return true;
    }
  }
};

struct HashSetExtensions {
  // Adds every item (none when items is null) and gives the set back.
  template <class Set, class Items>
  static Set& AddRange(Set& set, const Items* items) {
    if (items != nullptr)
      set.insert(items->begin(), items->end());
    return set;
  }
};

}  // namespace docdb
