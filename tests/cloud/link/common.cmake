kestrow_add_test(NAME cloud_link_datastruct_test
    SOURCES VELKLinkDataStructTest.cpp
    LIBS Kestrow::velkcloud_internal Qt5::Qml
    LABELS unit)

kestrow_add_test(NAME cloud_link_common_test
    SOURCES VELKLinkCommonInterfaceTest.cpp
    LIBS Kestrow::velkcloud_internal
    LABELS unit)

kestrow_add_test(NAME cloud_link_deviceid_test
    SOURCES VELKLinkDeviceIdentityTest.cpp
    LIBS Kestrow::velkcloud_internal
    LABELS unit)
