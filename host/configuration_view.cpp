/*
 * Reads JSON settings into a flat list of key paths with text values and answers lookups on it.
 * LenientJsonFlattener walks the text once by recursive descent, its methods sharing the position
 * pos_, and calls back for each leaf; Parse supplies the callback that fills entries_ and index_.
 * Entries keep file order and spelling, while the index maps the lower-cased path to the entry's
 * position, so both must grow in step. A fault in the text throws ConfigurationException, and no
 * partial view is returned.
 */
#include "host/configuration_view.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

namespace host {
namespace {

// A small lenient JSON reader: comments (// and /* */) are skipped and a trailing comma before
// "}" or "]" is accepted. Nesting is bounded so that a hostile file cannot exhaust the stack.
class LenientJsonFlattener {
 public:
  using Emit = std::function<void(const std::string& path, std::optional<std::string> value)>;

  LenientJsonFlattener(std::string_view text, std::string origin, Emit emit)
      : text_(text), origin_(std::move(origin)), emit_(std::move(emit)) {}

  void Run() {
    // The byte-order mark is stepped over by hand, since the root check would otherwise meet it
    // instead of the opening brace.
    if (text_.starts_with("\xEF\xBB\xBF"))
      pos_ = 3;
    SkipSpace();
    if (Peek() != '{')
      Fail("the root of the settings file must be an object");
    ReadObject("", 0);
    SkipSpace();
    if (pos_ != text_.size())
      Fail("unexpected text after the root object");
  }

 private:
  // The value of a root member has depth 0 and each object or array around it adds one; depth 65
  // fails.
  static constexpr int kMaxDepth = 64;

  // Line and column are counted from the start only when something fails, so normal reading
  // carries no bookkeeping. Both begin at 1, and a column is a byte, so a two-byte UTF-8 letter
  // moves it by two.
  [[noreturn]] void Fail(const std::string& what) const {
    size_t line = 1, column = 1;
    for (size_t i = 0; i < pos_ && i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    throw ConfigurationException("Invalid settings file '" + origin_ + "' at line " +
                                 std::to_string(line) + ", column " + std::to_string(column) +
                                 ": " + what + ".");
  }

  char Peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }

  void SkipSpace() {
    for (;;) {
      while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_])))
        ++pos_;
      if (text_.substr(pos_, 2) == "//") {
        while (pos_ < text_.size() && text_[pos_] != '\n')
          ++pos_;
      } else if (text_.substr(pos_, 2) == "/*") {
        size_t end = text_.find("*/", pos_ + 2);
        if (end == std::string_view::npos)
          Fail("unterminated comment");
        pos_ = end + 2;
      } else {
        return;
      }
    }
  }

  void Expect(char c) {
    SkipSpace();
    if (Peek() != c)
      Fail(std::string("expected '") + c + "'");
    ++pos_;
  }

  static std::string Join(const std::string& base, const std::string& step) {
    return base.empty() ? step : base + ":" + step;
  }

  // Dispatches on the first character. A scalar is emitted as text: true becomes "True", a number
  // keeps its own characters, and null gives a path without value. Text stuck to a literal, as in
  // truex, is caught by the caller, which then finds neither a comma nor a closing bracket.
  void ReadValue(const std::string& path, int depth) {
    if (depth > kMaxDepth)
      Fail("nesting is too deep");
    SkipSpace();
    char c = Peek();
    if (c == '{') {
      ReadObject(path, depth + 1);
    } else if (c == '[') {
      ReadArray(path, depth + 1);
    } else if (c == '"') {
      emit_(path, ReadString());
    } else if (text_.substr(pos_, 4) == "true") {
      pos_ += 4;
      emit_(path, "True");
    } else if (text_.substr(pos_, 5) == "false") {
      pos_ += 5;
      emit_(path, "False");
    } else if (text_.substr(pos_, 4) == "null") {
      pos_ += 4;
      emit_(path, std::nullopt);
    } else if (c == '-' || std::isdigit(static_cast<unsigned char>(c))) {
      emit_(path, ReadNumber());
    } else {
      Fail("unexpected character");
    }
  }

  bool IsDigitAt(size_t at) const {
    return at < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at]));
  }

  // A JSON number, kept as written: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
  std::string ReadNumber() {
    size_t start = pos_;
    if (Peek() == '-')
      ++pos_;
    // A leading zero must stand alone: of 012 only the 0 is taken, and the caller then fails on
    // the 1.
    if (Peek() == '0') {
      ++pos_;
    } else if (IsDigitAt(pos_)) {
      while (IsDigitAt(pos_))
        ++pos_;
    } else {
      Fail("invalid number");
    }
    if (Peek() == '.') {
      ++pos_;
      if (!IsDigitAt(pos_))
        Fail("invalid number");
      while (IsDigitAt(pos_))
        ++pos_;
    }
    if (Peek() == 'e' || Peek() == 'E') {
      ++pos_;
      if (Peek() == '+' || Peek() == '-')
        ++pos_;
      if (!IsDigitAt(pos_))
        Fail("invalid number");
      while (IsDigitAt(pos_))
        ++pos_;
    }
    return std::string(text_.substr(start, pos_ - start));
  }

  void ReadObject(const std::string& path, int depth) {
    Expect('{');
    SkipSpace();
    if (Peek() == '}') {
      ++pos_;
      if (!path.empty())
        emit_(path, std::nullopt);  // an empty object is a key without value
      return;
    }
    std::set<std::string> names;
    for (;;) {
      SkipSpace();
      if (Peek() != '"')
        Fail("expected a member name");
      std::string name = ReadString();
      // Names are compared folded, so "Port" and "port" in one object clash. This set sees one
      // object only; Parse catches paths that collide across objects.
      if (!names.insert(ConfigurationView::FoldKey(name)).second) {
        Fail("the member '" + name + "' is given more than once");
      }
      Expect(':');
      ReadValue(Join(path, name), depth);
      SkipSpace();
      if (Peek() == ',') {
        ++pos_;
        SkipSpace();
        if (Peek() == '}') {
          ++pos_;
          return;
        }
        continue;
      }
      Expect('}');
      return;
    }
  }

  void ReadArray(const std::string& path, int depth) {
    Expect('[');
    SkipSpace();
    if (Peek() == ']') {
      ++pos_;
      emit_(path, std::string());  // an empty array is a key with the empty text
      return;
    }
    for (int index = 0;; ++index) {
      // Elements are filed under their position: "WorkDays": [1, 2] gives WorkDays:0 = 1 and
      // WorkDays:1 = 2, and the array itself gets no entry.
      ReadValue(Join(path, std::to_string(index)), depth);
      SkipSpace();
      if (Peek() == ',') {
        ++pos_;
        SkipSpace();
        if (Peek() == ']') {
          ++pos_;
          return;
        }
        continue;
      }
      Expect(']');
      return;
    }
  }

  // Puts groups of six bits behind the UTF-8 lead byte. For 0xE9, 0xC0 | 3 gives 0xC3 and 0x80 |
  // 0x29 gives 0xA9.
  static void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // The length is checked first, so the loop can index without further tests.
  uint32_t ReadHex4() {
    if (pos_ + 4 > text_.size())
      Fail("bad \\u escape");
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      char h = text_[pos_++];
      v <<= 4;
      if (h >= '0' && h <= '9') {
        v |= static_cast<uint32_t>(h - '0');
      } else if (h >= 'a' && h <= 'f') {
        v |= static_cast<uint32_t>(h - 'a' + 10);
      } else if (h >= 'A' && h <= 'F') {
        v |= static_cast<uint32_t>(h - 'A' + 10);
      } else {
        Fail("bad \\u escape");
      }
    }
    return v;
  }

  // Expects pos_ on the opening quote and leaves it just behind the closing one; serves member
  // names as well as values.
  std::string ReadString() {
    ++pos_;  // opening quote
    std::string out;
    for (;;) {
      if (pos_ >= text_.size())
        Fail("unterminated string");
      char c = text_[pos_++];
      if (c == '"')
        return out;
      if (static_cast<unsigned char>(c) < 0x20)
        Fail("control character in a string");
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= text_.size())
        Fail("unterminated string");
      char e = text_[pos_++];
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          uint32_t cp = ReadHex4();
          if (cp >= 0xD800 && cp < 0xDC00 && text_.substr(pos_, 2) == "\\u") {
            pos_ += 2;
            uint32_t low = ReadHex4();
            if (low < 0xDC00 || low > 0xDFFF)
              Fail("bad surrogate pair");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          AppendUtf8(out, cp);
          break;
        }
        default:
          Fail("bad escape");
      }
    }
  }

  std::string_view text_;
  std::string origin_;
  Emit emit_;
  size_t pos_ = 0;
};

}  // namespace

// Lower-cases byte by byte, so the result is as long as the input; Children relies on that to cut
// the original spelling at an offset found in the folded one.
std::string ConfigurationView::FoldKey(std::string_view path) {
  std::string out(path);
  for (char& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

ConfigurationView ConfigurationView::Parse(std::string_view json, const std::string& origin) {
  ConfigurationView view;
  LenientJsonFlattener(json, origin,
                       [&](const std::string& path, std::optional<std::string> value) {
                         std::string folded = FoldKey(path);
                         // Needed beside the check in ReadObject, because a colon inside a name
                         // can form the same path another way: {"A": {"B": 1}, "A:B": 2} gives A:B
                         // twice.
                         if (view.index_.count(folded) != 0) {
                           throw ConfigurationException("Invalid settings file '" + origin +
                                                        "': the key '" + path +
                                                        "' is given more than once.");
                         }
                         // The size is taken before the push, so it is the position the new entry
                         // is about to get.
                         view.index_[folded] = view.entries_.size();
                         view.entries_.push_back({path, std::move(value)});
                       })
      .Run();
  return view;
}

ConfigurationView ConfigurationView::FromFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    // A failure to open counts as missing only when nothing exists at the path, so an unreadable
    // file does not pass for empty settings. A file of zero length is refused too: Parse finds no
    // root object in it.
    if (std::filesystem::exists(path)) {
      throw ConfigurationException("Cannot read the settings file '" + path + "'.");
    }
    return ConfigurationView();
  }
  std::ostringstream content;
  content << file.rdbuf();
  if (file.bad())
    throw ConfigurationException("Cannot read the settings file '" + path + "'.");
  return Parse(content.str(), path);
}

const ConfigurationView::Entry* ConfigurationView::Find(std::string_view path) const {
  auto it = index_.find(FoldKey(path));
  return it == index_.end() ? nullptr : &entries_[it->second];
}

std::optional<std::string> ConfigurationView::Value(std::string_view path) const {
  const Entry* e = Find(path);
  return e != nullptr ? e->value : std::nullopt;
}

// Works because the map is sorted: the first key not below "setting:" is a child if there is one
// at all. The colon keeps "SettingOld" from counting as a child of "Setting".
bool ConfigurationView::HasChildren(std::string_view path) const {
  std::string prefix = FoldKey(path) + ":";
  auto it = index_.lower_bound(prefix);
  return it != index_.end() && it->first.compare(0, prefix.size(), prefix) == 0;
}

// An object or array with content has no entry of its own and is found only through its children.
bool ConfigurationView::Exists(std::string_view path) const {
  const Entry* e = Find(path);
  return (e != nullptr && e->value.has_value()) || HasChildren(path);
}

std::vector<std::string> ConfigurationView::Children(std::string_view path) const {
  std::string prefix = FoldKey(path) + ":";
  std::vector<std::string> out;
  for (const Entry& e : entries_) {
    std::string folded = FoldKey(e.path);
    if (folded.compare(0, prefix.size(), prefix) != 0)
      continue;
    // For "Setting" the prefix has 8 characters, so "Setting:Throttling:WorkDays:0" is cut to
    // "Throttling". Further leaves below it give the same step again and are dropped, so the first
    // spelling is kept.
    std::string step = e.path.substr(prefix.size());
    step = step.substr(0, step.find(':'));
    bool seen = false;
    for (const auto& s : out)
      seen = seen || FoldKey(s) == FoldKey(step);
    if (!seen)
      out.push_back(step);
  }
  return out;
}

}  // namespace host
