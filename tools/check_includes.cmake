# Fails when a source outside platform/ and the window shell includes an
# operating-system or GUI header. Allowed everywhere: the C++ standard
# library's headers (no extension, no folder) and the portable libraries
# the project builds on. Fails as well when the result model, the reports
# or the snapshots include the scan engine (they stand on the model alone;
# nor the index: the engine feeds it through the model's entry sink),
# and when a source outside json/ includes the JSON parser's header (the
# UTF-8 check of base/, which stands below json/ and uses the parser's
# validator inside its one source, excepted).
# Usage: cmake -DSOURCE_DIR=… -P check_includes.cmake
file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}/src ${SOURCE_DIR}/src/*.cpp ${SOURCE_DIR}/src/*.hpp)
set(portable "^(simdjson\\.h|openssl/.*|brotli/.*|boost/.*|immintrin\\.h|cpuid\\.h)$")
set(failures "")
set(engine_free "^(result|report|snapshot|index)/")
set(parser_allowed "^(json/.*|base/utf8\\.cpp)$")
foreach(source IN LISTS sources)
  if(NOT source MATCHES "${parser_allowed}")
    file(STRINGS ${SOURCE_DIR}/src/${source} parser_lines REGEX "^[ \t]*#[ \t]*include[ \t]*<simdjson")
    foreach(line IN LISTS parser_lines)
      string(APPEND failures "  src/${source}: ${line} (the JSON parser, json/ only)\n")
    endforeach()
  endif()
  if(source MATCHES "${engine_free}")
    file(STRINGS ${SOURCE_DIR}/src/${source} engine_lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"scan/")
    foreach(line IN LISTS engine_lines)
      string(APPEND failures "  src/${source}: ${line} (the engine)\n")
    endforeach()
  endif()
  if(source MATCHES "^platform/" OR source MATCHES "^shell/window/")
    continue()
  endif()
  file(STRINGS ${SOURCE_DIR}/src/${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*<")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*<([^>]*)>.*" "\\1" header "${line}")
    if(header MATCHES "^[a-z_0-9]+$" OR header MATCHES "${portable}")
      continue()
    endif()
    string(APPEND failures "  src/${source}: <${header}>\n")
  endforeach()
endforeach()
if(failures)
  message(FATAL_ERROR "OS or GUI headers outside platform/ and the window shell, the engine below the model, or the JSON parser outside json/:\n${failures}")
endif()
list(LENGTH sources count)
message(STATUS "includes: ${count} sources checked")
