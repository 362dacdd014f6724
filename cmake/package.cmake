# Debian packages of this build, made by `cpack` in the build tree (scripts/package
# makes them from release builds of both architectures and checks them):
#
#   libqova-output-nosound      the plug-in                        component plugin
#   libqova-output-nosound-dev  headers, CMake and pkg-config      component development
#                               files, the i386 toolchain file
#   qova-host                   this architecture's qova-host      component host
#                               and its manual page
#
# Every one is Multi-Arch: same, so the i386 and amd64 packages of a name install
# side by side: the files they share (headers, toolchain file, manual page, the
# documents) are the same bytes from either build, and everything else lies in the
# architecture's library directory. /usr/bin/qova-host is an alternative that each
# qova-host package offers (the 64-bit one preferred); as bin/qova-host of an install,
# it runs the other architecture's program for a plug-in of the other ELF class, and
# without --plugin the plug-in of its own. qova-host carries its own copy of the
# support layer, so the plug-in package is only recommended: it is the default
# plug-in, and a plug-in author checking another library needs none.
#
# The version is the project's; dependencies are those dpkg-shlibdeps finds for the
# binaries (for the plug-in, the C library alone). Each package holds the changelog
# and copyright file of cmake/debian/ under /usr/share/doc/PACKAGE.
set(QOVA_DEB_ARCHITECTURES "i386-linux-gnu=i386" "x86_64-linux-gnu=amd64")
set(QOVA_DEB_ARCHITECTURE)
foreach(pair IN LISTS QOVA_DEB_ARCHITECTURES)
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 multiarch)
    if(multiarch STREQUAL "${CMAKE_LIBRARY_ARCHITECTURE}")
        list(GET pair 1 QOVA_DEB_ARCHITECTURE)
    endif()
endforeach()
if(NOT QOVA_DEB_ARCHITECTURE)
    return() # no Debian architecture for this build: no packages
endif()

set(QOVA_DEB_SOURCE_DIR ${PROJECT_SOURCE_DIR}/cmake/debian)
set(QOVA_DEB_WORK_DIR ${PROJECT_BINARY_DIR}/debian)

# The changelog's latest entry is this version: a release adds its entry there.
file(STRINGS ${QOVA_DEB_SOURCE_DIR}/changelog latest LIMIT_COUNT 1)
if(NOT latest MATCHES "^qova-output-nosound \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "cmake/debian/changelog begins '${latest}', not an entry for version "
        "${PROJECT_VERSION}: add one")
endif()

# The changelog and the manual page, compressed as Debian keeps them (at most, with
# no name or time stamp, so both architectures' builds give the same bytes).
function(qova_deb_compressed out source name)
    set(copy ${QOVA_DEB_WORK_DIR}/${name})
    add_custom_command(OUTPUT ${copy}.gz
        COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy}
        COMMAND gzip -9nf ${copy}
        DEPENDS ${source}
        COMMENT "Compressing ${name} for the Debian packages"
        VERBATIM)
    set(${out} ${copy}.gz PARENT_SCOPE)
endfunction()
qova_deb_compressed(QOVA_DEB_CHANGELOG ${QOVA_DEB_SOURCE_DIR}/changelog changelog)
qova_deb_compressed(QOVA_DEB_MANUAL ${PROJECT_BINARY_DIR}/qova-host.1 qova-host.1)
add_custom_target(qova-deb-files ALL DEPENDS ${QOVA_DEB_CHANGELOG} ${QOVA_DEB_MANUAL})
add_dependencies(qova-deb-files qova-host-man-page)

# Files of the packages alone, kept out of a plain cmake --install.
set(QOVA_DEB_COMPONENTS plugin development host)
set(QOVA_DEB_PACKAGES libqova-output-nosound libqova-output-nosound-dev qova-host)
foreach(component package IN ZIP_LISTS QOVA_DEB_COMPONENTS QOVA_DEB_PACKAGES)
    install(FILES ${QOVA_DEB_CHANGELOG} ${QOVA_DEB_SOURCE_DIR}/copyright
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()
install(FILES ${QOVA_DEB_MANUAL} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT host EXCLUDE_FROM_ALL)

# The alternative /usr/bin/qova-host, set and removed by the host package's scripts.
set(QOVA_DEB_HOST_PROGRAM /usr/${QOVA_HOST_PRIVATE_DIR}/qova-host)
math(EXPR QOVA_DEB_HOST_PRIORITY "${CMAKE_SIZEOF_VOID_P} * 8")
foreach(script postinst prerm)
    configure_file(${QOVA_DEB_SOURCE_DIR}/${script}.in ${QOVA_DEB_WORK_DIR}/${script} @ONLY
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qova-output-nosound)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${QOVA_DEB_COMPONENTS})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${QOVA_DEB_ARCHITECTURE})
set(CPACK_DEBIAN_PACKAGE_SOURCE qova-output-nosound)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Seed 6454f288 maintainers <maintainers@users.noreply.c-seed-6454f288.example>")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps reads the needs of the binaries against this architecture's
# libraries (the i386 ones, not the 32-bit copies a multilib compiler links with).
set(CPACK_QOVA_DEB_HOST_ARCH ${QOVA_DEB_ARCHITECTURE})
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/package_run.cmake)
# What CPack cannot write: the Multi-Arch field, and the plug-in's ldconfig trigger in
# place of the scripts that call ldconfig.
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package_finish.cmake)
set(CPACK_QOVA_DEB_PLUGIN_PACKAGE libqova-output-nosound)

set(CPACK_DEBIAN_PLUGIN_PACKAGE_NAME ${CPACK_QOVA_DEB_PLUGIN_PACKAGE})
set(CPACK_DEBIAN_PLUGIN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PLUGIN_DESCRIPTION "no-sound output plug-in for the QOVA sound engine
The output the engine loads when it must produce no audible output: one driver,
the engine's output format, a zero-filled ring buffer for the mixer and a play
position that advances with real time. The library also carries the engine's
support layer: the memory pool, string helpers, a CPU-usage time stamp and the
OS layer. It needs glibc 2.17 or later and nothing else.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libqova-output-nosound-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libqova-output-nosound (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "no-sound output plug-in for the QOVA sound engine - development files
The public headers of the plug-in interface and the support layer (C++, and C
for the entry points), the CMake package QovaOutputNoSound, the pkg-config file
qova_output_nosound, and the toolchain file a 32-bit CMake build configures
with.")

set(CPACK_DEBIAN_HOST_PACKAGE_NAME qova-host)
set(CPACK_DEBIAN_HOST_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_HOST_PACKAGE_RECOMMENDS "libqova-output-nosound (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_HOST_PACKAGE_CONTROL_EXTRA ${QOVA_DEB_WORK_DIR}/postinst ${QOVA_DEB_WORK_DIR}/prerm)
set(CPACK_DEBIAN_HOST_DESCRIPTION "stand-in host and conformance check for QOVA output plug-ins
qova-host loads an output plug-in as the sound engine does and drives it in
real or simulated time, judging the play position's drift, underruns and its
own CPU use, or checks any output plug-in against the interface's contract
(--check, with JSON and JUnit reports for CI). Installed for both
architectures, /usr/bin/qova-host runs the one a plug-in's ELF class needs.")

include(CPack)
