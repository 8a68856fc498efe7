/*
 * Writes options as connection string text and proves the result by parsing it again. Pair tries
 * up to three spellings of one value and keeps the first that the parser returns unchanged; Build
 * joins the pairs, then reads the whole text through ConnectionString and compares the options
 * that reading may alter. Both throw ArgumentException instead of handing out text that fails
 * their check.
 */
#include "docdb/client/connection_string_builder.h"

#include "docdb/document/dictionary_extensions.h"
#include "docdb/document/platform_errors.h"

namespace docdb {
namespace {

// Escapes only the chosen quote: it's in single quotes becomes 'it\'s'. Other backslashes are
// written as they are, so a value ending in one puts it right before the closing quote, which is
// why the caller must test the result.
std::string Quoted(std::string_view value, char quote) {
  std::string out(1, quote);
  for (char c : value) {
    if (c == quote)
      out.push_back('\\');  // the reader drops a backslash that precedes the quote
    out.push_back(c);
  }
  out.push_back(quote);
  return out;
}

// Parses one written pair and accepts it only when it gives exactly this key and value. The size
// test matters for bare values: a;b=c written bare would split into two pairs. A parser exception
// counts as a spelling that does not work, so the next one can be tried.
bool ReadsBack(std::string_view key, const std::string& pair, std::string_view value) {
  ConnectionString::Values values;
  try {
    DictionaryExtensions::ParseKeyValue(values, pair);
  } catch (const std::exception&) {
    return false;
  }
  auto it = values.find(std::string(key));
  return values.size() == 1 && it != values.end() && it->second == value;
}

// Two absent collations are equal; two present ones are compared by their text, the form in which
// the string carries them.
bool SameCollation(const std::optional<Collation>& a, const std::optional<Collation>& b) {
  return a.has_value() == b.has_value() && (!a || a->ToString() == b->ToString());
}

}  // namespace

std::string ConnectionStringBuilder::Pair(std::string_view key, std::string_view value) {
  const std::string prefix = std::string(key) + "=";
  // Quoted spellings come first, and the bare value is the last resort, for example for a path
  // ending in a backslash.
  for (const std::string& written : {Quoted(value, '\''), Quoted(value, '"'), std::string(value)}) {
    std::string pair = prefix + written + ";";
    if (ReadsBack(key, pair, value))
      return pair;
  }
  throw ArgumentException("The value of '" + std::string(key) +
                              "' cannot be written in a connection string: it ends in a backslash "
                              "and needs quotes",
                          std::string(key));
}

// The filename pair is written even when the name is empty, so the text always holds a "=" and is
// read back as pairs, not as a bare file name.
std::string ConnectionStringBuilder::Build(const ConnectionString& options) {
  std::string text = Pair("filename", options.Filename);
  text += Pair("connection", options.Connection == ConnectionType::Shared ? "shared"
                             : options.Connection == ConnectionType::Direct
                                 ? "direct"
                                 : std::to_string(static_cast<int32_t>(options.Connection)));
  if (options.Password && !options.Password->empty())
    text += Pair("password", *options.Password);
  if (options.InitialSize != 0)
    text += Pair("initial size", std::to_string(options.InitialSize));
  if (options.ReadOnly)
    text += Pair("readonly", "true");
  if (options.Collation)
    text += Pair("collation", options.Collation->ToString());
  if (options.Upgrade)
    text += Pair("upgrade", "true");
  if (options.AutoRebuild)
    text += Pair("auto-rebuild", "true");

  // Each value reads back alone; the options read back as a whole, or the text is not given out.
  ConnectionString read(text);
  auto refuse = [](const char* option) {
    throw ArgumentException(std::string("The option '") + option +
                                "' would not read back from a connection string unchanged",
                            option);
  };
  // Pair compares the raw value, but ConnectionString also trims the file name. " a.db" therefore
  // passes Pair, reads back here as "a.db" and is refused.
  if (read.Filename != options.Filename)
    refuse("filename");
  if (read.InitialSize != options.InitialSize)
    refuse("initial size");
  if (!SameCollation(read.Collation, options.Collation))
    refuse("collation");
  return text;
}

}  // namespace docdb
