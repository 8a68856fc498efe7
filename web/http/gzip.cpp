/*
 * Compresses a whole buffer into gzip format with zlib in a single call, and reads an
 * Accept-Encoding header to tell whether the client takes such an answer.
 */
#include "web/http/gzip.h"

#include <zlib.h>

#include <cctype>
#include <stdexcept>

namespace web {

std::string GzipCompress(std::string_view data) {
  z_stream stream{};
  // 15 is the largest window size, and adding 16 makes zlib write a gzip header and trailer in
  // place of the zlib ones.
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK)
    throw std::runtime_error("gzip: deflateInit2 failed");
  std::string out;
  // deflateBound gives the worst-case size, so one deflate call with Z_FINISH can complete and no
  // output loop is needed.
  out.resize(deflateBound(&stream, static_cast<uLong>(data.size())) + 32);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  int result = deflate(&stream, Z_FINISH);
  deflateEnd(&stream);
  if (result != Z_STREAM_END)
    throw std::runtime_error("gzip: deflate failed");
  // Cuts the worst-case buffer down to the bytes actually written.
  out.resize(stream.total_out);
  return out;
}

// Walks the comma-separated items and skips other codings. For "br, GZIP;q=0.5", "br" is passed
// over, "GZIP" matches once lowercased, and 0.5 is above zero, so the result is true. An empty
// header gives false.
bool AcceptsGzip(std::string_view header) {
  while (!header.empty()) {
    size_t comma = header.find(',');
    std::string_view item = header.substr(0, comma);
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    while (!item.empty() && std::isspace(static_cast<unsigned char>(item.front())))
      item.remove_prefix(1);
    size_t semi = item.find(';');
    std::string_view coding = item.substr(0, semi);
    while (!coding.empty() && std::isspace(static_cast<unsigned char>(coding.back())))
      coding.remove_suffix(1);
    std::string lower;
    for (char c : coding)
      lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower != "gzip" && lower != "*")
      continue;
    if (semi != std::string_view::npos) {
      std::string_view params = item.substr(semi + 1);
      size_t q = params.find("q=");
      if (q != std::string_view::npos) {
        std::string value(params.substr(q + 2));
        // strtod yields 0 for text that is no number, so an unreadable q refuses gzip too.
        if (std::strtod(value.c_str(), nullptr) <= 0.0)
          return false;
      }
    }
    return true;
  }
  return false;
}

}  // namespace web
