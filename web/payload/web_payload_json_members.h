#pragma once
// Members of the console's JSON metadata whose C++ form differs from their JSON one, for
// JsonTypeRegistry::Object beside Field: a value reached through two functions, a shared record
// written as a nested object (null left out), and a host date-time in the context's ISO form.
// Included by the registration sources only.
#include <memory>
#include <optional>
#include <utility>

#include "catalogue/catalogue_time.h"
#include "docdb/document/date_time.h"
#include "host/date_time.h"

namespace web {

template <typename T, typename V>
struct JsonConvertedMember {
  using Value = V;
  const char* declared_name;
  const char* json_name;
  V (*get)(const T&);
  void (*set)(T&, V);

  V Get(const T& object) const { return get(object); }
  void Set(T& object, V value) const { set(object, std::move(value)); }
};

// Give T and V explicitly, so that plain lambdas convert to the two functions.
template <typename T, typename V>
JsonConvertedMember<T, V> Converted(const char* name, V (*get)(const T&), void (*set)(T&, V)) {
  return {name, name, get, set};
}

template <typename T, typename X>
struct JsonSharedMember {
  using Value = std::optional<X>;
  const char* declared_name;
  const char* json_name;
  std::shared_ptr<X> T::*field;

  Value Get(const T& object) const {
    const std::shared_ptr<X>& shared = object.*field;
    return shared ? Value(*shared) : std::nullopt;
  }
  void Set(T& object, Value value) const {
    object.*field = value ? std::make_shared<X>(std::move(*value)) : nullptr;
  }
};

template <typename T, typename X>
JsonSharedMember<T, X> SharedField(const char* name, std::shared_ptr<X> T::*field) {
  return {name, name, field};
}

template <typename T>
struct JsonHostDateTimeMember {
  using Value = docdb::DateTime;
  const char* declared_name;
  const char* json_name;
  host::DateTime T::*field;

  Value Get(const T& object) const { return catalogue::ToStoredDateTime(object.*field); }
  void Set(T& object, Value value) const { object.*field = catalogue::ToHostDateTime(value); }
};

template <typename T>
JsonHostDateTimeMember<T> HostDateTimeField(const char* name, host::DateTime T::*field) {
  return {name, name, field};
}

}  // namespace web
