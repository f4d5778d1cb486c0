# Everything comes from Debian's packages (scripts/setup.sh installs them).
find_package(Threads REQUIRED)
# The compiled libraries the code links; everything else of Boost it uses is header-only.
# scripts/setup.sh installs the development package of each.
find_package(Boost 1.81.0 EXACT REQUIRED CONFIG COMPONENTS regex date_time json context)
find_package(fmt REQUIRED)
find_package(ZLIB REQUIRED)

# msgpack-cxx: header-only, unpacked into each build folder by scripts/msgpack-headers.sh
# (scripts/build.sh and scripts/fuzz.sh run it).
set(VDI_MSGPACK_INCLUDE_DIR "${CMAKE_BINARY_DIR}/_deps/msgpack/usr/include" CACHE PATH "msgpack-cxx headers")
if(NOT EXISTS "${VDI_MSGPACK_INCLUDE_DIR}/msgpack.hpp")
    set(_vdi_msgpack_alt "${CMAKE_SOURCE_DIR}/build/_deps/msgpack/usr/include")
    if(EXISTS "${_vdi_msgpack_alt}/msgpack.hpp")
        set(VDI_MSGPACK_INCLUDE_DIR "${_vdi_msgpack_alt}" CACHE PATH "msgpack-cxx headers" FORCE)
    else()
        message(FATAL_ERROR "no msgpack-cxx headers in ${VDI_MSGPACK_INCLUDE_DIR}: run "
            "\"bash scripts/msgpack-headers.sh ${CMAKE_BINARY_DIR}\" (scripts/build.sh does)")
    endif()
endif()

if(VDI_BUILD_TESTS)
    find_package(GTest REQUIRED)
endif()
if(VDI_BUILD_BENCH)
    find_package(benchmark REQUIRED)
endif()

