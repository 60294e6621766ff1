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
# 2. The same command cannot find any header directly in the FORBID folders:
#    one run of its preprocessor over a file that includes every one of them
#    by name lists the dependencies (-M) and names a header it cannot find
#    as written, without a folder (-MG), where a header it finds has its
#    path. (One run for all: a compiler per header took minutes on a busy
#    machine.)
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
# Runs the compile command with more arguments in its folder; its standard
# output goes to output_var; a failure ends the check with `what`.
function(run_compile output_var what)
    execute_process(COMMAND ${compile} ${ARGN}
        WORKING_DIRECTORY ${directory}
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${what}:\n${errors}${output}")
    endif()
    set(${output_var} "${output}" PARENT_SCOPE)
endfunction()

run_compile(output "control: ${SOURCE} does not compile with its own command" -fsyntax-only ${SOURCE})

get_filename_component(layer ${SOURCE} DIRECTORY)
get_filename_component(extension ${SOURCE} LAST_EXT)
file(MAKE_DIRECTORY ${WORK_DIR})
set(failures "")
set(names "")
set(folders "")
set(probe_text "")
foreach(folder IN LISTS FORBID)
    file(GLOB headers LIST_DIRECTORIES false "${folder}/*.h")
    if(NOT headers)
        message(FATAL_ERROR "${folder} holds no header to check")
    endif()
    foreach(header IN LISTS headers)
        get_filename_component(name ${header} NAME)
        list(APPEND names ${name})
        list(APPEND folders ${folder})
        string(APPEND probe_text "#include \"${name}\"\n")
    endforeach()
endforeach()
list(LENGTH names checked)

# The probe lives in WORK_DIR, which holds no header: a quoted include finds
# only what the command's include folders offer.
set(probe ${WORK_DIR}/probe${extension})
file(WRITE ${probe} "${probe_text}")
run_compile(output "the probe of the forbidden headers failed" -M -MG ${probe})
# Make's dependency syntax: continued lines, escaped spaces.
string(REPLACE "\\\n" " " output "${output}")
string(REPLACE "\\ " "?" output "${output}")
string(REGEX MATCHALL "[^ \t\r\n]+" dependencies "${output}")
foreach(name folder IN ZIP_LISTS names folders)
    list(FIND dependencies "${name}" missing)
    if(missing LESS 0)
        string(APPEND failures "  ${name} (${folder}) can be included\n")
    endif()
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
