# What the shipped library asks of the system it is loaded on, read from its dynamic
# section and symbol tables: it loads on glibc 2.17 or later with nothing else.
# Fails on a needed library other than libc, libpthread, libdl (and the dynamic
# loader), on any symbol version that is not GLIBC_ or is above GLIBC_2.17, and on
# an undefined symbol without a version that is not weak (one no old system's libc
# would be checked for).
# Also run on qova-host, which may need the C++ and compiler runtimes besides: the
# libraries EXTRA_NEEDED and, for each other version prefix, the highest version in
# RUNTIME_VERSIONS (GLIBCXX_3.4.21 allows GLIBCXX_3.4 to GLIBCXX_3.4.21), both lists
# separated by commas.
# Run with cmake -P; expects LIBRARY (the file) and READELF; EXTRA_NEEDED and
# RUNTIME_VERSIONS may be given.
cmake_minimum_required(VERSION 3.25)

set(highest_glibc 2.17)
string(REPLACE "," ";" extra_needed "${EXTRA_NEEDED}")
set(allowed_needed libc.so.6 libpthread.so.0 libdl.so.2 ${extra_needed})

function(read_elf out)
    execute_process(COMMAND ${READELF} -W ${ARGN} ${LIBRARY}
        RESULT_VARIABLE status OUTPUT_VARIABLE text ERROR_VARIABLE err)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${READELF} ${ARGN} ${LIBRARY} failed: ${err}")
    endif()
    string(REPLACE ";" "\\;" text "${text}")
    string(REPLACE "\n" ";" text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(faults)

read_elf(dynamic --dynamic)
set(needed)
foreach(line IN LISTS dynamic)
    if(line MATCHES "\\(NEEDED\\).*\\[(.+)\\]")
        set(name ${CMAKE_MATCH_1})
        list(APPEND needed ${name})
        if(NOT name IN_LIST allowed_needed AND NOT name MATCHES "^ld-linux[-.a-z0-9_]*\\.so\\.[0-9]+$")
            list(APPEND faults "needs ${name}")
        endif()
    endif()
endforeach()
if(NOT "libc.so.6" IN_LIST needed)
    list(APPEND faults "names no libc.so.6 (the dynamic section was not read)")
endif()

# Every version the library refers to is listed in its version needs.
read_elf(versions --version-info)
set(in_needs FALSE)
set(highest 0)
foreach(line IN LISTS versions)
    if(line MATCHES "^Version needs section")
        set(in_needs TRUE)
    elseif(line MATCHES "^Version [a-z]+ section")
        set(in_needs FALSE)
    elseif(in_needs AND line MATCHES "File: ([^ ]+)")
        set(file ${CMAKE_MATCH_1})
    elseif(in_needs AND line MATCHES "Name: ([^ ]+)")
        set(version ${CMAKE_MATCH_1})
        if(version MATCHES "^GLIBC_([0-9.]+)$")
            set(number ${CMAKE_MATCH_1})
            if(number VERSION_GREATER highest_glibc)
                list(APPEND faults "refers to ${version} (from ${file})")
            endif()
            if(number VERSION_GREATER highest)
                set(highest ${number})
            endif()
        elseif(NOT version MATCHES "^([A-Z]+_)([0-9.]+)$")
            list(APPEND faults "refers to ${version} (from ${file})")
        else()
            set(prefix ${CMAKE_MATCH_1})
            set(number ${CMAKE_MATCH_2})
            if(NOT RUNTIME_VERSIONS MATCHES "(^|,)${prefix}([0-9.]+)(,|$)" OR number VERSION_GREATER CMAKE_MATCH_2)
                list(APPEND faults "refers to ${version} (from ${file})")
            endif()
        endif()
    endif()
endforeach()
if(highest EQUAL 0)
    list(APPEND faults "refers to no GLIBC_ version (the version needs were not read)")
endif()

read_elf(symbols --dyn-syms)
foreach(line IN LISTS symbols)
    if(line MATCHES "^ *[0-9]+: [0-9a-f]+ +[0-9]+ [A-Z]+ +GLOBAL +[A-Z]+ +UND ([^ @]+)$")
        list(APPEND faults "refers to ${CMAKE_MATCH_1} without a version")
    endif()
endforeach()

if(faults)
    list(JOIN faults "\n  " report)
    message(FATAL_ERROR "${LIBRARY} would not load on glibc ${highest_glibc}:\n  ${report}")
endif()
message(STATUS "${LIBRARY}: needs ${needed}; highest version GLIBC_${highest}")
