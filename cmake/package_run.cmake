# Read by cpack before it makes the packages (cmake/package.cmake): dpkg-shlibdeps
# looks up the binaries' libraries in the package's own architecture, so the i386
# packages depend on the i386 C library, not on the 32-bit copies of the amd64 system
# a multilib compiler links with.
set(ENV{DEB_HOST_ARCH} ${CPACK_QOVA_DEB_HOST_ARCH})
