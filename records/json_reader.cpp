#include "records/json_reader.h"

#include <string>
#include <vector>

#include "records/json_error.h"

namespace records {
namespace {

// Builds the element tree from the parser's events and stops the parse at the first bound hit.
class BoundedTreeBuilder {
 public:
  using string_t = JsonElement::string_t;
  using binary_t = JsonElement::binary_t;

  explicit BoundedTreeBuilder(JsonElement& root) : root_(root) {}

  const std::string& Error() const { return error_; }

  bool null() { return Add(JsonElement()) != nullptr; }
  bool boolean(bool value) { return Add(JsonElement(value)) != nullptr; }
  bool number_integer(JsonElement::number_integer_t value) {
    return Add(JsonElement(value)) != nullptr;
  }
  bool number_unsigned(JsonElement::number_unsigned_t value) {
    return Add(JsonElement(value)) != nullptr;
  }
  bool number_float(JsonElement::number_float_t value, const string_t&) {
    return Add(JsonElement(value)) != nullptr;
  }
  bool string(string_t& value) { return Add(JsonElement(std::move(value))) != nullptr; }
  bool binary(binary_t&) {
    error_ = "binary values are not JSON";
    return false;
  }
  bool start_object(std::size_t) { return Open(JsonElement::value_t::object); }
  bool key(string_t& name) {
    key_ = std::move(name);
    return true;
  }
  bool end_object() {
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) { return Open(JsonElement::value_t::array); }
  bool end_array() {
    open_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& error) {
    error_ = error.what();
    return false;
  }

 private:
  bool Open(JsonElement::value_t kind) {
    if (open_.size() >= JsonReader::kMaxDepth) {
      error_ = "nesting deeper than " + std::to_string(JsonReader::kMaxDepth) + " levels";
      return false;
    }
    JsonElement* added = Add(JsonElement(kind));
    if (added == nullptr)
      return false;
    open_.push_back(added);
    return true;
  }

  // The element of an open container stays in place until that container is closed, so the
  // pointers kept in open_ stay valid.
  JsonElement* Add(JsonElement value) {
    if (++values_ > JsonReader::kMaxValues) {
      error_ = "more than " + std::to_string(JsonReader::kMaxValues) + " values";
      return nullptr;
    }
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    JsonElement& parent = *open_.back();
    if (parent.is_array()) {
      auto& array = parent.get_ref<JsonElement::array_t&>();
      array.push_back(std::move(value));
      return &array.back();
    }
    // Appended without the map's own duplicate search, which is quadratic in the member count.
    auto& members =
        static_cast<JsonElement::object_t::Container&>(parent.get_ref<JsonElement::object_t&>());
    members.emplace_back(std::move(key_), std::move(value));
    return &members.back().second;
  }

  JsonElement& root_;
  std::vector<JsonElement*> open_;
  string_t key_;
  std::size_t values_ = 0;
  std::string error_;
};

}  // namespace

JsonElement JsonReader::Parse(std::string_view text) {
  if (text.size() > kMaxTextBytes) {
    throw JsonError("JSON text of " + std::to_string(text.size()) + " bytes is larger than " +
                    std::to_string(kMaxTextBytes) + " bytes");
  }
  JsonElement root;
  BoundedTreeBuilder builder(root);
  if (!JsonElement::sax_parse(text.data(), text.data() + text.size(), &builder)) {
    throw JsonError("malformed JSON: " + builder.Error());
  }
  return root;
}

}  // namespace records
