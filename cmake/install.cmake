# cmake --install: the shared library, the public headers, a CMake package
# (find_package(QovaOutputNoSound) -> QovaOutputNoSound::qova_output_nosound) and a
# pkg-config file (qova_output_nosound). Both package files are relocatable, so the
# install prefix can be chosen at install time.
#
# Each rule names the component it belongs to, and each Debian package is made of
# components (cmake/package.cmake): plugin (the library), development (headers, the
# CMake and pkg-config files, the toolchain file), host (the architecture's own
# qova-host) and host_command (bin/qova-host and its manual page, which the packages
# provide in their own way).
#
# Every prefix gets the architecture's own library directory (lib/i386-linux-gnu,
# lib/x86_64-linux-gnu) with the CMake package and the pkg-config file inside it,
# so installs for both architectures can share one prefix without overwriting each
# other; GNUInstallDirs alone does so only for /usr.
if(CMAKE_LIBRARY_ARCHITECTURE)
    set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE})
endif()
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# qova_install_path_between(OUT FROM TO): how an installed file in directory FROM
# finds directory TO, both given as CMAKE_INSTALL_<dir> values (relative to the
# prefix, or absolute; "" is the prefix itself). Relative when both are, so the
# prefix can still be chosen or moved at install time; TO's absolute path otherwise.
function(qova_install_path_between out from to)
    if(IS_ABSOLUTE "${from}" OR IS_ABSOLUTE "${to}")
        if(IS_ABSOLUTE "${to}")
            set(path "${to}")
        else()
            string(REGEX REPLACE "/$" "" path "${CMAKE_INSTALL_PREFIX}/${to}")
        endif()
    else()
        file(RELATIVE_PATH path "/${from}" "/${to}")
        string(REGEX REPLACE "/$" "" path "${path}")
        if(path STREQUAL "")
            set(path ".")
        endif()
    endif()
    set(${out} "${path}" PARENT_SCOPE)
endfunction()

set(QOVA_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/QovaOutputNoSound)

install(TARGETS qova_output_nosound EXPORT QovaOutputNoSoundTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT plugin)
install(DIRECTORY include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development
    FILES_MATCHING PATTERN "*.h")
install(EXPORT QovaOutputNoSoundTargets
    NAMESPACE QovaOutputNoSound::
    DESTINATION ${QOVA_CMAKE_PACKAGE_DIR} COMPONENT development)

configure_package_config_file(cmake/QovaOutputNoSoundConfig.cmake.in
    ${PROJECT_BINARY_DIR}/QovaOutputNoSoundConfig.cmake
    INSTALL_DESTINATION ${QOVA_CMAKE_PACKAGE_DIR})
# The version check also refuses a package built for another pointer size, so an
# i386 consumer never picks up an x86_64 install.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QovaOutputNoSoundConfigVersion.cmake
    VERSION ${PROJECT_VERSION}
    COMPATIBILITY SameMajorVersion)
install(FILES
    ${PROJECT_BINARY_DIR}/QovaOutputNoSoundConfig.cmake
    ${PROJECT_BINARY_DIR}/QovaOutputNoSoundConfigVersion.cmake
    DESTINATION ${QOVA_CMAKE_PACKAGE_DIR} COMPONENT development)

# pkg-config: the prefix is found from the .pc file's own directory (unless the
# library directory was given as an absolute path).
set(QOVA_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
qova_install_path_between(QOVA_PC_TO_PREFIX "${QOVA_PC_DIR}" "")
if(IS_ABSOLUTE "${QOVA_PC_TO_PREFIX}")
    set(QOVA_PC_PREFIX "${QOVA_PC_TO_PREFIX}")
else()
    set(QOVA_PC_PREFIX "\${pcfiledir}/${QOVA_PC_TO_PREFIX}")
endif()
foreach(kind LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
        set(QOVA_PC_${kind} "${CMAKE_INSTALL_${kind}}")
    else()
        set(QOVA_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
    endif()
endforeach()
configure_file(cmake/qova_output_nosound.pc.in ${PROJECT_BINARY_DIR}/qova_output_nosound.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/qova_output_nosound.pc DESTINATION ${QOVA_PC_DIR} COMPONENT development)

# The toolchain file a 32-bit consumer configures with, so a prefix is usable without
# this repository: share/QovaOutputNoSound/i386-linux-gnu.cmake (the same file from
# every build).
install(FILES cmake/i386-linux-gnu.cmake DESTINATION ${CMAKE_INSTALL_DATADIR}/QovaOutputNoSound
    COMPONENT development)

# qova-host: each architecture's program in its own library directory
# (lib/<multiarch>/qova-host/qova-host), where the other architecture's install
# cannot overwrite it, and one in bin/; either runs the other architecture's program
# of the same prefix for a plug-in of the other ELF class. Each finds the plug-in of
# its architecture (the shared library of the same package set) by the paths between
# these directories.
set(QOVA_HOST_PRIVATE_DIR ${CMAKE_INSTALL_LIBDIR}/qova-host)
qova_install_path_between(QOVA_HOST_LIBDIR_FROM_BINDIR "${CMAKE_INSTALL_BINDIR}" "${CMAKE_INSTALL_LIBDIR}")
qova_install_path_between(QOVA_HOST_PREFIX_FROM_BINDIR "${CMAKE_INSTALL_BINDIR}" "")
qova_install_path_between(QOVA_HOST_PREFIX_FROM_PRIVATE_DIR "${QOVA_HOST_PRIVATE_DIR}" "")
qova_install_path_between(QOVA_HOST_LIBDIR_FROM_PRIVATE_DIR "${QOVA_HOST_PRIVATE_DIR}" "${CMAKE_INSTALL_LIBDIR}")
