# The Windows tree (cmake/windows) cross-built for x86-64 and i686 as external projects, once per build folder and
# then incrementally; only where mingw-w64's -posix compilers are installed (scripts/setup installs them).
option(SORN_WINDOWS "Cross-build the Windows tree when mingw-w64 is installed" ON)
set(SORN_WINDOWS_JOBS 2 CACHE STRING "Parallel jobs of each Windows tree's build")
set(SORN_WINDOWS_ARCHES "")

find_program(SORN_MINGW_X86_64 x86_64-w64-mingw32-g++-posix)
find_program(SORN_MINGW_I686 i686-w64-mingw32-g++-posix)
find_program(SORN_APT_GET apt-get)

# The upstream sources of a Debian source package (apt-get source, deb-src entries from scripts/setup), unpacked once
# into this build folder; out is set to their top folder, or left empty when they cannot be had. Only the upstream
# tarball is used: the Windows build needs none of the Debian packaging, and a mirror may lack the Debian tarball.
function(sorn_windows_source package out)
    set(${out} "" PARENT_SCOPE)
    set(dir ${CMAKE_BINARY_DIR}/windows-sources/${package})
    if(NOT EXISTS ${dir}/unpacked)
        file(REMOVE_RECURSE ${dir})
        file(MAKE_DIRECTORY ${dir}/download)
        execute_process(COMMAND ${SORN_APT_GET} source --download-only ${package}
                        WORKING_DIRECTORY ${dir}/download OUTPUT_QUIET ERROR_QUIET)
        file(GLOB upstream ${dir}/download/*.orig.tar.*)
        if(NOT upstream)
            message(STATUS "No sources of ${package} (apt-get source): the Windows tree is not built")
            return()
        endif()
        list(GET upstream 0 upstream)
        file(ARCHIVE_EXTRACT INPUT ${upstream} DESTINATION ${dir}/unpacking)
        file(RENAME ${dir}/unpacking ${dir}/unpacked)
    endif()
    file(GLOB top LIST_DIRECTORIES true ${dir}/unpacked/*)
    list(GET top 0 top)
    set(${out} ${top} PARENT_SCOPE)
endfunction()

if(SORN_WINDOWS AND SORN_MINGW_X86_64 AND SORN_MINGW_I686 AND SORN_APT_GET)
    sorn_windows_source(tinyxml2 SORN_TINYXML2_SOURCE_DIR)
    sorn_windows_source(libdfp SORN_LIBDFP_SOURCE_DIR)
endif()
if(SORN_TINYXML2_SOURCE_DIR AND SORN_LIBDFP_SOURCE_DIR)
    include(ExternalProject)
    set(sorn_windows_launcher "")
    if(CCACHE_PROGRAM)
        set(sorn_windows_launcher -DCMAKE_C_COMPILER_LAUNCHER=${CCACHE_PROGRAM}
                                  -DCMAKE_CXX_COMPILER_LAUNCHER=${CCACHE_PROGRAM})
    endif()
    foreach(arch x86_64 i686)
        ExternalProject_Add(sorn_windows_${arch}
            SOURCE_DIR ${PROJECT_SOURCE_DIR}/cmake/windows
            BINARY_DIR ${CMAKE_BINARY_DIR}/windows-${arch}
            CMAKE_GENERATOR Ninja
            CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/toolchain-mingw-${arch}.cmake
                       -DCMAKE_BUILD_TYPE=Debug
                       -DSORN_SOURCE_DIR=${PROJECT_SOURCE_DIR}
                       -DSORN_UTFCPP_INCLUDE_DIR=${UTFCPP_INCLUDE_DIR}
                       -DSORN_TINYXML2_SOURCE_DIR=${SORN_TINYXML2_SOURCE_DIR}
                       -DSORN_LIBDFP_SOURCE_DIR=${SORN_LIBDFP_SOURCE_DIR}
                       -DSORN_WINDOWS_TESTS=${SORN_TESTS}
                       ${sorn_windows_launcher}
            BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> -j ${SORN_WINDOWS_JOBS}
            # The sources live in the repository, so the tree's own build decides what is out of date.
            BUILD_ALWAYS ON
            INSTALL_COMMAND "")
        list(APPEND SORN_WINDOWS_ARCHES ${arch})
    endforeach()
endif()
