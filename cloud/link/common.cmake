# Protocol vocabulary, result descriptions and input checks, device
# identifier, and the library's translation catalogues.
target_sources(velkcloud_objects PRIVATE
    VELKLinkDataStruct.h VELKLinkDataStruct.cpp
    VELKLinkCommonInterface.h VELKLinkCommonInterface.cpp
    VELKLinkDeviceIdentity.h VELKLinkDeviceIdentity.cpp
    VELKLinkPlatform.h VELKLinkPlatform.cpp
)

# Translation catalogues: the hand-maintained .ts files of cloud/i18n are
# compiled to .qm and embedded as ":/i18n/velk_cloud_<locale>.qm". The
# commands live in this folder while the library target lives in cloud/, so
# a custom target carries them and the library depends on it.
# A new user text goes into both .ts files as a <message> of its class's
# context (the zh_CN translation repeats the source unless it differs);
# `lupdate <sources> -ts <file>` finds what is missing.
set(velkcloud_i18n_out ${CMAKE_CURRENT_BINARY_DIR}/i18n)
set(velkcloud_qm_files)
foreach(locale en_US zh_CN)
    set(ts ${CMAKE_CURRENT_LIST_DIR}/../i18n/velk_cloud_${locale}.ts)
    set(qm ${velkcloud_i18n_out}/velk_cloud_${locale}.qm)
    add_custom_command(OUTPUT ${qm}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${velkcloud_i18n_out}
        COMMAND Qt5::lrelease -silent ${ts} -qm ${qm}
        DEPENDS ${ts}
        COMMENT "Compiling velk_cloud_${locale}.ts"
        VERBATIM)
    list(APPEND velkcloud_qm_files ${qm})
endforeach()

set(velkcloud_i18n_qrc ${CMAKE_CURRENT_BINARY_DIR}/velk_cloud_i18n.qrc)
file(CONFIGURE OUTPUT ${velkcloud_i18n_qrc} CONTENT [[
<RCC>
    <qresource prefix="/i18n">
        <file alias="velk_cloud_en_US.qm">i18n/velk_cloud_en_US.qm</file>
        <file alias="velk_cloud_zh_CN.qm">i18n/velk_cloud_zh_CN.qm</file>
    </qresource>
</RCC>
]])
set(velkcloud_i18n_cpp ${CMAKE_CURRENT_BINARY_DIR}/qrc_velk_cloud_i18n.cpp)
add_custom_command(OUTPUT ${velkcloud_i18n_cpp}
    COMMAND Qt5::rcc --name velk_cloud_i18n --output ${velkcloud_i18n_cpp} ${velkcloud_i18n_qrc}
    DEPENDS ${velkcloud_i18n_qrc} ${velkcloud_qm_files}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    VERBATIM)
add_custom_target(velkcloud_i18n DEPENDS ${velkcloud_i18n_cpp})
add_dependencies(velkcloud_objects velkcloud_i18n)
set_source_files_properties(${velkcloud_i18n_cpp} TARGET_DIRECTORY velkcloud_objects
    PROPERTIES GENERATED ON SKIP_AUTOGEN ON)
target_sources(velkcloud_objects PRIVATE ${velkcloud_i18n_cpp})
