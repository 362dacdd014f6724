# A Debian 11 (bullseye) i386 system to load the library in: glibc 2.31, from before
# libpthread and libdl were merged into libc, with GCC 10 and pkg-config to build a
# host there. Made once by debootstrap from Debian's default mirror and kept at ROOT;
# an interrupted run leaves no ROOT, so the next one starts over.
# Run with cmake -P; expects ROOT and DEBOOTSTRAP (may be empty when not found).
cmake_minimum_required(VERSION 3.25)

set(suite bullseye)
set(packages g++,pkg-config)
set(complete ${ROOT}/.qova-root-complete)

if(EXISTS ${complete})
    file(READ ${complete} made)
    if(made STREQUAL "${suite} ${packages}\n")
        message(STATUS "old-system root: ${ROOT} (kept from an earlier run)")
        return()
    endif()
endif()

if(NOT DEBOOTSTRAP)
    message(FATAL_ERROR "debootstrap is not installed: scripts/setup installs it")
endif()
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT uid STREQUAL "0")
    message(FATAL_ERROR "making the ${suite} root with debootstrap and entering it with chroot needs root")
endif()

set(partial ${ROOT}.partial)
file(REMOVE_RECURSE ${ROOT} ${partial})
get_filename_component(parent ${ROOT} DIRECTORY)
file(MAKE_DIRECTORY ${parent})
execute_process(
    COMMAND ${DEBOOTSTRAP} --arch=i386 --variant=minbase --include=${packages} ${suite} ${partial}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
    string(REGEX MATCH "[^\n]*\n?[^\n]*\n?[^\n]*\n?$" tail "${out}${err}")
    message(FATAL_ERROR "debootstrap could not make the ${suite} i386 root (is deb.debian.org "
        "reachable?); it ended with:\n${tail}\nThe full log: ${partial}/debootstrap/debootstrap.log")
endif()
file(RENAME ${partial} ${ROOT})
file(WRITE ${complete} "${suite} ${packages}\n")
message(STATUS "old-system root: ${ROOT}")
