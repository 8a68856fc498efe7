#pragma once
// UTF-8 text helpers. Texts in memory are UTF-8 that may also hold lone UTF-16 surrogates encoded
// as three bytes (ED A0..BF xx); such a text stands for the UTF-16 text it came from. The strict
// encoding refuses lone surrogates and invalid bytes (EncodingException); the lenient one writes
// U+FFFD in their place (one per lone surrogate, one per maximal invalid subsequence).
#include <cstdint>
#include <string>
#include <string_view>

namespace docdb {

struct Utf8 {
  // True when the text is UTF-8 without lone surrogates.
  static bool IsValid(std::string_view text);
  // Throws EncodingException unless IsValid.
  static void CheckStrict(std::string_view text);
  // The text with lone surrogates and invalid bytes replaced by U+FFFD.
  static std::string ToLenient(std::string_view text);
  // Bytes read from a file, decoded leniently (surrogate encodings are invalid bytes there).
  static std::string DecodeLenient(const uint8_t* bytes, size_t count);
  // Bytes read from a file, decoded strictly: EncodingException for invalid bytes.
  static std::string DecodeStrict(const uint8_t* bytes, size_t count);
  // Brings a text from outside into the form held in memory: invalid bytes become U+FFFD and a
  // high and low surrogate encoded one after the other become the character they stand for. So a
  // text's lenient encoding always has its own byte count.
  static void Normalize(std::string& text);
  // Byte count of the lenient encoding.
  static size_t LenientLength(std::string_view text);

  // Reads one code point at pos (advancing it). Lone surrogates come back as their code point;
  // an invalid byte as U+FFFD, advancing one byte (or the maximal subsequence).
  static char32_t Next(std::string_view text, size_t& pos);
  static void Append(std::string& out, char32_t code_point);  // a surrogate as three bytes
  static void AppendUtf16(std::string& out, char16_t unit, char16_t& pending_high);
  // Number of UTF-16 code units.
  static size_t Utf16Length(std::string_view text);
  static std::u16string ToUtf16(std::string_view text);
  static std::string FromUtf16(std::u16string_view text);

  // The simple upper-case mapping of one code point.
  static char32_t ToUpper(char32_t code_point);
  static char32_t ToLower(char32_t code_point);
  static std::string ToUpper(std::string_view text);
  static std::string ToLower(std::string_view text);
};

}  // namespace docdb
