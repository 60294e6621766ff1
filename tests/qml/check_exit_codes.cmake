# The Qt Quick test runner's exit code as ctest reads it, on test files made
# for it (exit_codes/): 1 when a case failed, whatever else happened (also
# for exactly 77 failures, which Qt Quick Test's own count of failures would
# turn into the code ctest shows as Skipped); 77 when cases skipped and none
# failed; 0 otherwise. Run in script mode by the test qml_runner_exit_codes:
#
#   cmake -DRUNNER=<kestrow_qml_tests> -DFIXTURES=<folder>
#         -DCASES=<file>:<code>|<file>:<code>... -P check_exit_codes.cmake
#
# The runner's environment is the test's. Every case runs, then each wrong
# code is named with what the runner wrote.

foreach(var RUNNER FIXTURES CASES)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "check_exit_codes.cmake: ${var} is not set")
    endif()
endforeach()

string(REPLACE "|" ";" CASES "${CASES}")
set(wrong "")
foreach(case IN LISTS CASES)
    string(REPLACE ":" ";" parts "${case}")
    list(GET parts 0 file)
    list(GET parts 1 expected)
    execute_process(
        COMMAND "${RUNNER}" -widgets -input "${FIXTURES}/${file}"
        RESULT_VARIABLE code
        OUTPUT_VARIABLE out
        ERROR_VARIABLE out
        TIMEOUT 120)
    # Without any display the runner skips every file alike (see
    # QmlTestMain.cpp): nothing here can be judged.
    if(out MATCHES "SKIP: no display")
        message("SKIP: no display for the runner; the exit codes were not checked")
        return()
    endif()
    message("${file}: exit code ${code}, expected ${expected}")
    if(NOT code STREQUAL expected)
        string(APPEND wrong "${file}: the runner ended with ${code}, not ${expected}; it wrote:\n${out}\n")
    endif()
endforeach()
if(wrong)
    message(FATAL_ERROR "${wrong}")
endif()
