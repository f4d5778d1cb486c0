# The decoder run mode end to end: an enciphered log decodes to the lines of the plain log
# that got the same records. Arguments: HELPER (MakeLogPair), EXE (velorin-vdi); it works
# in "work" under the working folder.
set(WORK "${CMAKE_CURRENT_BINARY_DIR}/work")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
execute_process(COMMAND "${HELPER}" "${WORK}" OUTPUT_VARIABLE paths RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "MakeLogPair failed: ${rc}")
endif()
string(REPLACE "\n" ";" paths "${paths}")
list(GET paths 0 plain)
list(GET paths 1 enc)

execute_process(COMMAND "${EXE}" /entry LogDecr "${enc}" OUTPUT_VARIABLE out RESULT_VARIABLE rc)
get_filename_component(dir "${enc}" DIRECTORY)
get_filename_component(stem "${enc}" NAME_WE)
set(decoded "${dir}/${stem}_dc.log")
if(NOT rc EQUAL 0 OR NOT out STREQUAL "File saved as ${decoded}\n")
    message(FATAL_ERROR "LogDecr: exit ${rc}, output '${out}'")
endif()

file(READ "${plain}" plainText HEX)
file(READ "${decoded}" decodedText HEX)
# The plain file ends its lines with CR LF, the decoded one with LF; both begin with the BOM.
string(REPLACE "0d0a" "0a" plainText "${plainText}")
string(SUBSTRING "${decodedText}" 0 6 bom)
string(LENGTH "${decodedText}" size)
if(NOT bom STREQUAL "efbbbf" OR size LESS 2000 OR NOT plainText STREQUAL decodedText)
    message(FATAL_ERROR "decoded file differs from the plain one:\n${plainText}\n${decodedText}")
endif()
message(STATUS "LogDecr round trip: ok")
