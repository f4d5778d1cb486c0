# The launch-path run mode removes what it made beside the executable: the copy it started
# and the "test" folder with its "debug.mode" marker. It runs from a folder of its own
# (a link to the program and the marker), so that nothing else is in the way.
# Arguments: EXE (velorin-vdi), WORK (a work folder, made empty first).
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
file(CREATE_LINK "${EXE}" "${WORK}/velorin-vdi" COPY_ON_ERROR)
file(TOUCH "${WORK}/debug.mode")
execute_process(COMMAND "${WORK}/velorin-vdi" /entry TestEnvVars OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
file(GLOB_RECURSE left LIST_DIRECTORIES true RELATIVE "${WORK}" "${WORK}/*")
list(SORT left)
if(NOT rc EQUAL 0 OR NOT left STREQUAL "debug.mode;velorin-vdi")
    message(FATAL_ERROR "TestEnvVars: exit ${rc}, left beside the executable: ${left}\n${out}")
endif()
file(REMOVE_RECURSE "${WORK}")
message(STATUS "TestEnvVars leaves nothing behind: ok")
