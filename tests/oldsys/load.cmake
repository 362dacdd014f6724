# The installed package on an old system: installs the build into /opt/qova of the
# bullseye i386 root, and there builds the page's host program with the page's
# command-line recipe as written (the old system's own GCC, pkg-config and glibc)
# and runs it: the library loads, and the host inits, reads the position, locks and
# closes. Then the host matrix's C host loads it at run time.
# Run with cmake -P; expects ROOT, BUILD_DIR and DOC_PAGE.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../package/doc_snippets.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/in_root.cmake)

qova_oldsys_glibc(glibc)

file(REMOVE_RECURSE ${ROOT}/opt/qova ${ROOT}/tmp/qova-app)
qova_run(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${ROOT}/opt/qova)
qova_doc_snippets(${DOC_PAGE} ${ROOT}/tmp/qova-app)

in_root(output "cd /tmp/qova-app && bash -e pkg-config.sh")
qova_expect_app_output("${output}" "the host on ${glibc}")

qova_oldsys_c_host(/tmp/qova-app -I/opt/qova/include /opt/qova/lib/i386-linux-gnu/libqova_output_nosound.so
    "the install on ${glibc}")
