# Run by cpack on the packages it made (cmake/package.cmake), each rebuilt with what
# its generator cannot write: the field Multi-Arch: same, and for the plug-in the
# activation of the ldconfig trigger in place of the scripts that call ldconfig.
# Expects CPACK_PACKAGE_FILES and CPACK_QOVA_DEB_PLUGIN_PACKAGE.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    set(tree ${package}.tree)
    file(REMOVE_RECURSE ${tree})
    execute_process(COMMAND dpkg-deb --raw-extract ${package} ${tree} COMMAND_ERROR_IS_FATAL ANY)
    file(READ ${tree}/DEBIAN/control control)
    string(REGEX REPLACE "\n+$" "\nMulti-Arch: same\n" control "${control}")
    file(WRITE ${tree}/DEBIAN/control "${control}")
    if(control MATCHES "(^|\n)Package: ${CPACK_QOVA_DEB_PLUGIN_PACKAGE}\n")
        file(REMOVE ${tree}/DEBIAN/postinst ${tree}/DEBIAN/postrm)
        file(WRITE ${tree}/DEBIAN/triggers "activate-noawait ldconfig\n")
    endif()
    execute_process(COMMAND dpkg-deb --root-owner-group --build ${tree} ${package}
        OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE_RECURSE ${tree})
endforeach()
