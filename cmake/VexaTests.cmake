# vexa_add_test(NAME SOURCES a.cpp ... LIBS lib ... [LABELS l ...] [TIMEOUT s] [RESOURCE_LOCK name ...])
# RESOURCE_LOCK keeps tests that share a machine resource (the dpkg database, /etc/init.d) from
# running at the same time under ctest -j.
# One GoogleTest executable per test file group; every test case becomes a CTest test.
# Tests run with the offscreen Qt platform so widgets work without a display.
function(vexa_add_test name)
    cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS;RESOURCE_LOCK" ${ARGN})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE vexa_test_main ${T_LIBS})
    set(properties TIMEOUT ${T_TIMEOUT})
    if(T_LABELS)
        list(JOIN T_LABELS "\\;" labels)
        list(APPEND properties LABELS "${labels}")
    endif()
    if(T_RESOURCE_LOCK)
        list(JOIN T_RESOURCE_LOCK "\\;" locks)
        list(APPEND properties RESOURCE_LOCK "${locks}")
    endif()
    gtest_discover_tests(${name}
        DISCOVERY_TIMEOUT 60
        DISCOVERY_MODE PRE_TEST
        PROPERTIES ${properties})
endfunction()
