#pragma once
// The JSON library is header-only: every file that parses or writes JSON would compile its parser
// and writer again (seconds per file under the sanitizers). These declarations make each file use
// the one copy that json_instantiations.cpp compiles, of the plain form and of the ordered one the
// records keep; the precompiled headers of the libraries that use JSON include this header.
#include <string>

#include <nlohmann/json.hpp>

namespace nlohmann::detail {

extern template class serializer<json>;
extern template class parser<json, iterator_input_adapter<const char*>>;
extern template class lexer<json, iterator_input_adapter<const char*>>;
extern template class parser<json, iterator_input_adapter<std::string::const_iterator>>;
extern template class lexer<json, iterator_input_adapter<std::string::const_iterator>>;
extern template class json_sax_dom_parser<json>;
extern template class json_sax_dom_callback_parser<json>;
extern template class serializer<ordered_json>;
extern template class parser<ordered_json, iterator_input_adapter<const char*>>;
extern template class lexer<ordered_json, iterator_input_adapter<const char*>>;
extern template class parser<ordered_json, iterator_input_adapter<std::string::const_iterator>>;
extern template class lexer<ordered_json, iterator_input_adapter<std::string::const_iterator>>;
extern template class json_sax_dom_parser<ordered_json>;
extern template class json_sax_dom_callback_parser<ordered_json>;

}  // namespace nlohmann::detail
