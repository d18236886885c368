# Dependencies of the Windows cross build. Debian packages simdjson and
# brotli only as Linux libraries: their sources come as Debian source
# packages (tools/windows_deps) and are built here by the cross compiler.
# GoogleTest is built from Debian's /usr/src/googletest; Boost (header-only
# parts) is seen through a folder that holds only its headers.
set(TARNWELL_WINDOWS_DEPS ${CMAKE_SOURCE_DIR}/build/windows-deps CACHE PATH "Sources fetched by tools/windows_deps")
if(NOT EXISTS ${TARNWELL_WINDOWS_DEPS}/src/simdjson.ready OR NOT EXISTS ${TARNWELL_WINDOWS_DEPS}/src/brotli.ready)
  execute_process(COMMAND ${CMAKE_SOURCE_DIR}/tools/windows_deps RESULT_VARIABLE deps_failed)
  if(deps_failed)
    message(FATAL_ERROR "tools/windows_deps could not fetch the Windows build's sources")
  endif()
endif()

# Dependencies' warnings are theirs: compiled without our warning flags.
set(_simdjson ${TARNWELL_WINDOWS_DEPS}/src/simdjson/singleheader)
add_library(tw_dep_simdjson STATIC ${_simdjson}/simdjson.cpp)
target_include_directories(tw_dep_simdjson SYSTEM PUBLIC ${_simdjson})
set_property(TARGET tw_dep_simdjson PROPERTY COMPILE_OPTIONS -w)
add_library(simdjson::simdjson ALIAS tw_dep_simdjson)

set(_brotli ${TARNWELL_WINDOWS_DEPS}/src/brotli/c)
file(GLOB _brotli_sources ${_brotli}/common/*.c ${_brotli}/dec/*.c)
add_library(tw_dep_brotlidec STATIC ${_brotli_sources})
target_include_directories(tw_dep_brotlidec SYSTEM PUBLIC ${_brotli}/include)
set_property(TARGET tw_dep_brotlidec PROPERTY COMPILE_OPTIONS -w)
file(GLOB _brotli_enc_sources ${_brotli}/enc/*.c)
add_library(tw_dep_brotlienc STATIC ${_brotli_enc_sources})
target_link_libraries(tw_dep_brotlienc PUBLIC tw_dep_brotlidec)
set_property(TARGET tw_dep_brotlienc PROPERTY COMPILE_OPTIONS -w)
# Brotli's sources share names of static functions: they compile one by one.
set_property(TARGET tw_dep_brotlidec tw_dep_brotlienc PROPERTY UNITY_BUILD OFF)
add_library(tw_brotli INTERFACE)
target_link_libraries(tw_brotli INTERFACE tw_dep_brotlienc tw_dep_brotlidec)

add_library(tw_dep_boost INTERFACE)
target_include_directories(tw_dep_boost SYSTEM INTERFACE ${TARNWELL_WINDOWS_DEPS}/include)
# The server waits for a listener to be readable, then accepts itself (so
# that accepted sockets are never inheritable). Asio's completion-port
# backend waits on a stream socket with a zero-byte receive, which a
# listening socket never completes; its select() backend waits as POSIX
# does. The server's bound on connections stays far below FD_SETSIZE (1024
# in Asio).
target_compile_definitions(tw_dep_boost INTERFACE BOOST_ALL_NO_LIB BOOST_ASIO_DISABLE_IOCP)
# Asio 1.74's awaitable.hpp uses std::exchange without including <utility>,
# which mingw's library does not bring in on the way.
target_compile_options(tw_dep_boost INTERFACE "SHELL:-include utility")
target_link_libraries(tw_dep_boost INTERFACE ws2_32 mswsock)
add_library(tw_boost ALIAS tw_dep_boost)

if(TARNWELL_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  # Defines GTest::gtest and GTest::gtest_main.
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()

# Tools that run during the build are built for the host, by the host's
# compiler, in a sub-build of their own.
include(ExternalProject)
ExternalProject_Add(host_tools
  SOURCE_DIR ${CMAKE_SOURCE_DIR}/tools/host
  BINARY_DIR ${CMAKE_BINARY_DIR}/host-tools
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DTARNWELL_SOURCE_DIR=${CMAKE_SOURCE_DIR}
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  EXCLUDE_FROM_ALL ON
  BUILD_BYPRODUCTS ${CMAKE_BINARY_DIR}/host-tools/pack_page)
set(TARNWELL_PACK_PAGE ${CMAKE_BINARY_DIR}/host-tools/pack_page)
