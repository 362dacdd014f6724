# The Debian packages on an old system: makes the i386 packages of the build with
# cpack, installs them into the bullseye i386 root with the page's dpkg -i command,
# and there: pkg-config finds the library, the host matrix's C host built against the
# installed headers loads it, and qova-host (/usr/bin/qova-host, the alternative its
# package sets) finds it by itself, passes --check and gives verdict ok after a 2 s
# run. Then the page's dpkg -r command removes them, and the root holds exactly the
# files it held before. A failure removes the packages too, so the root stays reusable.
# Run with cmake -P; expects ROOT, BUILD_DIR, DOC_PAGE and WORK_DIR.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../package/doc_snippets.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/in_root.cmake)

set(dir /tmp/qova-packages)
set(library /usr/lib/i386-linux-gnu/libqova_output_nosound.so)
qova_oldsys_glibc(glibc)

file(REMOVE_RECURSE ${WORK_DIR} ${ROOT}${dir})
qova_run(COMMAND ${CMAKE_CPACK_COMMAND} -B ${WORK_DIR} WORKING_DIRECTORY ${BUILD_DIR})
file(GLOB packages ${WORK_DIR}/*.deb)
list(LENGTH packages count)
if(NOT count EQUAL 3)
    message(FATAL_ERROR "cpack made ${count} packages, not 3: ${packages}")
endif()
file(COPY ${packages} DESTINATION ${ROOT}${dir}/packages)
qova_doc_snippets(${DOC_PAGE} ${WORK_DIR}/snippets)
qova_doc_script(${WORK_DIR}/snippets/packages-install.sh ${ROOT}${dir}/install.sh ARCH i386-linux-gnu)
qova_doc_script(${WORK_DIR}/snippets/packages-remove.sh ${ROOT}${dir}/remove.sh ARCH i386-linux-gnu)
foreach(script install.sh remove.sh)
    file(READ ${ROOT}${dir}/${script} text)
    string(REPLACE "build/packages/" "packages/" text "${text}")
    file(WRITE ${ROOT}${dir}/${script} "${text}")
endforeach()

# Every path of the root but the scratch, log and cache directories and dpkg's own
# records (the alternatives among them are kept).
set(list_files [[find / -xdev \( -path /proc -o -path /tmp -o -path /var/log -o -path /var/cache -o -path /var/lib/dpkg \) -prune -o -print | sort; ls /var/lib/dpkg/alternatives]])
# A run that failed before its removal left the packages installed.
in_root(output "cd ${dir} && dpkg-query -W -f='\${Status}\\n' qova-host libqova-output-nosound-dev libqova-output-nosound 2>/dev/null | grep -q '^install' && bash remove.sh >/dev/null || true")
in_root(before "${list_files}")

set(QOVA_OLDSYS_CLEANUP "cd ${dir} && bash remove.sh")
in_root(output "cd ${dir} && bash install.sh")
message(STATUS "installed on ${glibc}: ${packages}")

in_root(output "pkg-config --libs qova_output_nosound")
if(NOT output MATCHES "-lqova_output_nosound\n$")
    qova_oldsys_fail("pkg-config --libs qova_output_nosound on ${glibc} printed: ${output}")
endif()

qova_oldsys_c_host(${dir} "" ${library} "the packages on ${glibc}")

in_root(output "qova-host --info")
if(NOT output MATCHES "^plug-in   ${library}\n")
    qova_oldsys_fail("qova-host --info on ${glibc} printed:\n${output}")
endif()
in_root(output "qova-host --check")
if(NOT output MATCHES "\nverdict   ok\n$")
    qova_oldsys_fail("qova-host --check on ${glibc} printed:\n${output}")
endif()
message(STATUS "qova-host --check on ${glibc}: verdict ok")
in_root(output "qova-host --seconds 2")
if(NOT output MATCHES "\n  verdict              ok\n$")
    qova_oldsys_fail("qova-host --seconds 2 on ${glibc} printed:\n${output}")
endif()
message(STATUS "qova-host --seconds 2 on ${glibc}: verdict ok")

in_root(output "cd ${dir} && bash remove.sh")
set(QOVA_OLDSYS_CLEANUP)
in_root(after "${list_files}")
file(REMOVE_RECURSE ${ROOT}${dir})
if(NOT after STREQUAL before)
    file(WRITE ${WORK_DIR}/files-before.txt "${before}")
    file(WRITE ${WORK_DIR}/files-after.txt "${after}")
    message(FATAL_ERROR "dpkg -r left the root changed: compare ${WORK_DIR}/files-before.txt and files-after.txt")
endif()
message(STATUS "dpkg -r on ${glibc} left the root as it was")
