# Shows that a folder's sources cannot include the headers of the folders it
# must not depend on. Run in script mode by the tests that
# kestrow_add_layer_check (cmake/KestrowTest.cmake) registers:
#
#   cmake -DCOMPILE_COMMANDS=<build>/compile_commands.json
#         -DSOURCE=<a source file of the folder>
#         -DFORBID=<folder>|<folder>...
#         -DWORK_DIR=<scratch folder> -P check-layer.cmake
#
# 1. The compile command of SOURCE, as the build runs it (its target's include
#    folders, definitions and flags), compiles SOURCE itself: the control.
# 2. The same command compiling a file that holds only `#include "<header>"`
#    fails for every header directly in each FORBID folder, and fails because
#    that header is not found (GCC's and Clang's wording).
# 3. No source of the folder reaches around its include folders with a quoted
#    include of a path that climbs ("../") or starts at the root.

foreach(var COMPILE_COMMANDS SOURCE FORBID WORK_DIR)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "check-layer.cmake: ${var} is not set")
    endif()
endforeach()

string(REPLACE "|" ";" FORBID "${FORBID}")

file(READ "${COMPILE_COMMANDS}" database)
string(JSON count LENGTH "${database}")
math(EXPR last "${count} - 1")
set(command "")
foreach(i RANGE ${last})
    string(JSON file GET "${database}" ${i} file)
    if(file STREQUAL SOURCE)
        string(JSON command GET "${database}" ${i} command)
        string(JSON directory GET "${database}" ${i} directory)
        break()
    endif()
endforeach()
if(command STREQUAL "")
    message(FATAL_ERROR "${SOURCE} is not in ${COMPILE_COMMANDS}")
endif()

# The command without its output, dependency file and input.
separate_arguments(arguments UNIX_COMMAND "${command}")
set(compile "")
set(skip_next FALSE)
foreach(argument IN LISTS arguments)
    if(skip_next)
        set(skip_next FALSE)
    elseif(argument MATCHES "^-(o|MT|MF|MQ)$")
        set(skip_next TRUE)
    elseif(NOT argument MATCHES "^-(c|MD|MMD)$" AND NOT argument STREQUAL SOURCE)
        list(APPEND compile "${argument}")
    endif()
endforeach()
list(APPEND compile -fsyntax-only)

execute_process(COMMAND ${compile} ${SOURCE}
    WORKING_DIRECTORY ${directory}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "control: ${SOURCE} does not compile with its own command:\n${output}")
endif()

get_filename_component(layer ${SOURCE} DIRECTORY)
get_filename_component(extension ${SOURCE} LAST_EXT)
file(MAKE_DIRECTORY ${WORK_DIR})
set(failures "")
set(checked 0)
foreach(folder IN LISTS FORBID)
    file(GLOB headers LIST_DIRECTORIES false "${folder}/*.h")
    if(NOT headers)
        message(FATAL_ERROR "${folder} holds no header to check")
    endif()
    foreach(header IN LISTS headers)
        get_filename_component(name ${header} NAME)
        set(probe ${WORK_DIR}/probe_${name}${extension})
        file(WRITE ${probe} "#include \"${name}\"\n")
        execute_process(COMMAND ${compile} ${probe}
            WORKING_DIRECTORY ${directory}
            RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
        string(REPLACE "." "\\." pattern "${name}")
        if(result EQUAL 0)
            string(APPEND failures "  ${name} (${folder}) can be included\n")
        elseif(NOT output MATCHES "error: '?${pattern}'?(: No such file| file not found)")
            string(APPEND failures "  ${name}: the probe failed for another reason:\n${output}\n")
        endif()
        math(EXPR checked "${checked} + 1")
    endforeach()
endforeach()

file(GLOB own LIST_DIRECTORIES false "${layer}/*.h" "${layer}/*.c" "${layer}/*.cpp")
foreach(file IN LISTS own)
    file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"(\\.\\./|/)")
    foreach(line IN LISTS includes)
        string(APPEND failures "  ${file}: ${line}\n")
    endforeach()
endforeach()

if(failures)
    message(FATAL_ERROR "The sources of ${layer} reach a layer they must not:\n${failures}")
endif()
string(REPLACE ";" ", " folders "${FORBID}")
message(STATUS "${layer}: ${checked} headers of ${folders} out of reach")
