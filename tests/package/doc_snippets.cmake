# The snippets of the section "Using the installed library" of docs/using-the-library.md,
# written out as files so the package tests build and run exactly what a reader copies:
#   app.cpp, CMakeLists.txt       the one cpp and the one cmake block
#   install.sh                    the sh block with "cmake --install"
#   cmake-consumer.sh             the sh block that configures with CMAKE_PREFIX_PATH
#   pkg-config.sh                 the sh block that runs pkg-config
#   packages-install.sh           the sh block with "dpkg -i" (the Debian packages)
#   packages-remove.sh            the sh block with "dpkg -r"
# A block of any other kind, or a missing or second one, is an error: a snippet the
# tests do not run would drift unseen.
#
# The shell snippets name the page's example paths; qova_doc_script() writes one
# with them replaced by a test's own, in this order:
#   -DCMAKE_TOOLCHAIN_FILE=/opt/qova/share/QovaOutputNoSound/i386-linux-gnu.cmake
#                   -> kept for a 32-bit build (TOOLCHAIN set), the installed copy
#                      then being used; the whole argument goes otherwise
#   /opt/qova       -> the install prefix
#   build/i386      -> the build tree
#   /path/to/repo   -> the source tree
#   g++ -m32        -> the compiler and flags of the build under test
#   i386-linux-gnu  -> the build's library architecture
# Also the package tests' two steps: qova_run() and qova_expect_app_output().
set(QOVA_DOC_SECTION "## Using the installed library")
set(QOVA_DOC_APP_OUTPUT "app: QOVA NoSound Output 0x00010100, ring 2048 bytes\n")

function(qova_doc_snippets page dir)
    file(READ ${page} text)
    string(FIND "${text}" "${QOVA_DOC_SECTION}\n" start)
    if(start LESS 0)
        message(FATAL_ERROR "${page} has no section '${QOVA_DOC_SECTION}'")
    endif()
    string(SUBSTRING "${text}" ${start} -1 text)
    string(LENGTH "${QOVA_DOC_SECTION}" heading)
    string(SUBSTRING "${text}" ${heading} -1 text)
    string(FIND "${text}" "\n## " end)
    if(end GREATER_EQUAL 0)
        string(SUBSTRING "${text}" 0 ${end} text)
    endif()

    file(MAKE_DIRECTORY ${dir})
    set(written)
    while(TRUE)
        string(FIND "${text}" "\n```" open)
        if(open LESS 0)
            break()
        endif()
        math(EXPR open "${open} + 4")
        string(SUBSTRING "${text}" ${open} -1 text)
        string(FIND "${text}" "\n" eol)
        string(SUBSTRING "${text}" 0 ${eol} kind)
        math(EXPR eol "${eol} + 1")
        string(SUBSTRING "${text}" ${eol} -1 text)
        string(FIND "${text}" "```\n" close)
        if(close LESS 0)
            message(FATAL_ERROR "${page}: a ${kind} block is not closed")
        endif()
        string(SUBSTRING "${text}" 0 ${close} body)
        math(EXPR close "${close} + 3")
        string(SUBSTRING "${text}" ${close} -1 text)

        if(kind STREQUAL "cpp")
            set(name app.cpp)
        elseif(kind STREQUAL "cmake")
            set(name CMakeLists.txt)
        elseif(kind STREQUAL "sh" AND body MATCHES "dpkg -i ")
            set(name packages-install.sh)
        elseif(kind STREQUAL "sh" AND body MATCHES "dpkg -r ")
            set(name packages-remove.sh)
        elseif(kind STREQUAL "sh" AND body MATCHES "cmake --install")
            set(name install.sh)
        elseif(kind STREQUAL "sh" AND body MATCHES "CMAKE_PREFIX_PATH")
            set(name cmake-consumer.sh)
        elseif(kind STREQUAL "sh" AND body MATCHES "pkg-config")
            set(name pkg-config.sh)
        else()
            message(FATAL_ERROR "${page}: no test runs this ${kind} block:\n${body}")
        endif()
        if(name IN_LIST written)
            message(FATAL_ERROR "${page}: a second block for ${name}:\n${body}")
        endif()
        list(APPEND written ${name})
        file(WRITE ${dir}/${name} "${body}")
    endwhile()
    foreach(name app.cpp CMakeLists.txt install.sh cmake-consumer.sh pkg-config.sh packages-install.sh
                 packages-remove.sh)
        if(NOT name IN_LIST written)
            message(FATAL_ERROR "${page}: no block for ${name} in '${QOVA_DOC_SECTION}'")
        endif()
    endforeach()
endfunction()

# qova_doc_script(SNIPPET OUT [PREFIX p] [BUILD_DIR b] [SOURCE_DIR s]
#                    [TOOLCHAIN t] [CXX "compiler flags..."] [ARCH a])
function(qova_doc_script snippet out)
    cmake_parse_arguments(R "" "PREFIX;BUILD_DIR;SOURCE_DIR;TOOLCHAIN;CXX;ARCH" "" ${ARGN})
    file(READ ${snippet} text)
    # The installed toolchain file stays for a 32-bit consumer (its prefix replaced
    # below, so the test uses the copy installed there); others drop the argument.
    set(toolchain_arg "-DCMAKE_TOOLCHAIN_FILE=/opt/qova/share/QovaOutputNoSound/i386-linux-gnu.cmake")
    if(NOT R_TOOLCHAIN)
        string(REPLACE "${toolchain_arg}" "" text "${text}")
    endif()
    # Each example path becomes a marker first, so no replacement is replaced again.
    set(pairs "/opt/qova|PREFIX" "build/i386|BUILD_DIR" "/path/to/repo|SOURCE_DIR"
              "g++ -m32|CXX" "i386-linux-gnu|ARCH")
    foreach(pair IN LISTS pairs)
        string(REPLACE "|" ";" pair "${pair}")
        list(GET pair 0 from)
        list(GET pair 1 key)
        if(DEFINED R_${key})
            string(REPLACE "${from}" "@QOVA_DOC_${key}@" text "${text}")
        endif()
    endforeach()
    foreach(key PREFIX BUILD_DIR SOURCE_DIR CXX ARCH)
        string(REPLACE "@QOVA_DOC_${key}@" "${R_${key}}" text "${text}")
    endforeach()
    file(WRITE ${out} "set -e\n${text}")
endfunction()

# qova_run(COMMAND ... [WORKING_DIRECTORY dir]): runs it, stops the test with its
# output when it fails, and leaves its standard output in RUN_OUTPUT.
function(qova_run)
    cmake_parse_arguments(RUN "" "WORKING_DIRECTORY" "COMMAND" ${ARGN})
    if(NOT RUN_WORKING_DIRECTORY)
        set(RUN_WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    endif()
    execute_process(COMMAND ${RUN_COMMAND} WORKING_DIRECTORY ${RUN_WORKING_DIRECTORY}
        RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT status EQUAL 0)
        list(JOIN RUN_COMMAND " " command)
        message(FATAL_ERROR "failed (${status}): ${command}\n${out}${err}")
    endif()
    set(RUN_OUTPUT "${out}" PARENT_SCOPE)
endfunction()

# The output of a page's script ends with the line the host program prints.
function(qova_expect_app_output output what)
    if(NOT output MATCHES "${QOVA_DOC_APP_OUTPUT}$")
        message(FATAL_ERROR "${what} printed:\n${output}")
    endif()
    message(STATUS "${what}: ${QOVA_DOC_APP_OUTPUT}")
endfunction()
