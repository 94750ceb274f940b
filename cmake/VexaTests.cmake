# vexa_add_test(NAME SOURCES a.cpp ... LIBS lib ... [LABELS label] [TIMEOUT s] [RESOURCE_LOCK name] [XVFB] [HOST])
# One GoogleTest executable per test file group; every test case becomes a CTest test.
# Tests run with the offscreen Qt platform so widgets work without a display. XVFB runs the program
# (its test listing too) on a private X server through xvfb-run instead, with Qt's X11 platform:
# for tests that must see the wizard as a user's window system shows it.
# HOST runs every test case (and the test listing) in a throwaway host of its own
# (tools/testHost/vexa-test-host): for tests that change the machine (the dpkg database, /etc/init.d,
# /etc/vx.conf, accounts, services). The host starts as a copy of this machine without the sample
# farm (tools/testHost/fresh-machine.sh), so such tests run in parallel, never see what the machine
# has installed, and leave the machine as it was whatever they do. Without root the program runs on
# the machine as it is; its tests then skip for want of root.
# LABELS and RESOURCE_LOCK take one value each: gtest_discover_tests hands properties on as a flat
# list, so a second value would be read as a property name.

# In a ThreadSanitizer build every test program gets the annotated Qt mutex functions
# (src/tests/support/tsanQtSync.cpp) as an object of its own, so that they take the place of Qt's
# for every call our code makes (an archive member would be linked only for the first caller).
if(VEXA_SANITIZE STREQUAL "thread")
    add_library(vexa_tsan_qt_sync OBJECT ${PROJECT_SOURCE_DIR}/src/tests/support/tsanQtSync.cpp)
    target_link_libraries(vexa_tsan_qt_sync PRIVATE Qt::Core)
endif()

# The command that runs a program in a fresh test host; the ansible tests use it too.
set(VEXA_TEST_HOST_RUN /usr/bin/python3 ${PROJECT_SOURCE_DIR}/tools/testHost/vexa-test-host run
    --direct-unless-root --setup ${PROJECT_SOURCE_DIR}/tools/testHost/fresh-machine.sh --)

function(vexa_add_test name)
    cmake_parse_arguments(T "XVFB;HOST" "TIMEOUT;LABELS;RESOURCE_LOCK" "SOURCES;LIBS" ${ARGN})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    add_executable(${name} ${T_SOURCES})
    if(VEXA_SANITIZE STREQUAL "thread")
        target_link_libraries(${name} PRIVATE vexa_tsan_qt_sync)
    endif()
    target_link_libraries(${name} PRIVATE vexa_test_main ${T_LIBS})
    # The emulator (read by gtest_discover_tests below, so it must be set first) wraps every run of
    # the program: the host around it, then the private X server.
    set(emulator)
    if(T_HOST)
        list(APPEND emulator ${VEXA_TEST_HOST_RUN})
    endif()
    if(T_XVFB)
        list(APPEND emulator xvfb-run --auto-servernum "--server-args=-screen 0 1280x1024x24" env QT_QPA_PLATFORM=xcb)
    endif()
    if(emulator)
        set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${emulator}")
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
