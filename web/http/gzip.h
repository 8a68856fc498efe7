#pragma once
// Whole-buffer gzip, for answers whose client accepts it.
#include <string>
#include <string_view>

namespace web {

std::string GzipCompress(std::string_view data);
// True when the Accept-Encoding header allows gzip (a q of 0 refuses it).
bool AcceptsGzip(std::string_view accept_encoding);

}  // namespace web
