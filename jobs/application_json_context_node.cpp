#include "jobs/application_json_context_node.h"

#include <nlohmann/json.hpp>

#include "jobs/application_json_context_writer.h"

namespace jobs {
namespace {

// nlohmann's parser keeps no depth limit, so the nesting is measured before it runs.
void CheckJsonNestingDepth(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      if (++depth > JsonNode::kMaxDepth) {
        throw JsonReadException("The JSON nesting is deeper than " +
                                std::to_string(JsonNode::kMaxDepth) + " levels at byte " +
                                std::to_string(i) + ".");
      }
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
}

class JsonTreeBuilder {
 public:
  using json = nlohmann::json;

  bool null() {
    Place(JsonNode::Type::Null);
    return true;
  }
  bool boolean(bool value) {
    Place(JsonNode::Type::Boolean).boolean = value;
    return true;
  }
  // Only negative numbers (and -0) come here; the others come as unsigned.
  bool number_integer(json::number_integer_t value) {
    if (value >= 0)
      return number_unsigned(static_cast<uint64_t>(value));
    Place(JsonNode::Type::Integer).integer = value;
    return true;
  }
  bool number_unsigned(json::number_unsigned_t value) {
    Place(JsonNode::Type::Unsigned).unsigned_value = value;
    return true;
  }
  bool number_float(json::number_float_t, const json::string_t& text) {
    Place(JsonNode::Type::Float).text = text;
    return true;
  }
  bool string(json::string_t& value) {
    Place(JsonNode::Type::String).text = std::move(value);
    return true;
  }
  bool binary(json::binary_t&) { return false; }  // never in JSON text
  bool start_object(std::size_t) { return Open(JsonNode::Type::Object); }
  bool key(json::string_t& name) {
    key_ = std::move(name);
    return true;
  }
  bool end_object() { return Close(); }
  bool start_array(std::size_t) { return Open(JsonNode::Type::Array); }
  bool end_array() { return Close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    error_ = error.what();
    // "[json.exception.parse_error.101] parse error at line 1, column 9: ..." without the tag.
    if (size_t tag_end = error_.find("] "); error_.starts_with("[json.") && tag_end != error_.npos)
      error_.erase(0, tag_end + 2);
    return false;
  }

  JsonNode& Root() { return root_; }
  const std::string& Error() const { return error_; }

 private:
  // The node the next value fills: the root, the next element or the member just named.
  // Pointers on the stack stay valid: only the innermost open container grows.
  JsonNode& Place(JsonNode::Type type) {
    JsonNode* node = &root_;
    if (!open_.empty()) {
      JsonNode& parent = *open_.back();
      node = parent.type == JsonNode::Type::Array
                 ? &parent.elements.emplace_back()
                 : &parent.members.emplace_back(std::move(key_), JsonNode{}).second;
    }
    node->type = type;
    return *node;
  }
  bool Open(JsonNode::Type type) {
    open_.push_back(&Place(type));
    return true;
  }
  bool Close() {
    open_.pop_back();
    return true;
  }

  JsonNode root_;
  std::vector<JsonNode*> open_;
  std::string key_;
  std::string error_;
};

void WriteJsonNode(const JsonNode& node, JsonWriter& out) {
  switch (node.type) {
    case JsonNode::Type::Null:
      out.Null();
      return;
    case JsonNode::Type::Boolean:
      out.Bool(node.boolean);
      return;
    case JsonNode::Type::Integer:
    case JsonNode::Type::Unsigned:
    case JsonNode::Type::Float:
      out.NumberText(node.NumberText());
      return;
    case JsonNode::Type::String:
      out.String(node.text);
      return;
    case JsonNode::Type::Array:
      out.StartArray();
      for (const JsonNode& element : node.elements)
        WriteJsonNode(element, out);
      out.EndArray();
      return;
    case JsonNode::Type::Object:
      out.StartObject();
      for (const auto& [name, value] : node.members) {
        out.Name(name);
        WriteJsonNode(value, out);
      }
      out.EndObject();
      return;
  }
}

}  // namespace

JsonReadException::JsonReadException(std::string reason, std::string path)
    : std::runtime_error(reason + " Path: " + path + "."),
      reason_(std::move(reason)),
      path_(std::move(path)) {}

JsonReadException::JsonReadException(std::string reason)
    : std::runtime_error(reason), reason_(std::move(reason)) {}

JsonReadException JsonReadException::Inside(std::string_view segment) const {
  std::string path = "$";
  path += segment;
  if (path_.size() > 1)
    path += path_.substr(1);
  return JsonReadException(reason_, std::move(path));
}

JsonNode JsonNode::Parse(std::string_view text) {
  CheckJsonNestingDepth(text);
  JsonTreeBuilder builder;
  // The text parser alone: json::sax_parse would compile the binary formats' readers for the
  // builder too.
  nlohmann::detail::parser<nlohmann::json, nlohmann::detail::iterator_input_adapter<const char*>>
      parser(nlohmann::detail::input_adapter(text.data(), text.data() + text.size()), nullptr,
             /*allow_exceptions_=*/true, /*skip_comments=*/false);
  if (!parser.sax_parse(&builder, /*strict=*/true)) {
    throw JsonReadException(builder.Error());
  }
  return std::move(builder.Root());
}

const char* JsonNode::KindText() const {
  switch (type) {
    case Type::Null:
      return "null";
    case Type::Boolean:
      return "a boolean";
    case Type::Integer:
    case Type::Unsigned:
    case Type::Float:
      return "a number";
    case Type::String:
      return "a string";
    case Type::Array:
      return "an array";
    case Type::Object:
      return "an object";
  }
  return "a value";
}

std::string JsonNode::NumberText() const {
  switch (type) {
    case Type::Integer:
      return std::to_string(integer);
    case Type::Unsigned:
      return std::to_string(unsigned_value);
    default:
      return text;
  }
}

std::string JsonNode::ToJson() const {
  JsonWriter out;
  WriteJsonNode(*this, out);
  return out.Take();
}

}  // namespace jobs
