# cmake --install: the shared library, the public headers, a CMake package
# (find_package(QovaOutputNoSound) -> QovaOutputNoSound::qova_output_nosound) and a
# pkg-config file (qova_output_nosound). Both package files are relocatable, so the
# install prefix can be chosen at install time.
# The architecture's library directory under every prefix, so the i386 and x86_64
# builds install side by side.
set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE})
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QOVA_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/QovaOutputNoSound)

install(TARGETS qova_output_nosound EXPORT QovaOutputNoSoundTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
    FILES_MATCHING PATTERN "*.h")
install(EXPORT QovaOutputNoSoundTargets
    NAMESPACE QovaOutputNoSound::
    DESTINATION ${QOVA_CMAKE_PACKAGE_DIR})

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
    DESTINATION ${QOVA_CMAKE_PACKAGE_DIR})

# pkg-config: the prefix is found from the .pc file's own directory (unless the
# library directory was given as an absolute path).
set(QOVA_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${QOVA_PC_DIR}")
    set(QOVA_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
    file(RELATIVE_PATH QOVA_PC_TO_PREFIX "/${QOVA_PC_DIR}" "/")
    string(REGEX REPLACE "/$" "" QOVA_PC_TO_PREFIX "${QOVA_PC_TO_PREFIX}")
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
install(FILES ${PROJECT_BINARY_DIR}/qova_output_nosound.pc DESTINATION ${QOVA_PC_DIR})
