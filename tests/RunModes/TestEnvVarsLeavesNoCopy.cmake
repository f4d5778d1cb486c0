# The launch-path run mode removes the copy of the executable it started.
# Arguments: EXE (velorin-vdi with "debug.mode").
execute_process(COMMAND "${EXE}" /entry TestEnvVars OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
get_filename_component(dir "${EXE}" DIRECTORY)
get_filename_component(name "${EXE}" NAME)
if(NOT rc EQUAL 0 OR EXISTS "${dir}/test/${name}_sub")
    message(FATAL_ERROR "TestEnvVars: exit ${rc}, copy left: ${dir}/test/${name}_sub\n${out}")
endif()
message(STATUS "TestEnvVars leaves no copy: ok")
