#pragma once
// The covered types of the Google resource JSON registry: for each, how its description is made.
// Each record family adds its records and the lists and maps its members use.
#include <memory>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "records/json_type_infos.h"

namespace records {

class TypeTable {
 public:
  // Makes the description of one covered type under its registry name. Plain functions rather
  // than closures: one small function a type instead of a closure with its manager each.
  using Creator = std::unique_ptr<JsonTypeInfo> (*)(const std::string& name,
                                                    const JsonSerializerOptions& options);

  // A record whose member list `PropInit` (a void(RecordBuilder<R>&) function) builds.
  template <auto PropInit>
  void AddRecord(const std::string& name) {
    Add(typeid(typename BuiltRecord<decltype(PropInit)>::type), name, &MakeRecord<PropInit>);
  }

  template <class E>
  void AddList(const std::string& element_name) {
    Add(typeid(std::vector<E>), "List<" + element_name + ">", &MakeList<E>);
  }

  template <class V>
  void AddMap(const std::string& value_name) {
    Add(typeid(StringMap<V>), "Map<String," + value_name + ">", &MakeMap<V>);
  }

  template <class T>
  void AddValue(const std::string& name) {
    Add(typeid(T), name, &MakeValue<T>);
  }

  // The description of a covered type for the options; null for any other type.
  std::unique_ptr<JsonTypeInfo> Create(std::type_index type,
                                       const JsonSerializerOptions& options) const;
  std::vector<std::type_index> Types() const;

 private:
  template <class F>
  struct BuiltRecord;
  template <class R>
  struct BuiltRecord<void (*)(RecordBuilder<R>&)> {
    using type = R;
  };

  template <auto PropInit>
  static std::unique_ptr<JsonTypeInfo> MakeRecord(const std::string& name,
                                                  const JsonSerializerOptions& options) {
    using R = typename BuiltRecord<decltype(PropInit)>::type;
    auto info = std::make_unique<RecordTypeInfo>(typeid(R), name, options);
    RecordBuilder<R> builder(*info);
    PropInit(builder);
    return info;
  }
  template <class E>
  static std::unique_ptr<JsonTypeInfo> MakeList(const std::string& name,
                                                const JsonSerializerOptions& options) {
    return std::make_unique<ListTypeInfo<E>>(name, options);
  }
  template <class V>
  static std::unique_ptr<JsonTypeInfo> MakeMap(const std::string& name,
                                               const JsonSerializerOptions& options) {
    return std::make_unique<MapTypeInfo<V>>(name, options);
  }
  template <class T>
  static std::unique_ptr<JsonTypeInfo> MakeValue(const std::string& name,
                                                 const JsonSerializerOptions& options) {
    return std::make_unique<ValueTypeInfo<T>>(name, options);
  }

  struct Entry {
    std::string name;
    Creator creator;
  };

  void Add(std::type_index type, std::string name, Creator creator);

  std::unordered_map<std::type_index, Entry> creators_;
};

// The families, each in the source file of its root record.
void AddGmailMessageTypes(TypeTable& table);
void AddGoogleTaskTypes(TypeTable& table);
void AddCalendarEventTypes(TypeTable& table);
void AddConferenceDataTypes(TypeTable& table);
void AddDriveFileTypes(TypeTable& table);
void AddCapabilitiesDataTypes(TypeTable& table);
void AddDriveMediaTypes(TypeTable& table);
void AddDriveRestrictionTypes(TypeTable& table);
void AddDrivePermissionTypes(TypeTable& table);
void AddContactPersonTypes(TypeTable& table);
void AddPersonFieldTypes(TypeTable& table);
void AddFieldMetadataTypes(TypeTable& table);

}  // namespace records
