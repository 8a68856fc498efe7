#pragma once
// The covered types of the Google resource JSON registry: for each, how its description is made.
// Each record family adds its records and the lists and maps its members use.
#include <functional>
#include <memory>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "records/json_type_infos.h"

namespace records {

class TypeTable {
 public:
  using Creator = std::function<std::unique_ptr<JsonTypeInfo>(const JsonSerializerOptions&)>;

  // A record whose member list `prop_init` builds.
  template <class R>
  void AddRecord(const std::string& name, void (*prop_init)(RecordBuilder<R>&)) {
    Add(typeid(R), [name, prop_init](const JsonSerializerOptions& options) {
      auto info = std::make_unique<RecordTypeInfo>(typeid(R), name, options);
      RecordBuilder<R> builder(*info);
      prop_init(builder);
      return std::unique_ptr<JsonTypeInfo>(std::move(info));
    });
  }

  template <class E>
  void AddList(const std::string& element_name) {
    const std::string name = "List<" + element_name + ">";
    Add(typeid(std::vector<E>), [name](const JsonSerializerOptions& options) {
      return std::unique_ptr<JsonTypeInfo>(std::make_unique<ListTypeInfo<E>>(name, options));
    });
  }

  template <class V>
  void AddMap(const std::string& value_name) {
    const std::string name = "Map<String," + value_name + ">";
    Add(typeid(StringMap<V>), [name](const JsonSerializerOptions& options) {
      return std::unique_ptr<JsonTypeInfo>(std::make_unique<MapTypeInfo<V>>(name, options));
    });
  }

  template <class T>
  void AddValue(const std::string& name) {
    Add(typeid(T), [name](const JsonSerializerOptions& options) {
      return std::unique_ptr<JsonTypeInfo>(std::make_unique<ValueTypeInfo<T>>(name, options));
    });
  }

  // The description of a covered type for the options; null for any other type.
  std::unique_ptr<JsonTypeInfo> Create(std::type_index type,
                                       const JsonSerializerOptions& options) const;
  std::vector<std::type_index> Types() const;

 private:
  void Add(std::type_index type, Creator creator);

  std::unordered_map<std::type_index, Creator> creators_;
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
