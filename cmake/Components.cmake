# Each folder under src/ is one static library ("component"). The executable and the
# test programs link all of them whole, so that static registrations are never dropped.

set(VDI_WARNINGS -Wall -Wextra -Werror)

# Flags every target of ours gets (libraries, executable, tests, benchmarks).
add_library(vdi_options INTERFACE)
target_compile_options(vdi_options INTERFACE
    ${VDI_WARNINGS}
    -fno-omit-frame-pointer
    "-fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=")
target_compile_definitions(vdi_options INTERFACE
    BOOST_ENABLE_ASSERT_HANDLER
    BOOST_ASIO_NO_DEPRECATED)
target_include_directories(vdi_options INTERFACE "${CMAKE_SOURCE_DIR}/src")
target_link_options(vdi_options INTERFACE -rdynamic)
target_link_libraries(vdi_options INTERFACE Threads::Threads)

if(VDI_SANITIZE)
    target_compile_options(vdi_options INTERFACE
        -fsanitize=${VDI_SANITIZE} -fno-sanitize-recover=all)
    target_link_options(vdi_options INTERFACE -fsanitize=${VDI_SANITIZE})
    if(VDI_SANITIZE MATCHES "thread")
        # ThreadSanitizer does not model fences (g++ refuses atomic_thread_fence under it);
        # Asio's handler queue is mutex-guarded, which it does see, so its fences go.
        target_compile_definitions(vdi_options INTERFACE BOOST_ASIO_DISABLE_FENCED_BLOCK)
    endif()
endif()

if(VDI_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "VDI_FUZZ needs clang (libFuzzer)")
    endif()
    # Coverage for the fuzzer in every object; only the fuzz targets link its main.
    target_compile_options(vdi_options INTERFACE -fsanitize=fuzzer-no-link)
    target_link_options(vdi_options INTERFACE -fsanitize=fuzzer-no-link)
endif()

set_property(GLOBAL PROPERTY VDI_COMPONENTS "")

# vdi_component(<name> SOURCES <files...> [LIBS <libraries...>])
function(vdi_component name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_link_libraries(${name} PUBLIC vdi_options ${ARG_LIBS})
    set_property(GLOBAL APPEND PROPERTY VDI_COMPONENTS ${name})
endfunction()

# Links every component whole into <target>; call after all components exist.
function(vdi_link_all_components target)
    get_property(components GLOBAL PROPERTY VDI_COMPONENTS)
    string(JOIN "," joined ${components})
    target_link_libraries(${target} PRIVATE vdi_options "$<LINK_LIBRARY:WHOLE_ARCHIVE,${joined}>")
    foreach(c IN LISTS components)
        # Propagate each component's own dependencies (Boost, fmt, zlib...).
        target_link_libraries(${target} PRIVATE $<TARGET_PROPERTY:${c},INTERFACE_LINK_LIBRARIES>)
    endforeach()
endfunction()
