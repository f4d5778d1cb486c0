# Runs one command for CTest and judges it by its exit code AND its text: CTest's own pass
# pattern replaces the exit-code check, so a run that prints the right text and then fails
# would pass there.
#
#   cmake -DFOLDER=<dir> [-DEXIT=<code>] [-DPASS=<regex>] [-DFAIL=<regex>] [-DLEAVES_NOTHING=ON]
#         -P RunChecked.cmake -- <command> <args...>
#
# FOLDER  the run's own temporary folder: made empty, used as TMPDIR and working folder,
#         removed after a passing run and kept (for its logs) after a failing one.
# EXIT    the exit code the command must return (default 0).
# PASS    a regular expression the combined standard output and error must match (empty: none).
# FAIL    a regular expression they must not match (empty: none).
# LEAVES_NOTHING  the folder must be empty again when the command has ended.
# A self-check run that starts no check at all fails too: a group that matches nothing
# proves nothing.
cmake_minimum_required(VERSION 3.25)

if("${EXIT}" STREQUAL "")
    set(EXIT 0)
endif()

set(command "")
set(inCommand FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
    if(inCommand)
        list(APPEND command "${CMAKE_ARGV${i}}")
    elseif(CMAKE_ARGV${i} STREQUAL "--")
        set(inCommand TRUE)
    endif()
endforeach()
if(NOT FOLDER OR NOT command)
    message(FATAL_ERROR "RunChecked: FOLDER and a command after -- are required")
endif()

file(REMOVE_RECURSE "${FOLDER}")
file(MAKE_DIRECTORY "${FOLDER}")
set(ENV{TMPDIR} "${FOLDER}")
execute_process(COMMAND ${command}
    WORKING_DIRECTORY "${FOLDER}"
    RESULT_VARIABLE rc
    OUTPUT_VARIABLE out
    ERROR_VARIABLE out)
message("${out}")

set(faults "")
if(NOT rc STREQUAL EXIT)
    list(APPEND faults "exit code ${rc}, expected ${EXIT}")
endif()
if(NOT "${PASS}" STREQUAL "" AND NOT out MATCHES "${PASS}")
    list(APPEND faults "the output does not match the pass pattern")
endif()
if(NOT "${FAIL}" STREQUAL "" AND out MATCHES "${FAIL}")
    list(APPEND faults "the output matches the fail pattern")
endif()
if(LEAVES_NOTHING)
    file(GLOB_RECURSE left LIST_DIRECTORIES true "${FOLDER}/*")
    if(left)
        list(APPEND faults "left behind: ${left}")
    endif()
endif()
if(out MATCHES "(^|\n)goint to start 0 tests\n")
    list(APPEND faults "no check ran")
endif()

if(faults)
    list(JOIN faults "; " text)
    message(FATAL_ERROR "RunChecked: ${text}; files kept in ${FOLDER}")
endif()
file(REMOVE_RECURSE "${FOLDER}")
