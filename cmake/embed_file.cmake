# cmake -DINPUT=<file> -DOUTPUT=<cpp> -DNAME=<resource name> -P embed_file.cmake
# Writes a translation unit that registers the file's bytes under its resource name.
file(READ ${INPUT} content HEX)
string(LENGTH "${content}" hex_length)
math(EXPR length "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${content}")
string(MAKE_C_IDENTIFIER "${NAME}" symbol)
file(WRITE ${OUTPUT}
"// Generated from ${INPUT}; do not edit.\n"
"#include \"host/embedded_resources.h\"\n"
"namespace {\n"
"const char k${symbol}[] = {${bytes} 0};\n"
"const host::EmbeddedResourceRegistration registration_${symbol}(\"${NAME}\", std::string_view(k${symbol}, ${length}));\n"
"}  // namespace\n")
