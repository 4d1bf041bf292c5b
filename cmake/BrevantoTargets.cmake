# Shared helpers for every library folder: warnings, tests and GUI tests.

# Our own code builds warning-free; warnings are errors.
function(brv_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# A shared library of ours: brv_library(Name SOURCES ... PUBLIC_LIBS ... PRIVATE_LIBS ...)
# Public headers live in Name/include/Name/*.h and are included as <Name/X.h>.
function(brv_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
    add_library(${name} SHARED ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
    set_target_properties(${name} PROPERTIES OUTPUT_NAME ${name})
    brv_warnings(${name})
    # What an installed program needs beside it.
    set_property(GLOBAL APPEND PROPERTY BRV_RUNTIME_LIBRARIES ${name})
endfunction()

# A GoogleTest executable registered with ctest, one ctest entry per test case.
# brv_test(NameTests SOURCES ... LIBS ... [GUI]) ; GUI tests run on Qt's offscreen platform.
# Every test process (and the listing of its cases) runs through cmake/TestHome.sh, in a home and
# XDG folders of its own under the build tree, made fresh for it and removed after it.
function(brv_test name)
    cmake_parse_arguments(ARG "GUI" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    if(ARG_GUI)
        target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock TestSupportGui)
    else()
        target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    endif()
    brv_warnings(${name})
    # gtest_discover_tests runs the executable through this launcher, for listing and for each case.
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR
        "/bin/sh;${PROJECT_SOURCE_DIR}/cmake/TestHome.sh;${PROJECT_BINARY_DIR}/test-homes")
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    set(props TIMEOUT ${ARG_TIMEOUT} FIXTURES_REQUIRED RealHome)
    if(ARG_GUI)
        # The label lets the sanitizer run of the GUI pick these tests alone.
        list(APPEND props ENVIRONMENT "QT_QPA_PLATFORM=offscreen" LABELS gui)
    endif()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES PROPERTIES ${props})
endfunction()

# Around every test run: the home the run starts from is the same afterwards (see RealHomeCheck.sh).
add_test(NAME TestHome.Snapshot
         COMMAND /bin/sh ${PROJECT_SOURCE_DIR}/cmake/RealHomeCheck.sh snapshot ${PROJECT_BINARY_DIR}/test-homes/real-home.list)
add_test(NAME TestHome.RealHomeUntouched
         COMMAND /bin/sh ${PROJECT_SOURCE_DIR}/cmake/RealHomeCheck.sh compare ${PROJECT_BINARY_DIR}/test-homes/real-home.list)
set_tests_properties(TestHome.Snapshot PROPERTIES FIXTURES_SETUP RealHome)
set_tests_properties(TestHome.RealHomeUntouched PROPERTIES FIXTURES_CLEANUP RealHome)
