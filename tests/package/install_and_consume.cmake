# Installs the build tree into a fresh prefix with the page's install command,
# then builds the page's host program against it the page's two ways, through
# find_package and through pkg-config, and runs both builds. A third build asks
# for C++98 and must still get the language level the headers need from the
# imported target. The builds use the compiler, toolchain file and flags of the
# build under test.
# Run with cmake -P; expects DOC_PAGE, SOURCE_DIR, BUILD_DIR, WORK_DIR, GENERATOR, CXX,
# CXX_FLAGS, LINKER_FLAGS, TOOLCHAIN_FILE (the last three may be empty) and ARCH;
# pkg-config on the PATH.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/doc_snippets.cmake)

set(prefix ${WORK_DIR}/prefix)
set(app ${WORK_DIR}/app)
file(REMOVE_RECURSE ${WORK_DIR})
qova_doc_snippets(${DOC_PAGE} ${app})
set(paths PREFIX ${prefix} BUILD_DIR ${BUILD_DIR} SOURCE_DIR ${SOURCE_DIR} ARCH ${ARCH})

qova_doc_script(${app}/install.sh ${WORK_DIR}/install.sh ${paths})
qova_run(COMMAND bash ${WORK_DIR}/install.sh WORKING_DIRECTORY ${app})

# The CMake consumer takes the compiler and its flags from the environment, as
# CMake does on a first configure.
set(ENV{CMAKE_GENERATOR} ${GENERATOR})
set(ENV{CXX} ${CXX})
set(ENV{CXXFLAGS} "${CXX_FLAGS}")
set(ENV{LDFLAGS} "${LINKER_FLAGS}")
qova_doc_script(${app}/cmake-consumer.sh ${WORK_DIR}/cmake-consumer.sh ${paths}
    TOOLCHAIN "${TOOLCHAIN_FILE}")
qova_run(COMMAND bash ${WORK_DIR}/cmake-consumer.sh WORKING_DIRECTORY ${app})
qova_expect_app_output("${RUN_OUTPUT}" "find_package build")

# The installed program finds the plug-in installed beside it in the prefix, with no
# path given.
file(GLOB installed_plugin ${prefix}/lib/*/libqova_output_nosound.so ${prefix}/lib/libqova_output_nosound.so)
if(NOT installed_plugin)
    message(FATAL_ERROR "no libqova_output_nosound.so in a library directory of ${prefix}")
endif()
qova_run(COMMAND ${prefix}/bin/qova-host --info)
if(NOT RUN_OUTPUT MATCHES "^plug-in   ${installed_plugin}\n.*\n  bits16   16384 bytes\n")
    message(FATAL_ERROR "${prefix}/bin/qova-host --info printed: ${RUN_OUTPUT}")
endif()
message(STATUS "installed qova-host --info found ${installed_plugin}")

# The installed manual page lists every option that --help lists, each with its value
# name, and renders.
set(man_page ${prefix}/share/man/man1/qova-host.1)
if(NOT EXISTS ${man_page})
    message(FATAL_ERROR "no manual page at ${man_page}")
endif()
file(READ ${man_page} page)
qova_run(COMMAND ${prefix}/bin/qova-host --help)
string(REGEX MATCHALL "\n  (-[a-z], )?--[a-z-]+( [^ \n]+)?" listed "${RUN_OUTPUT}")
list(LENGTH listed count)
if(count LESS 10)
    message(FATAL_ERROR "qova-host --help lists ${count} options:\n${RUN_OUTPUT}")
endif()
foreach(entry ${listed})
    string(REGEX REPLACE "^\n  (-[a-z], )?--([a-z-]+).*$" "\\2" name "${entry}")
    set(value "")
    if(entry MATCHES " ([^ \n-][^ \n]*)$")
        set(value "${CMAKE_MATCH_1}")
    endif()
    string(REPLACE "-" "\\-" name_roff "${name}")
    set(marked "\\-\\-${name_roff}\\fR")
    if(NOT "${value}" STREQUAL "")
        string(APPEND marked " \\fI${value}\\fR")
    endif()
    string(FIND "${page}" "${marked}\n" at)
    if(at LESS 0)
        message(FATAL_ERROR "${man_page} lacks the entry '${marked}' of --help's --${name}")
    endif()
endforeach()
find_program(NROFF nroff)
if(NROFF)
    execute_process(COMMAND ${NROFF} -man -ww ${man_page} RESULT_VARIABLE status OUTPUT_VARIABLE shown
        ERROR_VARIABLE warnings)
    if(NOT status EQUAL 0 OR warnings OR NOT shown MATCHES "0 on success")
        message(FATAL_ERROR "nroff -man ${man_page} failed (${status}): ${warnings}")
    endif()
endif()
message(STATUS "${man_page} lists the ${count} options of --help")

set(toolchain)
if(TOOLCHAIN_FILE)
    set(toolchain -DCMAKE_TOOLCHAIN_FILE=${prefix}/share/QovaOutputNoSound/i386-linux-gnu.cmake)
endif()
qova_run(COMMAND ${CMAKE_COMMAND} -S ${app} -B ${WORK_DIR}/cxx98 ${toolchain}
        -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_STANDARD=98 -DCMAKE_CXX_EXTENSIONS=OFF
    WORKING_DIRECTORY ${app})
qova_run(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/cxx98 WORKING_DIRECTORY ${app})
qova_run(COMMAND ${WORK_DIR}/cxx98/app WORKING_DIRECTORY ${app})
qova_expect_app_output("${RUN_OUTPUT}" "find_package build asking for C++98")

unset(ENV{PKG_CONFIG_PATH})
qova_doc_script(${app}/pkg-config.sh ${WORK_DIR}/pkg-config.sh ${paths}
    CXX "${CXX} ${CXX_FLAGS} ${LINKER_FLAGS}")
qova_run(COMMAND bash ${WORK_DIR}/pkg-config.sh WORKING_DIRECTORY ${app})
qova_expect_app_output("${RUN_OUTPUT}" "pkg-config build")
