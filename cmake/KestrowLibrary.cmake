# One target per source folder. A folder of the tree is a layer of the
# program, and its CMakeLists.txt makes exactly one library target for it:
#
#   kestrow_add_library(NAME streams              # target kestrow_streams, alias Kestrow::streams
#       [STATIC | OBJECT | SHARED]                # default STATIC
#       SOURCES StreamBus.h StreamBus.cpp ...     # every file, listed by name
#       PUBLIC Kestrow::koav Qt5::Core            # what the folder's headers need
#       PRIVATE Kestrow::mediac)                  # what only its sources need
#
# What it does, so that every folder reads the same:
#   - the PUBLIC include folder is the folder itself and nothing else: users
#     include the headers by bare name ("StreamBus.h"); a folder's header
#     cannot reach into another folder unless that folder's target is among
#     its dependencies;
#   - PUBLIC / PRIVATE name the real dependencies and nothing more: a layer
#     links the layers below it, never one above;
#   - the project's warnings apply to its sources (privately).
#
# Rules that go with it (the build holds the layers apart):
#   - no include_directories, add_definitions, link_libraries or file(GLOB);
#   - no if(EXISTS ...) and no loop over folders or fragments that may be
#     missing: a renamed or missing file must stop the configure step;
#   - a test links the folder's target and never compiles its sources again;
#   - a folder that must not see another gets a kestrow_add_layer_check test
#     (cmake/KestrowTest.cmake).
# Start a new folder's CMakeLists.txt with a comment that says what the layer
# is and which layers it may depend on.

function(kestrow_add_library)
    cmake_parse_arguments(L "STATIC;OBJECT;SHARED" "NAME" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
    if(NOT L_NAME OR NOT L_SOURCES)
        message(FATAL_ERROR "kestrow_add_library: NAME and SOURCES are required")
    endif()
    if(L_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "kestrow_add_library(${L_NAME}): unknown arguments ${L_UNPARSED_ARGUMENTS}")
    endif()
    set(type STATIC)
    if(L_OBJECT)
        set(type OBJECT)
    elseif(L_SHARED)
        set(type SHARED)
    endif()
    set(target kestrow_${L_NAME})
    add_library(${target} ${type} ${L_SOURCES})
    add_library(Kestrow::${L_NAME} ALIAS ${target})
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${L_PUBLIC} PRIVATE ${L_PRIVATE} Kestrow::warnings)
endfunction()

# Translation catalogues, embedded in a target:
#
#   kestrow_add_translations(TARGET kestrow_cloud
#       CATALOGUE velk_cloud_                          # ":/i18n/<CATALOGUE><locale>.qm"
#       DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/i18n     # files <CATALOGUE><locale>.ts
#       RESOURCE velk_cloud_i18n)                      # Q_INIT_RESOURCE name
#
# or, for a catalogue made of several layers' texts,
#
#   kestrow_add_translations(TARGET kestrow_app
#       CATALOGUE kestrow_source_                      # ":/i18n/<CATALOGUE><locale>.qm"
#       SETS ${CMAKE_CURRENT_SOURCE_DIR}/i18n/kestrow_source_   # files <set><locale>.ts
#            ${PROJECT_SOURCE_DIR}/qml/i18n/kestrow_qml_
#       RESOURCE kestrow_i18n)                         # Q_INIT_RESOURCE name
#
# Each layer with texts keeps its own hand-maintained pair of .ts files (en_US,
# zh_CN) beside its sources; lrelease compiles the sets of one locale into the
# one catalogue of that locale, embedded as ":/i18n/<CATALOGUE><locale>.qm".
# The source texts are mostly Simplified Chinese: zh_CN repeats them (or
# turns an English source into Chinese), en_US translates them. A new user
# text goes into both files of its layer as a <message> of its class's (or
# document's) context; `lupdate <folder> -ts <file>` finds what is missing,
# and the catalogue tests fail on a text that has no finished translation.
function(kestrow_add_translations)
    cmake_parse_arguments(T "" "TARGET;CATALOGUE;DIRECTORY;RESOURCE" "SETS" ${ARGN})
    if(T_DIRECTORY)
        list(APPEND T_SETS ${T_DIRECTORY}/${T_CATALOGUE})
    endif()
    if(NOT T_TARGET OR NOT T_CATALOGUE OR NOT T_SETS OR NOT T_RESOURCE)
        message(FATAL_ERROR "kestrow_add_translations: TARGET, CATALOGUE, DIRECTORY or SETS, and RESOURCE are required")
    endif()
    set(out ${CMAKE_CURRENT_BINARY_DIR}/i18n)
    set(qm_files)
    set(entries)
    foreach(locale en_US zh_CN)
        set(name ${T_CATALOGUE}${locale})
        set(ts_files)
        foreach(set ${T_SETS})
            list(APPEND ts_files ${set}${locale}.ts)
        endforeach()
        set(qm ${out}/${name}.qm)
        add_custom_command(OUTPUT ${qm}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${out}
            COMMAND Qt5::lrelease -silent ${ts_files} -qm ${qm}
            DEPENDS ${ts_files}
            COMMENT "Compiling ${name}.qm"
            VERBATIM)
        list(APPEND qm_files ${qm})
        string(APPEND entries "        <file alias=\"${name}.qm\">i18n/${name}.qm</file>\n")
    endforeach()
    set(qrc ${CMAKE_CURRENT_BINARY_DIR}/${T_RESOURCE}.qrc)
    file(CONFIGURE OUTPUT ${qrc} CONTENT "<RCC>\n    <qresource prefix=\"/i18n\">\n${entries}    </qresource>\n</RCC>\n")
    set(cpp ${CMAKE_CURRENT_BINARY_DIR}/qrc_${T_RESOURCE}.cpp)
    add_custom_command(OUTPUT ${cpp}
        COMMAND Qt5::rcc --name ${T_RESOURCE} --output ${cpp} ${qrc}
        DEPENDS ${qrc} ${qm_files}
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
        VERBATIM)
    set_source_files_properties(${cpp} PROPERTIES GENERATED ON SKIP_AUTOGEN ON)
    target_sources(${T_TARGET} PRIVATE ${cpp})
endfunction()
