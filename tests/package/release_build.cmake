# Configures and builds the release tree scripts/package makes its packages from (the
# library and the programs, no tests or benchmarks), in WORK_DIR, and fails with the
# build's own words when it does not build.
# Run with cmake -P; expects SOURCE_DIR, WORK_DIR, GENERATOR and TOOLCHAIN_FILE.
foreach(step configure build)
    if(step STREQUAL "configure")
        set(command ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR} -G ${GENERATOR} -DCMAKE_BUILD_TYPE=Release
            -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE} -DQOVA_BUILD_TESTS=OFF -DQOVA_BUILD_BENCHMARKS=OFF)
    else()
        set(command ${CMAKE_COMMAND} --build ${WORK_DIR})
    endif()
    execute_process(COMMAND ${command} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "the release ${step} failed:\n${out}${err}")
    endif()
endforeach()
message(STATUS "the release build of the library and the programs builds")
