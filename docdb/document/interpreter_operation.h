#pragma once
// What the call, member, construction and indexer nodes of a tree refer to: small named function
// objects that whoever builds the tree (the object mapper) supplies. They must not keep state
// between calls, since one compiled form runs on any number of threads at once.
#include <functional>
#include <string>
#include <vector>

#include "docdb/document/interpreter_value.h"

namespace docdb {

using InterpreterValues = std::vector<InterpreterValue>;

// A method or free function. `target` is null for an operation that belongs to no value, else the
// value it is called on (which may be absent).
struct InterpreterOperation {
  std::string name;
  std::function<InterpreterValue(const InterpreterValue* target, const InterpreterValues& args)>
      invoke;
};

// A readable member of the target's kind. Errors of a property read reach the caller wrapped in
// TargetInvocationException; those of a field read as raised. Any other member is refused.
struct InterpreterMember {
  enum class Kind { Property, Field, Method, Event };
  std::string name;
  Kind kind = Kind::Property;
  // The target is null for a member of no value (a static one).
  std::function<InterpreterValue(const InterpreterValue* target)> read;
};

struct InterpreterConstructor {
  std::string type_name;
  std::function<InterpreterValue(const InterpreterValues& args)> make;
};

// An indexed property (list item, map entry): read like a property, so its errors are wrapped.
struct InterpreterIndexer {
  std::string name;
  std::function<InterpreterValue(const InterpreterValue& target, const InterpreterValues& indexes)>
      read;
};

}  // namespace docdb
