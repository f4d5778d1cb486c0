# The checked-run wrapper: a run passes only when its exit code, its text and the number
# of checks it started all agree; its folder is its TMPDIR and working folder, removed
# after a pass and kept after a failure.
# Arguments: RUN_CHECKED (the wrapper), WORK.
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${WORK}")
set(faults "")

# check(<case> <verdict> <wrapper definitions...> -- <command...>): <verdict> is "pass" or
# the reason the wrapper must give for failing.
function(check case verdict)
    set(folder "${WORK}/${case}")
    execute_process(COMMAND ${CMAKE_COMMAND} "-DFOLDER=${folder}" ${ARGN}
        RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(verdict STREQUAL "pass")
        if(NOT rc EQUAL 0 OR EXISTS "${folder}")
            list(APPEND faults "${case}: expected a pass that removes its folder, got exit ${rc}:\n${out}")
        endif()
    else()
        string(FIND "${out}" "RunChecked: ${verdict}" at)
        if(rc EQUAL 0 OR at EQUAL -1 OR NOT EXISTS "${folder}")
            list(APPEND faults "${case}: expected a failure for '${verdict}' that keeps its folder, got exit ${rc}:\n${out}")
        endif()
    endif()
    set(faults "${faults}" PARENT_SCOPE)
    set(out "${out}" PARENT_SCOPE)
endfunction()

check(textAndExitCode pass -DPASS=^ok\n$ -P "${RUN_CHECKED}" -- /bin/sh -c "echo ok")
check(expectedExitCode pass -DEXIT=2 -P "${RUN_CHECKED}" -- /bin/sh -c "exit 2")
check(textButWrongExitCode "exit code 2, expected 0" -DPASS=^ok\n$ -P "${RUN_CHECKED}" -- /bin/sh -c "echo ok\nexit 2")
check(exitCodeButNoText "the output does not match the pass pattern" -DPASS=^ok\n$ -P "${RUN_CHECKED}" -- /bin/sh -c "echo no")
check(failText "the output matches the fail pattern" -DFAIL=bad -P "${RUN_CHECKED}" -- /bin/sh -c "echo bad")
# The runner itself refuses a group without checks; the wrapper's own guard is checked with
# the runner's start line for none.
check(aGroupWithoutChecks "no check ran" -P "${RUN_CHECKED}" -- /bin/sh -c "echo 'goint to start 0 tests'")

check(ownFolder pass -P "${RUN_CHECKED}" -- /bin/sh -c "echo \"$TMPDIR\"\npwd")
if(NOT out MATCHES "^${WORK}/ownFolder\n${WORK}/ownFolder\n")
    list(APPEND faults "ownFolder: TMPDIR and working folder are not the run's folder:\n${out}")
endif()

file(REMOVE_RECURSE "${WORK}")
if(faults)
    string(JOIN "\n" text ${faults})
    message(FATAL_ERROR "${text}")
endif()
message(STATUS "RunChecked: ok")
