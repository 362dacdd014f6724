# qova_runs_on_old_glibc(TARGET SOURCE): makes the program TARGET run on glibc 2.17 and
# later, as the plug-in does. SOURCE defines a wrapper __wrap_NAME for each reference
# of this system's headers or runtimes that carries a newer symbol version; the
# linker routes every reference to NAME there (-Wl,--wrap=NAME for each wrapper the
# file defines, read from it here, so the list is written once). The old versions of
# the loader and thread calls live in libdl.so.2 and libpthread.so.0 before glibc
# 2.34, so the program names both, as the plug-in does. A build with sanitizers is
# left as it is: its runtimes need this system's libraries anyway.
function(qova_runs_on_old_glibc target source)
    if(QOVA_SANITIZE)
        return()
    endif()
    file(STRINGS ${source} definitions REGEX "^[^/ ].*[ *]__wrap_[A-Za-z0-9_]+\\(")
    set(wrapped)
    foreach(line IN LISTS definitions)
        string(REGEX MATCH "[ *]__wrap_([A-Za-z0-9_]+)\\(" match "${line}")
        list(APPEND wrapped ${CMAKE_MATCH_1})
    endforeach()
    if(NOT wrapped)
        message(FATAL_ERROR "${source} defines no __wrap_ function")
    endif()
    target_sources(${target} PRIVATE ${source})
    foreach(symbol IN LISTS wrapped)
        target_link_options(${target} PRIVATE -Wl,--wrap=${symbol})
    endforeach()
    target_link_options(${target} PRIVATE
        -Wl,--push-state,--no-as-needed -l:libpthread.so.0 -l:libdl.so.2 -Wl,--pop-state)
endfunction()
