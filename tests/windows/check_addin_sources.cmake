# cmake -DSORN_SOURCE_DIR=... -P check_addin_sources.cmake: every source at the top of addin1c/ is named in one of the
# lists of cmake/windows/sorn1c_sources.cmake, so a new one is either built into sorn1c.dll or left out on purpose.
cmake_minimum_required(VERSION 3.20)
include(${SORN_SOURCE_DIR}/cmake/windows/sorn1c_sources.cmake)
file(GLOB sources RELATIVE ${SORN_SOURCE_DIR}/addin1c ${SORN_SOURCE_DIR}/addin1c/*.cpp)
set(unlisted)
foreach(source ${sources})
    if(NOT source IN_LIST SORN1C_WINDOWS_TABLE_SOURCES AND NOT source IN_LIST SORN1C_WINDOWS_SOURCES
       AND NOT source IN_LIST SORN1C_WINDOWS_LEFT_OUT)
        list(APPEND unlisted addin1c/${source})
    endif()
endforeach()
if(unlisted)
    message(FATAL_ERROR "Not in cmake/windows/sorn1c_sources.cmake (built into sorn1c.dll, or left out): ${unlisted}")
endif()
message(STATUS "Every source of addin1c/ is in a list of the Windows add-in")
