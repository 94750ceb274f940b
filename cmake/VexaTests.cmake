# vexa_add_test(NAME SOURCES a.cpp ... LIBS lib ... [LABELS label] [TIMEOUT s] [RESOURCE_LOCK name] [XVFB])
# One GoogleTest executable per test file group; every test case becomes a CTest test.
# Tests run with the offscreen Qt platform so widgets work without a display. XVFB runs the program
# (its test listing too) on a private X server through xvfb-run instead, with Qt's X11 platform:
# for tests that must see the wizard as a user's window system shows it.
# RESOURCE_LOCK keeps tests that change the machine (the dpkg database, /etc/init.d, /etc/vx.conf)
# from running at the same time under ctest -j: they all take the lock "machine".
# LABELS and RESOURCE_LOCK take one value each: gtest_discover_tests hands properties on as a flat
# list, so a second value would be read as a property name.

# In a ThreadSanitizer build every test program gets the annotated Qt mutex functions
# (src/tests/support/tsanQtSync.cpp) as an object of its own, so that they take the place of Qt's
# for every call our code makes (an archive member would be linked only for the first caller).
if(VEXA_SANITIZE STREQUAL "thread")
    add_library(vexa_tsan_qt_sync OBJECT ${PROJECT_SOURCE_DIR}/src/tests/support/tsanQtSync.cpp)
    target_link_libraries(vexa_tsan_qt_sync PRIVATE Qt5::Core)
endif()

function(vexa_add_test name)
    cmake_parse_arguments(T "XVFB" "TIMEOUT;LABELS;RESOURCE_LOCK" "SOURCES;LIBS" ${ARGN})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    add_executable(${name} ${T_SOURCES})
    if(VEXA_SANITIZE STREQUAL "thread")
        target_link_libraries(${name} PRIVATE vexa_tsan_qt_sync)
    endif()
    target_link_libraries(${name} PRIVATE vexa_test_main ${T_LIBS})
    if(T_XVFB)
        # Read by gtest_discover_tests below, so it must be set first.
        set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR
            "xvfb-run;--auto-servernum;--server-args=-screen 0 1280x1024x24;env;QT_QPA_PLATFORM=xcb")
    endif()
    set(properties TIMEOUT ${T_TIMEOUT})
    if(T_LABELS)
        list(APPEND properties LABELS ${T_LABELS})
    endif()
    if(T_RESOURCE_LOCK)
        list(APPEND properties RESOURCE_LOCK ${T_RESOURCE_LOCK})
    endif()
    gtest_discover_tests(${name}
        DISCOVERY_TIMEOUT 60
        DISCOVERY_MODE PRE_TEST
        PROPERTIES ${properties})
endfunction()
