# Runs a benchmark in an empty temporary folder of its own and fails when the run does not
# start, does not exit with 0, or leaves anything in that folder.
#
#   cmake -DFOLDER=<dir> -P LeavesNothing.cmake -- <command> <args...>
cmake_minimum_required(VERSION 3.25)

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
    message(FATAL_ERROR "LeavesNothing: FOLDER and a command after -- are required")
endif()

file(REMOVE_RECURSE "${FOLDER}")
file(MAKE_DIRECTORY "${FOLDER}")
set(ENV{TMPDIR} "${FOLDER}")
execute_process(COMMAND ${command} WORKING_DIRECTORY "${FOLDER}" RESULT_VARIABLE rc OUTPUT_VARIABLE out
    ERROR_VARIABLE out)
message("${out}")
file(GLOB_RECURSE left LIST_DIRECTORIES true "${FOLDER}/*")
if(NOT rc STREQUAL "0")
    message(FATAL_ERROR "exit code ${rc}, expected 0")
endif()
if(NOT out MATCHES "records per run, ")
    message(FATAL_ERROR "the run did not start")
endif()
if(left)
    message(FATAL_ERROR "left behind: ${left}")
endif()
file(REMOVE_RECURSE "${FOLDER}")
