#pragma once
// A multipart boundary that no one can foresee: the prefix and 32 random letters and digits,
// so that no content, whoever wrote it, can end a part early.
#include <string>
#include <string_view>

namespace google {

std::string RandomBoundary(std::string_view prefix);

}  // namespace google
