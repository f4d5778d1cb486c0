# The folder decoder end to end: every enciphered ".log" of a folder is decoded, other
# names are skipped; a second walk skips the decoded files and writes them again; a plain
# ".log" stops the walk with its name and the reason.
# Arguments: HELPER (MakeLogPair), EXE (velorin-vdi); it works in "work" under the working
# folder.
set(WORK "${CMAKE_CURRENT_BINARY_DIR}/work")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/plain" "${WORK}/enc")
execute_process(COMMAND "${HELPER}" "${WORK}/plain" OUTPUT_VARIABLE paths RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "MakeLogPair failed: ${rc}")
endif()
string(REPLACE "\n" ";" paths "${paths}")
list(GET paths 1 enc)
file(RENAME "${enc}" "${WORK}/enc/one.log")
file(COPY_FILE "${WORK}/enc/one.log" "${WORK}/enc/two.log")
file(COPY_FILE "${WORK}/enc/one.log" "${WORK}/enc/skipped.LOG")
file(WRITE "${WORK}/enc/skipped.txt" "not a log")

foreach(run first second)
    execute_process(COMMAND "${EXE}" /entry LogDecrPath "${WORK}/enc" OUTPUT_VARIABLE out RESULT_VARIABLE rc)
    string(REGEX MATCHALL "[^\n]+" lines "${out}")
    list(SORT lines)
    set(expected "File one.log saved as ${WORK}/enc/one_dc.log" "File two.log saved as ${WORK}/enc/two_dc.log")
    if(NOT rc EQUAL 0 OR NOT lines STREQUAL expected)
        message(FATAL_ERROR "${run} LogDecrPath: exit ${rc}, output '${out}'")
    endif()
    file(READ "${WORK}/enc/one_dc.log" one HEX)
    file(READ "${WORK}/enc/two_dc.log" two HEX)
    if(NOT one STREQUAL two OR NOT one MATCHES "^efbbbf" OR EXISTS "${WORK}/enc/skipped_dc.log"
       OR EXISTS "${WORK}/enc/one_dc_dc.log")
        message(FATAL_ERROR "${run} LogDecrPath decoded the wrong files")
    endif()
endforeach()

file(COPY_FILE "${WORK}/enc/one_dc.log" "${WORK}/enc/plain.log")
execute_process(COMMAND "${EXE}" /entry LogDecrPath "${WORK}/enc" OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(rc EQUAL 0 OR NOT out MATCHES "Error: file plain\\.log not decoded: Bad header \\(not an enciphered log file\\)\n$")
    message(FATAL_ERROR "LogDecrPath over a plain log: exit ${rc}, output '${out}'")
endif()
message(STATUS "LogDecrPath: ok")
