/*
 * Gives mapper tests a fixed set of record types and one call, RegisterAll, that binds them to the
 * mapper the test passes in. Each registration hands over a factory for an empty record and a
 * callback that ties field names to member pointers. Sample carries the wide mix of scalars,
 * enums, optionals and containers; the smaller records add other id types, a type that nests
 * itself and a base class held by pointer. No state is kept here, so what is registered lives in
 * the caller's mapper.
 */
#pragma once
// Record types registered once on a test mapper: one member of every value kind and member shape.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "docdb/client/bson_mapper.h"

namespace docdb::mapper_test {

// The numbers differ from the positions, so mixing the two up shows: DomainAdmin is 90 but stands
// second.
enum class UserRole { DomainOperator = 80, DomainAdmin = 90, SystemAdmin = 99 };
enum class Status { Pending = 0, Success = 10, Failed = 20 };

struct Owner {
  std::string Name;
  int32_t Age = 0;
  friend bool operator==(const Owner&, const Owner&) = default;
};

// The defaulted operator== compares every member, so records can be checked whole. A new member
// takes part in it at once, and also needs a line in RegisterAll to be mapped.
struct Sample {
  int32_t UID = 0;
  std::string Name;
  std::optional<std::string> Comment;
  int64_t Size = 0;
  double Ratio = 0;
  Decimal Amount;
  bool Active = false;
  DateTime CreatedAt;
  Guid Token;
  ObjectId Ref;
  std::vector<uint8_t> Blob;
  int16_t Small = 0;
  uint16_t USmall = 0;
  uint32_t UInt = 0;
  uint64_t ULong = 0;
  float Single = 0;
  char16_t Letter = u'a';
  uint8_t Byte = 0;
  int8_t SByte = 0;
  UserRole Role = UserRole::DomainAdmin;
  Status State = Status::Pending;
  std::vector<std::string> Tags;
  // Can be absent, empty or filled, while Tags can only be empty or filled.
  std::optional<std::vector<std::string>> Labels;
  std::vector<Owner> Owners;
  std::map<std::string, int32_t> Counts;
  Owner Main;
  std::optional<Owner> Deputy;
  std::optional<DateTime> Finished;
  std::optional<int32_t> Retries;
  DateTimeOffset Stamp;
  TimeSpan Span;
  Uri Link;
  RegexValue Pattern;
  friend bool operator==(const Sample&, const Sample&) = default;
};

struct Counter {
  int64_t UID = 0;
  std::string Path;
};

struct Keyed {
  Guid UID;
  std::string Name;
};

// Ten levels of nesting a record deep: Level{Next: Level{...}}.
struct Level {
  // A struct cannot hold itself by value, hence the pointer; null ends the chain.
  std::shared_ptr<Level> Next;
  int32_t Depth = 0;
};

// The virtual destructor makes the type polymorphic, so typeid on a Base reference to a Derived
// gives Derived.
struct Base {
  virtual ~Base() = default;
  int32_t A = 0;
};
// RegisterAll does not register this type, only its base.
struct Derived : Base {};
struct Holder {
  std::shared_ptr<Base> Item;
};

inline void RegisterAll(BsonMapper& mapper) {
  // No Id call: Owner has no key and serves as a value inside Sample.
  mapper.RegisterEntity<Owner>([] { return Owner{}; }, [](EntityMappingBuilder<Owner>& b) {
    b.Member("Name", &Owner::Name).Member("Age", &Owner::Age);
  });
  mapper.RegisterEntity<Sample>([] { return Sample{}; }, [](EntityMappingBuilder<Sample>& b) {
    b.Id("UID", &Sample::UID)
        .Member("Name", &Sample::Name)
        .Member("Comment", &Sample::Comment)
        .Member("Size", &Sample::Size)
        .Member("Ratio", &Sample::Ratio)
        .Member("Amount", &Sample::Amount)
        .Member("Active", &Sample::Active)
        .Member("CreatedAt", &Sample::CreatedAt)
        .Member("Token", &Sample::Token)
        .Member("Ref", &Sample::Ref)
        .Member("Blob", &Sample::Blob)
        .Member("Small", &Sample::Small)
        .Member("USmall", &Sample::USmall)
        .Member("UInt", &Sample::UInt)
        .Member("ULong", &Sample::ULong)
        .Member("Single", &Sample::Single)
        .Member("Letter", &Sample::Letter)
        .Member("Byte", &Sample::Byte)
        .Member("SByte", &Sample::SByte)
        .Enum("Role", &Sample::Role)
        .Enum("State", &Sample::State)
        .Collection("Tags", &Sample::Tags)
        .Collection("Labels", &Sample::Labels)
        .Collection("Owners", &Sample::Owners)
        .Dictionary("Counts", &Sample::Counts)
        .Member("Main", &Sample::Main)
        .Member("Deputy", &Sample::Deputy)
        .Member("Finished", &Sample::Finished)
        .Member("Retries", &Sample::Retries)
        .Member("Stamp", &Sample::Stamp)
        .Member("Span", &Sample::Span)
        .Member("Link", &Sample::Link)
        .Member("Pattern", &Sample::Pattern);
  });
  mapper.RegisterEntity<Counter>([] { return Counter{}; }, [](EntityMappingBuilder<Counter>& b) {
    b.Id("UID", &Counter::UID).Member("Path", &Counter::Path);
  });
  mapper.RegisterEntity<Keyed>([] { return Keyed{}; }, [](EntityMappingBuilder<Keyed>& b) {
    b.Id("UID", &Keyed::UID).Member("Name", &Keyed::Name);
  });
  mapper.RegisterEntity<Level>([] { return Level{}; }, [](EntityMappingBuilder<Level>& b) {
    b.Member("Next", &Level::Next).Member("Depth", &Level::Depth);
  });
  mapper.RegisterEntity<Base>([] { return Base{}; }, [](EntityMappingBuilder<Base>& b) {
    b.Member("A", &Base::A);
  });
  mapper.RegisterEntity<Holder>([] { return Holder{}; }, [](EntityMappingBuilder<Holder>& b) {
    b.Member("Item", &Holder::Item);
  });
}

}  // namespace docdb::mapper_test
