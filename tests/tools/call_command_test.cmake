# call_command runs a task command to its answer: scan_path over a small
# folder prints the result and exits with 0 (the dispatcher used to end
# before its worker had taken the queued task: exit 1, no output).
# Invoked as: cmake -DCALL_COMMAND=… -DWORK_DIR=… -P call_command_test.cmake
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/root/inner)
file(WRITE ${WORK_DIR}/root/inner/file.txt "twelve bytes")
file(WRITE ${WORK_DIR}/args.json
     "{\"root\":\"${WORK_DIR}/root\",\"opts\":{\"top_n\":20,\"dup_min_mb\":4,\"no_dup\":false}}")
foreach(round RANGE 1 5)
  execute_process(COMMAND ${CALL_COMMAND} scan_path ${WORK_DIR}/args.json
                  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "round ${round}: exit ${code}, stderr: ${err}")
  endif()
  if(NOT out MATCHES "\"size\":12[,}]" OR NOT out MATCHES "file.txt")
    message(FATAL_ERROR "round ${round}: the answer lacks the scanned file: ${out}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
