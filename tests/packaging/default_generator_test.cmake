# The build as packagers' tools run it: "cmake -S . -B build" with CMake's
# default generator (Unix Makefiles) and "cmake --build build". Make, unlike
# Ninja, does not make the folder of a build step's output, so the steps that
# write generated sources must. Only the generated sources (the page's
# assets, the report's script) are built, with the tool that packs them:
# they are what failed.
# Invoked as: cmake -DSOURCE_DIR=… -DWORK_DIR=… -P default_generator_test.cmake
file(REMOVE_RECURSE ${WORK_DIR})
set(ENV{CMAKE_GENERATOR})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR} -G "Unix Makefiles"
                        -DTARNWELL_WINDOW=OFF -DTARNWELL_TESTS=OFF
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "configure failed (${code}):\n${out}\n${err}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR} --target generated_sources --parallel 2
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT code EQUAL 0)
  string(LENGTH "${out}" length)
  if(length GREATER 8000)
    math(EXPR start "${length} - 8000")
    string(SUBSTRING "${out}" ${start} 8000 out)
  endif()
  message(FATAL_ERROR "build failed (${code}):\n${out}\n${err}")
endif()
foreach(source page_assets.cpp report_script.cpp)
  if(NOT EXISTS ${WORK_DIR}/generated/${source})
    message(FATAL_ERROR "generated/${source} was not written")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
