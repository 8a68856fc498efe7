# cmake -DINPUT=<module> -DOUTPUT=<module> [-DSPECIFIERS=<bare>=<relative>;...] -P rewrite_imports.cmake
# Copies a library's ES module for the browser, which resolves no bare specifiers: each named one
# becomes its relative path, the source-map comment goes, and any other bare import fails the build.
file(READ ${INPUT} text)
foreach(pair IN LISTS SPECIFIERS)
  string(REPLACE "=" ";" parts "${pair}")
  list(GET parts 0 bare)
  list(GET parts 1 relative)
  foreach(quote "\"" "'")
    string(REPLACE "from${quote}${bare}${quote}" "from${quote}${relative}${quote}" text "${text}")
    string(REPLACE "from ${quote}${bare}${quote}" "from ${quote}${relative}${quote}" text "${text}")
    string(REPLACE "import(${quote}${bare}${quote})" "import(${quote}${relative}${quote})" text "${text}")
  endforeach()
endforeach()
string(REGEX REPLACE "\n//# sourceMappingURL=[^\n]*" "" text "${text}")
# Import and export statements begin a line (minified modules begin the file with them); the
# examples in doc comments begin with " * " and are left alone.
string(REGEX MATCH "(^|\n)[ \t]*(import|export)[^\n]*from[ \t]*[\"'][^./\"'][^\"']*[\"']" bare_left "${text}")
if(bare_left)
  string(STRIP "${bare_left}" bare_left)
  message(FATAL_ERROR "${INPUT} still imports a bare specifier: ${bare_left}")
endif()
file(WRITE ${OUTPUT} "${text}")
