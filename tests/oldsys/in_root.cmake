# Running things in the old-system root, for the oldsys tests (cmake -P; ROOT set).
# A command runs in bash under chroot, with /proc mounted in a mount namespace of its
# own, so that nothing stays mounted when it ends. A test that changes the root sets
# QOVA_OLDSYS_CLEANUP to a command that undoes its changes: a failure runs it before
# the test stops, so the root stays reusable.

# qova_oldsys_fail(MESSAGE): undoes the test's changes, then stops it with MESSAGE.
function(qova_oldsys_fail message)
    if(QOVA_OLDSYS_CLEANUP)
        execute_process(COMMAND chroot ${ROOT} /bin/bash -c "${QOVA_OLDSYS_CLEANUP}" OUTPUT_QUIET ERROR_QUIET)
    endif()
    message(FATAL_ERROR "${message}")
endfunction()

# in_root(OUT COMMAND): runs COMMAND there, its standard output in OUT; a failure
# stops the test with everything the command printed.
function(in_root out command)
    execute_process(COMMAND unshare --mount chroot ${ROOT} /bin/bash -ec "mount -t proc proc /proc\n${command}"
        RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
    if(NOT status EQUAL 0)
        qova_oldsys_fail("failed (${status}) in ${ROOT}: ${command}\n${output}${errors}")
    endif()
    set(${out} "${output}" PARENT_SCOPE)
endfunction()

# The glibc of the root, as "glibc 2.31"; the tests mean something only below 2.34,
# before libpthread and libdl were merged into libc.
function(qova_oldsys_glibc out)
    in_root(glibc "getconf GNU_LIBC_VERSION")
    if(NOT glibc MATCHES "^glibc (2\\.[0-9]+)" OR NOT CMAKE_MATCH_1 VERSION_LESS 2.34)
        qova_oldsys_fail("${ROOT} is not an older system: ${glibc}")
    endif()
    string(STRIP "${glibc}" glibc)
    set(${out} "${glibc}" PARENT_SCOPE)
endfunction()

# The host matrix's C host (C99, pedantic, position-dependent, no threads), built in
# DIR (a directory of the root) with the root's compiler and the headers the compiler
# finds with FLAGS: it loads LIBRARY at run time, so the library's needs (libpthread,
# libdl and the symbol versions it names) are met by the dynamic loader alone, checks
# every address it can name and the record's bytes, runs a session on a pool of its
# own, and unloads and loads it again.
function(qova_oldsys_c_host dir flags library what)
    file(COPY ${CMAKE_CURRENT_LIST_DIR}/../abi/host_matrix.c DESTINATION ${ROOT}${dir})
    set(c_host "gcc -std=c99 -Wall -Wextra -pedantic -Werror -fno-pie -no-pie ${flags}")
    string(APPEND c_host " -DQOVA_PLUGIN_PATH='\"${library}\"' host_matrix.c -ldl -o c-host")
    in_root(output "cd ${dir} && ${c_host}")
    foreach(run "now local" "lazy global" "reload")
        in_root(output "cd ${dir} && ./c-host ${run}")
        if(NOT output STREQUAL "passed\n")
            qova_oldsys_fail("the C host (${run}) of ${what} printed:\n${output}")
        endif()
        message(STATUS "the C host (${run}) of ${what}: ${output}")
    endforeach()
endfunction()
