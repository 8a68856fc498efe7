/*
 * Builds a JSON document in memory and writes it as indented text. Set and Push change a node in
 * place, and Write starts a recursion through WriteTo that appends the whole tree to one string,
 * passing the depth down for the indent. Strings and member names go through the same escaping,
 * while number text is copied out as given, so whoever makes a number must supply valid JSON
 * digits.
 */
#include "host/json_tree.h"

#include <unicode/utf8.h>

#include <cstdio>

namespace host {
namespace {

void Indent(std::string& out, int depth) {
  out.append(static_cast<size_t>(depth) * 2, ' ');
}

void WriteString(std::string& out, const std::string& text) {
  out += '"';
  const int32_t length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    // A broken sequence reads as U+FFFD and costs only its own bytes.
    UChar32 cp;
    U8_NEXT_OR_FFFD(text.data(), i, length, cp);
    char buffer[16];
    // Each short escape uses continue to go on to the next character of the loop, past the general
    // test below.
    switch (cp) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      default:
        break;
    }
    bool html = cp == '<' || cp == '>' || cp == '&' || cp == '\'' || cp == '+' || cp == '`';
    if (cp >= 0x20 && cp < 0x7F && !html) {
      out += static_cast<char>(cp);
    } else if (cp >= 0x10000) {
      uint32_t v = cp - 0x10000;
      std::snprintf(buffer, sizeof buffer, "\\u%04X\\u%04X", 0xD800 + (v >> 10),
                    0xDC00 + (v & 0x3FF));
      out += buffer;
    } else {
      std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(cp));
      out += buffer;
    }
  }
  out += '"';
}

}  // namespace

// Throws std::bad_variant_access when the node is not an object. The linear search keeps names
// unique, and a replaced member keeps its old place.
void JsonTree::Set(const std::string& name, JsonTree value) {
  auto& members = std::get<Members>(value_);
  for (auto& [n, v] : members) {
    if (n == name) {
      v = std::move(value);
      return;
    }
  }
  members.emplace_back(name, std::move(value));
}

void JsonTree::Push(JsonTree value) {
  std::get<Elements>(value_).push_back(std::move(value));
}

std::string JsonTree::Write() const {
  std::string out;
  WriteTo(out, 0);
  return out;
}

void JsonTree::WriteTo(std::string& out, int depth) const {
  if (std::holds_alternative<std::monostate>(value_)) {
    out += "null";
  } else if (const bool* b = std::get_if<bool>(&value_)) {
    out += *b ? "true" : "false";
  } else if (const Number* n = std::get_if<Number>(&value_)) {
    out += n->text;
  } else if (const std::string* s = std::get_if<std::string>(&value_)) {
    WriteString(out, *s);
  } else if (const Members* members = std::get_if<Members>(&value_)) {
    if (members->empty()) {
      out += "{}";
      return;
    }
    out += "{\n";
    for (size_t i = 0; i < members->size(); ++i) {
      Indent(out, depth + 1);
      WriteString(out, (*members)[i].first);
      out += ": ";
      (*members)[i].second.WriteTo(out, depth + 1);
      out += i + 1 < members->size() ? ",\n" : "\n";
    }
    Indent(out, depth);
    out += '}';
  } else {
    const auto& elements = std::get<Elements>(value_);
    if (elements.empty()) {
      out += "[]";
      return;
    }
    out += "[\n";
    for (size_t i = 0; i < elements.size(); ++i) {
      Indent(out, depth + 1);
      elements[i].WriteTo(out, depth + 1);
      out += i + 1 < elements.size() ? ",\n" : "\n";
    }
    Indent(out, depth);
    out += ']';
  }
}

}  // namespace host
