# The installed package on an old system: installs the build into /opt/qova of the
# bullseye i386 root, and there builds the README's host program with the README's
# command-line recipe as written (the old system's own GCC, pkg-config and glibc)
# and runs it: the library loads, and the host inits, reads the position, locks and
# closes. Then the host matrix's C host loads it at run time.
# Run with cmake -P; expects ROOT, BUILD_DIR and README.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../package/readme_snippets.cmake)

function(in_root out command)
    qova_run(COMMAND chroot ${ROOT} /bin/bash -ec "${command}")
    set(${out} "${RUN_OUTPUT}" PARENT_SCOPE)
endfunction()

# The test means something only below glibc 2.34.
in_root(glibc "getconf GNU_LIBC_VERSION")
if(NOT glibc MATCHES "^glibc (2\\.[0-9]+)" OR NOT CMAKE_MATCH_1 VERSION_LESS 2.34)
    message(FATAL_ERROR "${ROOT} is not an older system: ${glibc}")
endif()
string(STRIP "${glibc}" glibc)

file(REMOVE_RECURSE ${ROOT}/opt/qova ${ROOT}/tmp/qova-app)
qova_run(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${ROOT}/opt/qova)
qova_readme_snippets(${README} ${ROOT}/tmp/qova-app)

in_root(output "cd /tmp/qova-app && bash -e pkg-config.sh")
qova_expect_app_output("${output}" "the host on ${glibc}")

# The host matrix's C host (C99, pedantic, position-dependent, no threads), built with
# the old system's compiler against the installed headers: it loads the library at run
# time, so the library's needs (libpthread, libdl and the symbol versions it names)
# are met by the dynamic loader alone, checks every address it can name and the
# record's bytes, runs a session on a pool of its own, and unloads and loads it again.
file(COPY ${CMAKE_CURRENT_LIST_DIR}/../abi/host_matrix.c DESTINATION ${ROOT}/tmp/qova-app)
set(library /opt/qova/lib/i386-linux-gnu/libqova_output_nosound.so)
set(c_host "gcc -std=c99 -Wall -Wextra -pedantic -Werror -fno-pie -no-pie -I/opt/qova/include")
string(APPEND c_host " -DQOVA_PLUGIN_PATH='\"${library}\"' host_matrix.c -ldl -o c-host")
in_root(output "cd /tmp/qova-app && ${c_host}")
foreach(run "now local" "lazy global" "reload")
    in_root(output "cd /tmp/qova-app && ./c-host ${run}")
    if(NOT output STREQUAL "passed\n")
        message(FATAL_ERROR "the C host (${run}) on ${glibc} printed:\n${output}")
    endif()
    message(STATUS "the C host (${run}) on ${glibc}: ${output}")
endforeach()
