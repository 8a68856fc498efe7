/*
 * Converts records to BSON documents and back through explicitly registered mappings.
 * SerializeObject and DeserializeObject walk the member list of an EntityMapper and call each
 * member's Write or Read, passing this mapper along. Custom conversions sit in a separate table
 * under a reader-writer lock; the constructor fills it for four value types. The functions in
 * mapper_detail turn raw stored values into numbers and characters, and raise the errors for
 * mismatched kinds, unmapped types and derived objects.
 */
#include "docdb/client/bson_mapper.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "docdb/document/interpreter_value.h"
#include "docdb/document/string_extensions.h"

namespace docdb {

// Both parameters must be empty: passing either a factory or a binder throws instead of being
// ignored.
BsonMapper::BsonMapper(InstanceFactory instance_factory,
                       std::shared_ptr<ITypeNameBinder> type_name_binder) {
  if (instance_factory)
    throw NotSupportedException(
        "Runtime DovuRO type instantiation is disabled. Register explicit entity factories "
        "instead.");
  if (type_name_binder)
    throw NotSupportedException(
        "Polymorphic DovuRO type binding is disabled by the explicit "
        "mapper.");
  CollectionNameRule = [](const MapperType& type) { return type.simple_name; };

  RegisterType<Uri>(
      [](const Uri& uri) {
        // A relative address has no absolute form, so its original text is stored.
        return BsonValue(uri.IsAbsoluteUri() ? uri.AbsoluteUri() : uri.OriginalString());
      },
      [](const BsonValue& value) {
        if (!value.IsString())
          mapper_detail::ThrowKindMismatch(value, TypeOf<Uri>());
        return Uri(value.AsString());
      });
  RegisterType<DateTimeOffset>(
      [](const DateTimeOffset& value) {
        // Subtracting the offset gives the UTC instant: 12:00 at an offset of 120 minutes is
        // stored as 10:00 UTC. The offset itself is not stored, so reading yields the same instant
        // with offset 0.
        int64_t utc = value.clock.Ticks() - value.offset_minutes * DateTime::kTicksPerMinute;
        return BsonValue(DateTime(utc, DateTimeKind::Utc));
      },
      [](const BsonValue& value) {
        if (!value.IsDateTime())
          mapper_detail::ThrowKindMismatch(value, TypeOf<DateTimeOffset>());
        return DateTimeOffset{value.AsDateTime().ToUniversalTime(), 0};
      });
  RegisterType<TimeSpan>(
      [](const TimeSpan& value) { return BsonValue(value.ticks); },
      [](const BsonValue& value) {
        // The span is stored as its tick count, but any kind ConvertToInt64 accepts is read back,
        // numeric text included. Null is refused.
        return TimeSpan{mapper_detail::ConvertToInt64(value, TypeOf<TimeSpan>())};
      });
  RegisterType<RegexValue>(
      [](const RegexValue& regex) {
        // A pattern without options is stored as a bare string, one with options as a document
        // with "p" and "o". The reader accepts both forms, so the two lambdas must change
        // together.
        if (regex.options == 0)
          return BsonValue(regex.pattern);
        return BsonValue(BsonDocument{{"p", regex.pattern}, {"o", regex.options}});
      },
      [](const BsonValue& value) {
        if (value.IsString())
          return RegexValue{value.AsString(), 0};
        if (!value.IsDocument())
          mapper_detail::ThrowKindMismatch(value, TypeOf<RegexValue>());
        BsonDocument document = value.AsDocument();
        BsonValue options = document.Get("o");
        return RegexValue{
            document.Get("p").AsString(),
            options.IsNull() ? 0 : mapper_detail::ConvertToInt32(options, TypeOf<RegexValue>())};
      });
}

// Created on first use and shared by all callers; C++ guarantees that concurrent first calls
// construct it once.
BsonMapper& BsonMapper::Global() {
  static BsonMapper mapper;
  return mapper;
}

void BsonMapper::RegisterCustom(const MapperType& type,
                                std::shared_ptr<const CustomConversion> conversion) {
  std::unique_lock lock(custom_lock_);
  // A later registration for the same type replaces the earlier one, unlike AddEntity, which
  // throws.
  custom_[type.id] = std::move(conversion);
  // The counter belongs to the type, not to this mapper, and grows on replacements too. Relaxed
  // order is enough for the count itself; the lock is what publishes the table entry.
  type.custom_registrations.fetch_add(1, std::memory_order_relaxed);
}

// Returns a shared pointer rather than a reference, so a conversion in use stays alive after the
// lock is released, even if another thread replaces it. Null means none is registered.
std::shared_ptr<const BsonMapper::CustomConversion> BsonMapper::FindCustom(
    const MapperType& type) const {
  std::shared_lock lock(custom_lock_);
  auto it = custom_.find(type.id);
  return it == custom_.end() ? nullptr : it->second;
}

// Mappings are not created on demand: an unregistered type throws. The reference points to an
// object this mapper owns, so callers must not outlive the mapper.
const EntityMapper& BsonMapper::GetEntityMapper(const MapperType& type) const {
  auto it = entities_.find(type.id);
  if (it == entities_.end())
    throw InvalidOperationException("Type " + type.full_name +
                                    " has no explicit DovuRO mapping. Register it before opening "
                                    "a collection.");
  return *it->second;
}

void BsonMapper::AddEntity(std::unique_ptr<EntityMapper> entity) {
  std::lock_guard lock(entities_lock_);
  if (entities_.count(entity->Type->id) != 0)
    throw InvalidOperationException("Type " + entity->Type->full_name + " is already registered.");
  // The id is read before ownership moves: std::move is only a cast here, and the pointer is taken
  // over inside emplace.
  entities_.emplace(entity->Type->id, std::move(entity));
}

// Trimming comes before the emptiness test, so with both options on, a text of blanks becomes
// null. The text is returned in either case, so the caller must look at is_null first.
std::string BsonMapper::SerializeText(std::string_view text, bool& is_null) const {
  if (TrimStrings)
    text = TrimText(text);
  is_null = EmptyStringAsNull && text.empty();
  return std::string(text);
}

BsonDocument BsonMapper::SerializeObject(const EntityMapper& entity, const void* record,
                                         const std::type_info& runtime_type, int depth) const {
  // The types must match exactly. A derived object would otherwise be written with only the
  // declared type's members, losing the rest silently.
  if (entity.Type->id != std::type_index(runtime_type))
    mapper_detail::ThrowPolymorphic(*entity.Type, runtime_type);
  BsonDocument document;
  for (const MemberMapper& member : entity.Members) {
    BsonValue value;
    // A false return means the member has no value. The field is then left out unless WriteNulls
    // is set, except "_id", which is written as null so that the document keeps its key field.
    if (!member.Write(record, *this, depth, value)) {
      if (!WriteNulls && member.FieldName != "_id")
        continue;
      value = BsonValue::Null;
    }
    document.Set(member.FieldName, std::move(value));
  }
  return document;
}

void BsonMapper::DeserializeObject(const EntityMapper& entity, void* record,
                                   const BsonDocument& document) const {
  // The loop follows the mapped members, not the document: unknown fields are ignored, and a
  // member whose field is missing keeps the value the record already had. Members without a Read
  // function are written but not read back.
  for (const MemberMapper& member : entity.Members) {
    if (!member.Read)
      continue;
    if (const BsonValue* value = document.Find(member.FieldName, member.FieldHash))
      member.Read(record, *value, *this);
  }
}

namespace mapper_detail {
namespace {

// The type a stored value reads as: the kind's own name, but for the three kinds read as
// containers or bytes.
std::string KindName(const BsonValue& value) {
  switch (value.Type()) {
    case BsonType::Document:
      return "BsonDocument";
    case BsonType::Array:
      return "BsonArray";
    case BsonType::Binary:
      return "Byte[]";
    default:
      return BsonTypeName(value.Type());
  }
}

// The standard conversion of a raw value to an integer in [min, max]: numbers round half to
// even, booleans give 0 or 1, texts are parsed by invariant rules.
int64_t ToInteger(const BsonValue& value, int64_t min, int64_t max, const MapperType& type) {
  int64_t result = 0;
  switch (value.Type()) {
    case BsonType::Int32:
    case BsonType::Int64:
      result = value.AsInt64();
      break;
    case BsonType::Double: {
      // Under the default rounding mode 2.5 gives 2 and 3.5 gives 4.
      double rounded = std::nearbyint(value.AsDouble());
      // Written as a negated condition so that NaN, for which both comparisons are false, throws
      // as well.
      if (!(rounded >= static_cast<double>(min) && rounded <= static_cast<double>(max)))
        throw OverflowException("Value was either too large or too small for " +
                                type.friendly_name + ".");
      result = static_cast<int64_t>(rounded);
      break;
    }
    case BsonType::Decimal:
      result = value.AsDecimal().ToInt64Rounded();
      break;
    case BsonType::Boolean:
      // Returns past the final range check, since 0 and 1 fit every range requested in this code.
      return value.AsBoolean() ? 1 : 0;
    case BsonType::String: {
      std::string_view text = TrimText(value.AsString());
      // std::from_chars does not accept a leading plus sign, so it is removed first: " +42 " reads
      // as 42.
      if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
      auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), result);
      if (error == std::errc::result_out_of_range)
        throw OverflowException("Value was either too large or too small for " +
                                type.friendly_name + ".");
      // The whole text has to be consumed. "4.5" stops at the point and is a format error, not a
      // rounded number.
      if (text.empty() || error != std::errc() || end != text.data() + text.size())
        throw FormatException("The input string '" + value.AsString() +
                              "' was not in a correct format.");
      break;
    }
    default:
      ThrowKindMismatch(value, type);
  }
  // Catches values that fit int64_t but not the target: "300" read for uint8_t parses and then
  // throws here.
  if (result < min || result > max)
    throw OverflowException("Value was either too large or too small for " + type.friendly_name +
                            ".");
  return result;
}

// Text is parsed independently of the locale, with "." as the decimal point. A text beyond the
// range of double ends in FormatException here, not OverflowException as for integers.
double ToFloating(const BsonValue& value, const MapperType& type) {
  if (value.IsNumber())
    return value.AsDouble();
  if (value.IsBoolean())
    return value.AsBoolean() ? 1 : 0;
  if (value.IsString()) {
    std::string_view text = TrimText(value.AsString());
    double result = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), result);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
      throw FormatException("The input string '" + value.AsString() +
                            "' was not in a correct format.");
    return result;
  }
  // Ends a function that must return a value, so ThrowKindMismatch must never return.
  ThrowKindMismatch(value, type);
}

}  // namespace

void ThrowEnumNotMapped(const MapperType& type) {
  throw InvalidOperationException("Enum type " + type.full_name +
                                  " has no explicit DovuRO member mapping.");
}

void ThrowCollectionNotMapped(const MapperType& type) {
  throw InvalidOperationException("Collection type " + type.full_name +
                                  " has no explicit DovuRO member mapping.");
}

// The message names the stored kind through KindName and the target by its full name.
void ThrowKindMismatch(const BsonValue& value, const MapperType& type) {
  throw InvalidCastException("Unable to cast object of type '" + KindName(value) + "' to type '" +
                             type.full_name + "'.");
}

void ThrowNullValue(const MapperType& type) {
  throw InvalidCastException("Null cannot be assigned to a member of type '" + type.full_name +
                             "'.");
}

void ThrowPolymorphic(const MapperType& declared, const std::type_info& runtime) {
  throw NotSupportedException(
      "Polymorphic DovuRO serialization is not supported by the explicit mapper: declared " +
      declared.full_name + ", runtime " + Demangle(runtime.name()) + ".");
}

// Only a text in "_type" counts as type metadata; a field of that name with another kind of value
// passes.
void CheckTypeMetadata(const BsonDocument& document) {
  const BsonValue* type = document.Find("_type");
  if (type != nullptr && type->IsString())
    throw NotSupportedException(
        "Polymorphic DovuRO type metadata is not supported by the explicit mapper: " +
        type->AsString() + ".");
}

int64_t ConvertToInt64(const BsonValue& value, const MapperType& type) {
  return ToInteger(value, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(),
                   type);
}

int32_t ConvertToInt32(const BsonValue& value, const MapperType& type) {
  // Null reads as 0 here, whereas ConvertToInt64 lets it reach ToInteger, which throws.
  if (value.IsNull())
    return 0;
  return static_cast<int32_t>(ToInteger(value, std::numeric_limits<int32_t>::min(),
                                        std::numeric_limits<int32_t>::max(), type));
}

// Integer types take their own limits as the range, so an oversized value throws instead of being
// cut off by the cast.
template <class T>
T ConvertBasic(const BsonValue& value, const MapperType& type) {
  if constexpr (std::is_same_v<T, float>) {
    return static_cast<float>(ToFloating(value, type));
  } else if constexpr (std::is_same_v<T, char16_t>) {
    if (value.IsString()) {
      // The length is counted in UTF-16 units: "é" is two bytes in UTF-8 but one unit and passes,
      // while an emoji beyond the 16-bit range takes two units and is refused.
      std::u16string units = Utf8::ToUtf16(value.AsString());
      if (units.size() != 1)
        throw FormatException("String must be exactly one character long.");
      return units[0];
    }
    // Tested before ToInteger, which would also take doubles, decimals and booleans.
    if (!value.IsInt32() && !value.IsInt64())
      ThrowKindMismatch(value, type);
    return static_cast<char16_t>(ToInteger(value, 0, 0xFFFF, type));
  } else {
    return static_cast<T>(
        ToInteger(value, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), type));
  }
}

// The template body is visible in this source file only, so other sources can link just the types
// instantiated here. A further type needs its own line.
template int16_t ConvertBasic<int16_t>(const BsonValue&, const MapperType&);
template uint16_t ConvertBasic<uint16_t>(const BsonValue&, const MapperType&);
template uint32_t ConvertBasic<uint32_t>(const BsonValue&, const MapperType&);
template float ConvertBasic<float>(const BsonValue&, const MapperType&);
template char16_t ConvertBasic<char16_t>(const BsonValue&, const MapperType&);
template uint8_t ConvertBasic<uint8_t>(const BsonValue&, const MapperType&);
template int8_t ConvertBasic<int8_t>(const BsonValue&, const MapperType&);

// An empty or all-blank name is reported with the same exception as a missing one; `parameter`
// names the argument at fault.
void CheckName(const std::string& name, const char* parameter) {
  if (StringExtensions::IsNullOrWhiteSpace(name))
    throw ArgumentNullException(parameter);
}

void ThrowCollectionValue(const BsonValue& value, const MapperType& type) {
  throw InvalidCastException("A stored " + KindName(value) + " cannot be read as the collection " +
                             type.full_name + ".");
}

}  // namespace mapper_detail
}  // namespace docdb
