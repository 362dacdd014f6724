# Builds and installs for both architectures sharing one prefix: each keeps its own
# library, CMake package, pkg-config file and qova-host, and the page's command-line
# recipe builds a program for each that runs, as its CMake recipe does (the 32-bit
# one with the toolchain file installed in the prefix). bin/qova-host, whichever
# architecture installed it last, and each architecture's own program check the
# plug-in of either. Configures and builds a second, x86_64 tree of the project
# (library and tools only) beside the i386 build under test.
# Run with cmake -P; expects DOC_PAGE, SOURCE_DIR, BUILD_DIR (the i386 build),
# WORK_DIR, GENERATOR, CXX and READELF.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/doc_snippets.cmake)

set(prefix ${WORK_DIR}/prefix)
set(x86_64_build ${WORK_DIR}/x86_64-build)
file(REMOVE_RECURSE ${prefix} ${WORK_DIR}/app-i386-linux-gnu ${WORK_DIR}/app-x86_64-linux-gnu)
qova_run(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${x86_64_build} -G ${GENERATOR}
    -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=RelWithDebInfo
    -DQOVA_BUILD_TESTS=OFF -DQOVA_BUILD_BENCHMARKS=OFF)
qova_run(COMMAND ${CMAKE_COMMAND} --build ${x86_64_build})

# What a qova-host --info names of the plug-in it checked, and the instance size that
# tells which architecture's host ran.
function(qova_expect_info output plugin instance what)
    if(NOT output MATCHES "^plug-in   ${plugin}\noutput    [^\n]*, instance ${instance} bytes\n")
        message(FATAL_ERROR "${what} printed:\n${output}")
    endif()
    message(STATUS "${what}: ${plugin}, instance ${instance} bytes")
endfunction()

# Installed in both orders: bin/qova-host is the x86_64 program, then the i386 one.
foreach(order "${BUILD_DIR};${x86_64_build}" "${x86_64_build};${BUILD_DIR}")
    foreach(build ${order})
        qova_run(COMMAND ${CMAKE_COMMAND} --install ${build} --prefix ${prefix})
    endforeach()
    foreach(arch i386-linux-gnu x86_64-linux-gnu)
        set(plugin ${prefix}/lib/${arch}/libqova_output_nosound.so)
        if(arch STREQUAL "i386-linux-gnu")
            set(instance 544)
        else()
            set(instance 568)
        endif()
        qova_run(COMMAND ${prefix}/bin/qova-host --plugin ${plugin} --info)
        qova_expect_info("${RUN_OUTPUT}" ${plugin} ${instance} "bin/qova-host --plugin ${arch}'s --info")
        qova_run(COMMAND ${prefix}/bin/qova-host --plugin ${plugin} --seconds 0.05)
        if(NOT RUN_OUTPUT MATCHES "\n  verdict              ok\n")
            message(FATAL_ERROR "bin/qova-host --plugin ${plugin} ran:\n${RUN_OUTPUT}")
        endif()
        qova_run(COMMAND ${prefix}/lib/${arch}/qova-host/qova-host --info)
        qova_expect_info("${RUN_OUTPUT}" ${plugin} ${instance} "lib/${arch}/qova-host/qova-host --info")
        # The other architecture's own program hands the plug-in on as bin/qova-host does.
        if(arch STREQUAL "i386-linux-gnu")
            set(other x86_64-linux-gnu)
        else()
            set(other i386-linux-gnu)
        endif()
        qova_run(COMMAND ${prefix}/lib/${other}/qova-host/qova-host --plugin ${plugin} --info)
        qova_expect_info("${RUN_OUTPUT}" ${plugin} ${instance} "lib/${other}/qova-host/qova-host --plugin ${arch}'s --info")
    endforeach()
endforeach()

foreach(arch i386-linux-gnu x86_64-linux-gnu)
    if(arch STREQUAL "i386-linux-gnu")
        set(class ELF32)
        set(compiler "${CXX} -m32")
    else()
        set(class ELF64)
        set(compiler "${CXX}")
    endif()
    set(libdir ${prefix}/lib/${arch})
    foreach(file libqova_output_nosound.so pkgconfig/qova_output_nosound.pc
                 cmake/QovaOutputNoSound/QovaOutputNoSoundConfig.cmake)
        if(NOT EXISTS ${libdir}/${file})
            message(FATAL_ERROR "the shared prefix lacks ${libdir}/${file}")
        endif()
    endforeach()
    qova_run(COMMAND ${READELF} --file-header ${libdir}/libqova_output_nosound.so)
    if(NOT RUN_OUTPUT MATCHES "Class: +${class}\n")
        message(FATAL_ERROR "${libdir}/libqova_output_nosound.so is not ${class}")
    endif()

    set(app ${WORK_DIR}/app-${arch})
    qova_doc_snippets(${DOC_PAGE} ${app})
    qova_doc_script(${app}/pkg-config.sh ${app}/build.sh
        PREFIX ${prefix} ARCH ${arch} CXX "${compiler}")
    qova_run(COMMAND bash ${app}/build.sh WORKING_DIRECTORY ${app})
    qova_expect_app_output("${RUN_OUTPUT}" "the ${arch} program")

    if(arch STREQUAL "i386-linux-gnu")
        set(toolchain TOOLCHAIN ON)
    else()
        set(toolchain)
    endif()
    set(ENV{CMAKE_GENERATOR} ${GENERATOR})
    set(ENV{CXX} ${CXX})
    qova_doc_script(${app}/cmake-consumer.sh ${app}/cmake-build.sh PREFIX ${prefix} ${toolchain})
    qova_run(COMMAND bash ${app}/cmake-build.sh WORKING_DIRECTORY ${app})
    qova_expect_app_output("${RUN_OUTPUT}" "the ${arch} CMake consumer")
endforeach()
