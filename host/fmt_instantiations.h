#pragma once
// libfmt.so carries the formatter's one instantiation, but fmt 9's header does not declare it, so
// without this every file that formats or logs compiles the whole formatter again (seconds per
// file under the sanitizers). fmt 10's header declares the same.
#include <fmt/format.h>

extern template void fmt::detail::vformat_to<char>(fmt::detail::buffer<char>&, fmt::string_view,
                                                   fmt::basic_format_args<fmt::buffer_context<char>>,
                                                   fmt::detail::locale_ref);
