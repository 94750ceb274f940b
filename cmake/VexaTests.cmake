# vexa_add_test(NAME SOURCES a.cpp ... LIBS lib ... [LABELS l ...] [TIMEOUT s])
# One GoogleTest executable per test file group; every test case becomes a CTest test.
# Tests run with the offscreen Qt platform so widgets work without a display.
function(vexa_add_test name)
    cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE vexa_test_main ${T_LIBS})
    gtest_discover_tests(${name}
        DISCOVERY_TIMEOUT 60
        DISCOVERY_MODE PRE_TEST
        PROPERTIES
            TIMEOUT ${T_TIMEOUT}
            LABELS "${T_LABELS}")
endfunction()
