/*
 * Compiles the shared copies of the nlohmann JSON parser, lexer, serializer and DOM builders, for
 * plain and ordered JSON. Each definition here pairs with an extern template declaration in the
 * header; an entry declared there but dropped here can leave its users with unresolved symbols at
 * link time.
 */
#include "host/json_instantiations.h"

namespace nlohmann::detail {

template class serializer<json>;
template class parser<json, iterator_input_adapter<const char*>>;
template class lexer<json, iterator_input_adapter<const char*>>;
template class parser<json, iterator_input_adapter<std::string::const_iterator>>;
template class lexer<json, iterator_input_adapter<std::string::const_iterator>>;
template class json_sax_dom_parser<json>;
template class json_sax_dom_callback_parser<json>;
template class serializer<ordered_json>;
template class parser<ordered_json, iterator_input_adapter<const char*>>;
template class lexer<ordered_json, iterator_input_adapter<const char*>>;
template class parser<ordered_json, iterator_input_adapter<std::string::const_iterator>>;
template class lexer<ordered_json, iterator_input_adapter<std::string::const_iterator>>;
template class json_sax_dom_parser<ordered_json>;
template class json_sax_dom_callback_parser<ordered_json>;

}  // namespace nlohmann::detail
