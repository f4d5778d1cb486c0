# Each folder under src/ is one static library ("component") that declares its layer and the
# components it uses. The executable links all of them; a test program links the component it
# tests and what that one uses.

set(VDI_WARNINGS -Wall -Wextra -Werror)

# Flags every target of ours gets (libraries, executable, tests, benchmarks).
# Source names in messages start at the top folder: the second map serves a compiler cache
# that rewrites absolute paths as relative to the build folder (ccache's base_dir).
file(RELATIVE_PATH _vdi_source_from_build "${CMAKE_BINARY_DIR}" "${CMAKE_SOURCE_DIR}")
string(REGEX REPLACE "/+$" "" _vdi_source_from_build "${_vdi_source_from_build}")
add_library(vdi_options INTERFACE)
target_compile_options(vdi_options INTERFACE
    ${VDI_WARNINGS}
    -fno-omit-frame-pointer
    "-fmacro-prefix-map=${CMAKE_SOURCE_DIR}/="
    "-fmacro-prefix-map=${_vdi_source_from_build}/=")
target_compile_definitions(vdi_options INTERFACE
    BOOST_ENABLE_ASSERT_HANDLER
    BOOST_ASIO_NO_DEPRECATED)
target_include_directories(vdi_options INTERFACE "${CMAKE_SOURCE_DIR}/src")
target_link_options(vdi_options INTERFACE -rdynamic)

# lld links the programs several times faster than the system's default linker; taken
# when the compiler can use it (Debian package lld).
option(VDI_USE_LLD "Link with lld when it is available" ON)
if(VDI_USE_LLD)
    include(CheckLinkerFlag)
    check_linker_flag(CXX -fuse-ld=lld VDI_LLD_WORKS)
    if(VDI_LLD_WORKS)
        target_link_options(vdi_options INTERFACE -fuse-ld=lld)
    endif()
endif()
target_link_libraries(vdi_options INTERFACE Threads::Threads)

# Every program links all the components it uses whole, so debug information copied into each
# one would take some 350 MB per program (the build outgrew CI's disk). Kept beside the objects
# (.dwo), it is written once; the programs keep only its index and line tables, compressed.
option(VDI_SPLIT_DWARF "Keep debug information in .dwo files beside the objects" ON)
if(VDI_SPLIT_DWARF)
    target_compile_options(vdi_options INTERFACE -gsplit-dwarf)
    target_link_options(vdi_options INTERFACE -Wl,--compress-debug-sections=zlib)
endif()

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

# The layers, bottom up. A component uses components of lower layers only; the core's
# components (ESS, Platform, Utils) call each other by design, so within the core any
# use is allowed. scripts/check_includes.py holds every "#include" to these declarations.
set(VDI_LAYERS core support logging threads thread-tools app-frame diagnostics diagnostics-tools packets sockets transport channel bridge app)

# vdi_component(<name> LAYER <layer> [USES <components...>] SOURCES <files...>
#               [LIBS <libraries...>])
# USES names the components whose headers <name> includes (direct uses only); programs
# that link <name> link those, and theirs, too.
function(vdi_component name)
    cmake_parse_arguments(ARG "" "LAYER" "SOURCES;LIBS;USES" ${ARGN})
    if(NOT ARG_LAYER IN_LIST VDI_LAYERS)
        message(FATAL_ERROR "vdi_component(${name}): LAYER must be one of ${VDI_LAYERS} (CONTRIBUTING.md)")
    endif()
    add_library(${name} STATIC ${ARG_SOURCES})
    target_link_libraries(${name} PUBLIC vdi_options ${ARG_LIBS})
    set_property(GLOBAL APPEND PROPERTY VDI_COMPONENTS ${name})
    set_property(GLOBAL PROPERTY VDI_LAYER_${name} ${ARG_LAYER})
    set_property(GLOBAL PROPERTY VDI_USES_${name} ${ARG_USES})
endfunction()

# The given components and everything they use, directly or not, into <out_var>.
function(vdi_component_closure out_var)
    set(closure "")
    set(pending ${ARGN})
    while(pending)
        list(POP_FRONT pending c)
        if(c IN_LIST closure)
            continue()
        endif()
        if(NOT TARGET ${c})
            message(FATAL_ERROR "'${c}' is not a component")
        endif()
        list(APPEND closure ${c})
        get_property(uses GLOBAL PROPERTY VDI_USES_${c})
        list(APPEND pending ${uses})
    endwhile()
    set(${out_var} ${closure} PARENT_SCOPE)
endfunction()

# Links the given components and what they use whole into <target> (whole, so that their
# static registrations - run modes, self-checks, start-up items - are never dropped).
function(vdi_link_components target)
    vdi_component_closure(closure ${ARGN})
    string(JOIN "," joined ${closure})
    target_link_libraries(${target} PRIVATE vdi_options "$<LINK_LIBRARY:WHOLE_ARCHIVE,${joined}>")
    foreach(c IN LISTS closure)
        # Propagate each component's own dependencies (Boost, fmt, zlib...).
        target_link_libraries(${target} PRIVATE $<TARGET_PROPERTY:${c},INTERFACE_LINK_LIBRARIES>)
    endforeach()
endfunction()

# Links every component whole into <target>; call after all components exist.
function(vdi_link_all_components target)
    get_property(components GLOBAL PROPERTY VDI_COMPONENTS)
    vdi_link_components(${target} ${components})
endfunction()

# What the folder <dir> (relative to the source root) may include: records one line for the
# include check. Test folders call it for the components their programs link.
function(vdi_declare_folder_uses dir)
    vdi_component_closure(closure ${ARGN})
    list(SORT closure)
    string(JOIN " " joined ${closure})
    set_property(GLOBAL APPEND PROPERTY VDI_FOLDER_USES "folder ${dir} ${joined}")
endfunction()

# Writes the table scripts/check_includes.py reads; call after every component and test
# folder is declared.
function(vdi_write_layer_table path)
    string(JOIN " " layers ${VDI_LAYERS})
    set(text "layers ${layers}\n")
    get_property(components GLOBAL PROPERTY VDI_COMPONENTS)
    foreach(c IN LISTS components)
        get_property(layer GLOBAL PROPERTY VDI_LAYER_${c})
        get_property(uses GLOBAL PROPERTY VDI_USES_${c})
        string(JOIN " " uses ${uses})
        string(APPEND text "component ${c} ${layer} ${uses}\n")
    endforeach()
    get_property(folders GLOBAL PROPERTY VDI_FOLDER_USES)
    foreach(line IN LISTS folders)
        string(APPEND text "${line}\n")
    endforeach()
    file(WRITE "${path}" "${text}")
endfunction()

# vdi_asan_maybe_uninitialized_off(<targets...>): targets whose sources use Beast or
# std::regex. g++ 12's flow analysis under AddressSanitizer reports their inlined optionals
# and function objects as maybe uninitialised (false positives from the library headers);
# the normal build keeps the warning.
function(vdi_asan_maybe_uninitialized_off)
    if(VDI_SANITIZE MATCHES "address" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        foreach(target IN LISTS ARGN)
            target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
        endforeach()
    endif()
endfunction()
