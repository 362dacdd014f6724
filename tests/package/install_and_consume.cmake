# Installs the build tree into a fresh prefix, then builds the consumer against it
# twice, through find_package and through pkg-config, and runs both builds.
# Both builds use the compiler, toolchain file and flags of the build under test.
# Run with cmake -P; expects BUILD_DIR, WORK_DIR, CONSUMER_DIR, GENERATOR, CXX,
# CXX_FLAGS, LINKER_FLAGS, TOOLCHAIN_FILE (the last three may be empty) and PKG_CONFIG.
cmake_minimum_required(VERSION 3.25)

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT status EQUAL 0)
        list(JOIN ARGN " " command)
        message(FATAL_ERROR "failed (${status}): ${command}\n${out}${err}")
    endif()
    set(RUN_OUTPUT "${out}" PARENT_SCOPE)
endfunction()

function(expect_consumer_output program)
    run(${program})
    if(NOT RUN_OUTPUT MATCHES "^consumer: QOVA NoSound Output 0x00010100, ring 2048 bytes\n$")
        message(FATAL_ERROR "${program} printed: ${RUN_OUTPUT}")
    endif()
    message(STATUS "${program}: ${RUN_OUTPUT}")
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# The installed program finds the plug-in installed beside it in the prefix, with no
# path given.
file(GLOB installed_plugin ${prefix}/lib/*/libqova_output_nosound.so ${prefix}/lib/libqova_output_nosound.so)
if(NOT installed_plugin)
    message(FATAL_ERROR "no libqova_output_nosound.so in a library directory of ${prefix}")
endif()
run(${prefix}/bin/qova-host --info)
if(NOT RUN_OUTPUT MATCHES "^plug-in   ${installed_plugin}\n.*\n  bits16   16384 bytes\n")
    message(FATAL_ERROR "${prefix}/bin/qova-host --info printed: ${RUN_OUTPUT}")
endif()
message(STATUS "installed qova-host --info found ${installed_plugin}")

# The way of a CMake project: the imported target carries headers and library.
set(toolchain)
if(TOOLCHAIN_FILE)
    set(toolchain -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE})
endif()
run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/with-cmake -G ${GENERATOR}
    -DCMAKE_CXX_COMPILER=${CXX} ${toolchain} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}" -DCMAKE_PREFIX_PATH=${prefix})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/with-cmake)
expect_consumer_output(${WORK_DIR}/with-cmake/consumer)

# The way of a plain compiler command line, with the flags pkg-config gives.
file(GLOB_RECURSE pc_file ${prefix}/*/qova_output_nosound.pc)
if(NOT pc_file)
    message(FATAL_ERROR "no qova_output_nosound.pc under ${prefix}")
endif()
get_filename_component(pc_dir ${pc_file} DIRECTORY)
set(ENV{PKG_CONFIG_PATH} ${pc_dir})
run(${PKG_CONFIG} --cflags --libs qova_output_nosound)
separate_arguments(pc_flags UNIX_COMMAND "${RUN_OUTPUT}")
run(${PKG_CONFIG} --variable=libdir qova_output_nosound)
string(STRIP "${RUN_OUTPUT}" libdir)
separate_arguments(cxx_flags UNIX_COMMAND "${LINKER_FLAGS} ${CXX_FLAGS}")
run(${CXX} ${cxx_flags} -std=c++17 ${CONSUMER_DIR}/consumer.cpp ${pc_flags}
    -Wl,-rpath,${libdir} -o ${WORK_DIR}/consumer-pkg-config)
expect_consumer_output(${WORK_DIR}/consumer-pkg-config)
