# scripts/demo as the README shows it: its output, the lines the script prints and
# qova-host's real 3 s run, is the README's example of it, every number read as a
# number of any value (they differ from run to run). The script runs from a copy of
# scripts/ whose set-up and build do nothing (a stand-in scripts/setup, and a
# stand-in cmake first on the PATH), with build/i386/qova-host naming this build's
# program; the copy's and the build's paths are the example's /path/to/repo. The
# example may end with a line "  ...", which stands for the rest of the output.
# Run with cmake -P; expects README, SOURCE_DIR, HOST and WORK_DIR.
cmake_minimum_required(VERSION 3.25)

file(READ ${README} text)
set(intro "`scripts/demo` prints, for example:\n\n```\n")
string(FIND "${text}" "${intro}" start)
if(start LESS 0)
    message(FATAL_ERROR "${README} has no example of scripts/demo's output after '${intro}'")
endif()
string(LENGTH "${intro}" length)
math(EXPR start "${start} + ${length}")
string(SUBSTRING "${text}" ${start} -1 text)
string(FIND "${text}" "```\n" end)
string(SUBSTRING "${text}" 0 ${end} shown)

set(repo ${WORK_DIR}/repo)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${repo}/build/i386 ${WORK_DIR}/bin)
file(COPY ${SOURCE_DIR}/scripts/demo ${SOURCE_DIR}/scripts/lib.sh DESTINATION ${repo}/scripts)
file(WRITE ${repo}/scripts/setup "#!/bin/sh\nexit 0\n")
file(WRITE ${WORK_DIR}/bin/cmake "#!/bin/sh\nexit 0\n")
file(CHMOD ${repo}/scripts/setup ${WORK_DIR}/bin/cmake PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
file(CREATE_LINK ${HOST} ${repo}/build/i386/qova-host SYMBOLIC)

execute_process(COMMAND ${CMAKE_COMMAND} -E env "PATH=${WORK_DIR}/bin:$ENV{PATH}" bash ${repo}/scripts/demo
    RESULT_VARIABLE status OUTPUT_VARIABLE printed ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "scripts/demo failed (${status}):\n${printed}${errors}")
endif()

# The copy first: it lies inside the build tree. The program names its plug-in by
# the real path of the directory it was started from.
get_filename_component(build_dir ${HOST} DIRECTORY)
file(REAL_PATH ${build_dir} real_build_dir)
string(REPLACE "${repo}/" "/path/to/repo/" printed "${printed}")
string(REPLACE "${real_build_dir}/" "/path/to/repo/build/i386/" printed "${printed}")
string(REPLACE "${build_dir}/" "/path/to/repo/build/i386/" printed "${printed}")

# The lines of a text, each with its numbers as "#".
function(qova_shaped_lines out text)
    string(REGEX REPLACE "[-+]?[0-9]+(\\.[0-9]+)?" "#" text "${text}")
    string(REPLACE ";" "\\;" text "${text}")
    string(REPLACE "\n" ";" text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

file(WRITE ${WORK_DIR}/printed.txt "${printed}")
file(WRITE ${WORK_DIR}/shown.txt "${shown}")
qova_shaped_lines(printed_lines "${printed}")
qova_shaped_lines(shown_lines "${shown}")
list(LENGTH printed_lines printed_count)
list(LENGTH shown_lines shown_count)
# Both end with a line feed, so the last line is the empty one after it.
math(EXPR last_shown "${shown_count} - 2")
set(line 0)
set(rest_left_out FALSE)
foreach(expected IN LISTS shown_lines)
    if(expected STREQUAL "  ..." AND line EQUAL last_shown)
        set(rest_left_out TRUE)
        break()
    endif()
    set(got "(nothing)")
    if(line LESS printed_count)
        list(GET printed_lines ${line} got)
    endif()
    math(EXPR line "${line} + 1")
    if(NOT got STREQUAL expected)
        message(FATAL_ERROR "line ${line} of scripts/demo's output is '${got}' where the README shows "
            "'${expected}' (numbers as #); the two whole: ${WORK_DIR}/printed.txt and shown.txt")
    endif()
endforeach()
if(NOT rest_left_out AND NOT printed_count EQUAL shown_count)
    message(FATAL_ERROR "scripts/demo printed ${printed_count} lines, the README shows ${shown_count}; "
        "the two whole: ${WORK_DIR}/printed.txt and shown.txt")
endif()
message(STATUS "scripts/demo printed what the README shows")
