# cmake -DTEMPLATE=<licenses.html> -DOUTPUT=<html> -DMODULES=<node_modules> -DPACKAGES=<a;b> -P make_licenses.cmake
# Fills the licences page with each library's own licence text and version as installed, so the
# page always names what the console really carries.
file(READ ${TEMPLATE} page)
foreach(package IN LISTS PACKAGES)
  file(READ ${MODULES}/${package}/LICENSE license)
  string(STRIP "${license}" license)
  string(REPLACE "&" "&amp;" license "${license}")
  string(REPLACE "<" "&lt;" license "${license}")
  string(REPLACE ">" "&gt;" license "${license}")
  file(READ ${MODULES}/${package}/package.json manifest)
  string(JSON version GET "${manifest}" version)
  string(REPLACE "{{license:${package}}}" "${license}" page "${page}")
  string(REPLACE "{{version:${package}}}" "${version}" page "${page}")
endforeach()
if(page MATCHES "{{(license|version):")
  message(FATAL_ERROR "${TEMPLATE} names a library that is not in PACKAGES")
endif()
file(WRITE ${OUTPUT} "${page}")
