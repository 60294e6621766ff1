# Test registration. Every test goes through kestrow_add_test, every fuzz
# target through kestrow_add_fuzz; both link the libraries under test and
# never compile their sources again.
#
#   kestrow_add_test(NAME cloud_link_frame
#                    SOURCES frame_test.cpp
#                    LIBS Kestrow::velkcloud_internal
#                    LABELS unit            # unit | peer | gui
#                    [OWN_MAIN]             # the sources bring main (GoogleTest linked)
#                    [TIMEOUT seconds] [ENV VAR=value ...]
#                    [SHARDS n])            # see below
#
#   kestrow_add_test_run(NAME app_application_guard
#                        TARGET app_application_test   # a test made by kestrow_add_test
#                        ARGS --gtest_filter=Shutdown.Guard*
#                        LABELS gui [TIMEOUT seconds] [ENV ...])
#
# runs a test program once more as a test of its own, for scenarios that
# need a process each (a program that ends its event loop, say).
#
# Tests labelled `peer` need an outside program (ffprobe, nginx, tshark,
# node ...); `gui` tests need a display (the test command runs them under
# Xvfb). Every test process gets a fresh HOME (see tests/support/test_main.cpp).
#
# A program whose cases skipped (GTEST_SKIP: a capability the machine lacks)
# ends with 77 when none failed, and ctest shows it as Skipped: see
# tests/support/test_outcome.h, which an OWN_MAIN program calls as well. A
# failure always shows as Failed.
#
# SHARDS n registers the program as n tests, <name>_1ofn ... <name>_nofn,
# each running every n-th case (GoogleTest's sharding): for long peer tests,
# so that their parts run side by side and each stays well within its time
# limit on a busy machine.

# Test code is compiled for a quick build rather than for speed: the code
# under test comes from the layers' libraries, built as configured, and the
# tests' own sources (GoogleTest's expanded macros above all) take half the
# time to compile at -O1 with line tables only (-g1: backtraces keep their
# file and line), which is most of a clean build. KESTROW_TEST_CODE_FLAGS
# sets other flags (empty: the build type's own, e.g. to step through a test
# with its locals in a debugger).
set(KESTROW_TEST_CODE_FLAGS "-O1;-g1" CACHE STRING
    "Compile options of the tests' own sources in optimised builds (empty: the build type's)")
add_library(kestrow_test_code INTERFACE)
add_library(Kestrow::test_code ALIAS kestrow_test_code)
if(KESTROW_TEST_CODE_FLAGS)
    target_compile_options(kestrow_test_code INTERFACE
        "$<$<CONFIG:RelWithDebInfo,Release>:${KESTROW_TEST_CODE_FLAGS}>")
endif()

# AUTOMOC (on for every target, cmake/KestrowDependencies.cmake) costs a
# target an autogen step and one more compile even when it has nothing to
# moc, which most tests, fuzz targets and benchmarks do not. They keep it
# only when one of their sources, or the header of the same name beside a
# source (which AUTOMOC reads as well), declares a Qt meta-object or
# includes a file moc makes. A class it would have had to moc and now does
# not fails the link, never silently.
function(kestrow_moc_only_when_needed target)
    set(needed OFF)
    foreach(source IN LISTS ARGN)
        get_filename_component(path "${source}" ABSOLUTE)
        get_filename_component(dir "${path}" DIRECTORY)
        get_filename_component(stem "${path}" NAME_WE)
        foreach(candidate "${path}" "${dir}/${stem}.h" "${dir}/${stem}.hpp")
            if(EXISTS "${candidate}" AND NOT IS_DIRECTORY "${candidate}")
                file(STRINGS "${candidate}" hits
                     REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE|Q_PLUGIN_METADATA|#include[ \t]*[\"<][^\">]*(\\.moc|moc_[^\">]*)[\">]")
                if(hits)
                    set(needed ON)
                    break()
                endif()
            endif()
        endforeach()
        if(needed)
            break()
        endif()
    endforeach()
    set_target_properties(${target} PROPERTIES AUTOMOC ${needed})
endfunction()

# A test's time limit in seconds, for the build at hand: the sanitizers slow
# a program two to four times, most of all the GUI tests on a small machine.
function(kestrow_test_timeout var seconds)
    if(KESTROW_SANITIZE)
        math(EXPR seconds "${seconds} * 3")
    endif()
    set(${var} ${seconds} PARENT_SCOPE)
endfunction()

# Registers test NAME, which runs COMMAND (a target, then its arguments)
# under the launcher (tests/support/test_run.cpp) with a time limit of
# SECONDS: the launcher stretches it by how much longer the test's processes
# waited for a CPU than they ran, so a busy machine gives a test the time it
# let the test run; ctest's own limit, as long as the most the launcher
# stretches a limit (CpuStretch::Most), is the last guard.
function(kestrow_register_test name seconds target)
    add_test(NAME ${name}
             COMMAND $<TARGET_FILE:kestrow_test_run> ${seconds} $<TARGET_FILE:${target}> ${ARGN})
    math(EXPR guard "${seconds} * 25 + 60")
    set_tests_properties(${name} PROPERTIES TIMEOUT ${guard} SKIP_RETURN_CODE 77)
endfunction()

function(kestrow_add_test)
    cmake_parse_arguments(T "OWN_MAIN" "NAME;TIMEOUT;SHARDS" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
    if(NOT T_LABELS)
        set(T_LABELS unit)
    endif()
    add_executable(${T_NAME} ${T_SOURCES})
    kestrow_moc_only_when_needed(${T_NAME} ${T_SOURCES})
    set(main Kestrow::test_main)
    if(T_OWN_MAIN)
        set(main GTest::gtest Qt5::Test)
        target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
    elseif("gui" IN_LIST T_LABELS)
        set(main Kestrow::test_main_gui)
    endif()
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} ${main} Kestrow::warnings Kestrow::test_code)
    target_compile_definitions(${T_NAME} PRIVATE
        KESTROW_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        KESTROW_BINARY_DIR="${PROJECT_BINARY_DIR}")
    set(env ${T_ENV})
    if(NOT "gui" IN_LIST T_LABELS)
        list(APPEND env QT_QPA_PLATFORM=offscreen)
    endif()
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    kestrow_test_timeout(T_TIMEOUT ${T_TIMEOUT})
    if(NOT T_SHARDS OR T_SHARDS EQUAL 1)
        kestrow_register_test(${T_NAME} ${T_TIMEOUT} ${T_NAME})
        set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" ENVIRONMENT "${env}")
        return()
    endif()
    foreach(shard RANGE 1 ${T_SHARDS})
        math(EXPR index "${shard} - 1")
        set(test ${T_NAME}_${shard}of${T_SHARDS})
        kestrow_register_test(${test} ${T_TIMEOUT} ${T_NAME})
        set_tests_properties(${test} PROPERTIES
            LABELS "${T_LABELS}"
            ENVIRONMENT "${env};GTEST_TOTAL_SHARDS=${T_SHARDS};GTEST_SHARD_INDEX=${index}")
    endforeach()
endfunction()

function(kestrow_add_test_run)
    cmake_parse_arguments(R "" "NAME;TARGET;TIMEOUT" "ARGS;LABELS;ENV" ${ARGN})
    if(NOT R_NAME OR NOT R_TARGET)
        message(FATAL_ERROR "kestrow_add_test_run: NAME and TARGET are required")
    endif()
    if(NOT R_LABELS)
        set(R_LABELS unit)
    endif()
    if(NOT R_TIMEOUT)
        set(R_TIMEOUT 300)
    endif()
    kestrow_test_timeout(R_TIMEOUT ${R_TIMEOUT})
    set(env ${R_ENV})
    if(NOT "gui" IN_LIST R_LABELS)
        list(APPEND env QT_QPA_PLATFORM=offscreen)
    endif()
    kestrow_register_test(${R_NAME} ${R_TIMEOUT} ${R_TARGET} ${R_ARGS})
    set_tests_properties(${R_NAME} PROPERTIES LABELS "${R_LABELS}" ENVIRONMENT "${env}")
endfunction()

#   kestrow_add_fuzz(NAME frame SOURCES fuzz_frame.cpp LIBS ... CORPUS dir)
#
# The source defines LLVMFuzzerTestOneInput. With KESTROW_FUZZ it becomes a
# libFuzzer binary (fuzz_<name>); in the normal build it is linked with a
# replay driver and the seed corpus runs as the test fuzz_<name>_corpus.
function(kestrow_add_fuzz)
    cmake_parse_arguments(F "" "NAME;CORPUS" "SOURCES;LIBS" ${ARGN})
    set(target fuzz_${F_NAME})
    add_executable(${target} ${F_SOURCES})
    kestrow_moc_only_when_needed(${target} ${F_SOURCES})
    target_link_libraries(${target} PRIVATE ${F_LIBS} Kestrow::warnings)
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
    if(NOT KESTROW_FUZZ)
        target_link_libraries(${target} PRIVATE Kestrow::test_code)
    endif()
    kestrow_test_timeout(timeout 300)
    if(KESTROW_FUZZ)
        target_link_options(${target} PRIVATE -fsanitize=fuzzer)
        # libFuzzer replays a directory and exits when given -runs=0.
        kestrow_register_test(${target}_corpus ${timeout} ${target} -runs=0 ${F_CORPUS})
    else()
        target_link_libraries(${target} PRIVATE Kestrow::fuzz_replay)
        kestrow_register_test(${target}_corpus ${timeout} ${target} ${F_CORPUS})
    endif()
    set_tests_properties(${target}_corpus PROPERTIES LABELS fuzz ENVIRONMENT QT_QPA_PLATFORM=offscreen)
endfunction()

#   kestrow_add_layer_check(NAME cloud_link_layer
#                           SOURCE ${PROJECT_SOURCE_DIR}/cloud/link/VELKLinkMessageBase.cpp
#                           FORBID ${PROJECT_SOURCE_DIR}/cloud/model ${PROJECT_SOURCE_DIR}/cloud)
#
# A unit test that shows that the folder of SOURCE cannot include the headers
# of the FORBID folders: SOURCE's own compile command (its target's include
# folders and flags, from compile_commands.json) compiles SOURCE, and its
# preprocessor finds no header directly in a FORBID folder. It also refuses
# quoted includes in the folder that climb out of it ("../").
# Give every layer that has a layer above it such a test (see
# cmake/KestrowLibrary.cmake and cmake/check-layer.cmake).
function(kestrow_add_layer_check)
    cmake_parse_arguments(C "" "NAME;SOURCE" "FORBID" ${ARGN})
    if(NOT C_NAME OR NOT C_SOURCE OR NOT C_FORBID)
        message(FATAL_ERROR "kestrow_add_layer_check: NAME, SOURCE and FORBID are required")
    endif()
    if(NOT EXISTS ${C_SOURCE})
        message(FATAL_ERROR "kestrow_add_layer_check(${C_NAME}): no such source ${C_SOURCE}")
    endif()
    # The folders travel as one argument, "|"-separated.
    string(REPLACE ";" "|" forbid "${C_FORBID}")
    add_test(NAME ${C_NAME}
        COMMAND ${CMAKE_COMMAND}
            -DCOMPILE_COMMANDS=${PROJECT_BINARY_DIR}/compile_commands.json
            -DSOURCE=${C_SOURCE}
            -DFORBID=${forbid}
            -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/${C_NAME}
            -P ${PROJECT_SOURCE_DIR}/cmake/check-layer.cmake)
    set_tests_properties(${C_NAME} PROPERTIES LABELS unit TIMEOUT 300)
endfunction()
