cmake_policy(VERSION 3.25)
# The quick start (scripts/run.sh) builds the program and the media stand-in alone; a
# cmake --install right after it installs what that build made, ends with 0 and says that
# hub-host, not built, is not installed. The quick start's build folder here: a fresh
# configuration of the same sources holding those two programs from the tests' build (the
# files a build of them alone makes; building them again would take minutes).
# -DSOURCE=<source folder> -DBUILD=<the tests' build folder> -DSCRATCH=<folder of its own>
# -DGENERATOR=<CMake generator> -DMSGPACK=<msgpack include folder>
file(REMOVE_RECURSE "${SCRATCH}")
set(quick "${SCRATCH}/build")
set(dest "${SCRATCH}/installed")
execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${quick}" -G "${GENERATOR}"
    "-DVDI_MSGPACK_INCLUDE_DIR=${MSGPACK}" RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "FAILED: configuring the quick start's build folder gave ${rc}: ${err}")
endif()
file(MAKE_DIRECTORY "${quick}/bin")
foreach(program velorin-vdi velorin-media-echo)
    file(CREATE_LINK "${BUILD}/bin/${program}" "${quick}/bin/${program}" COPY_ON_ERROR)
endforeach()
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${quick}" --prefix "${dest}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "FAILED: cmake --install after the quick start gave ${rc}: ${err}")
endif()
foreach(file bin/velorin-vdi bin/velorin-media-echo bin/config.ini bin/service_config.ini
        lib/systemd/system/velorin-vdi.service)
    if(NOT EXISTS "${dest}/${file}")
        message(FATAL_ERROR "FAILED: no ${file}")
    endif()
endforeach()
if(EXISTS "${dest}/bin/hub-host")
    message(FATAL_ERROR "FAILED: a bin/hub-host that was not built")
endif()
if(NOT out MATCHES "hub-host is not built: not installed")
    message(FATAL_ERROR "FAILED: the install did not say that hub-host is not installed: ${out}")
endif()
file(REMOVE_RECURSE "${SCRATCH}")
message("install after the quick start: ok")
