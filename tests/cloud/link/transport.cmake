# The facade and the link clients.
kestrow_add_test(NAME cloud_link_facade_test
    SOURCES VELKCloudTest.cpp i18n/test_i18n.qrc
    LIBS Kestrow::velkcloud_internal Qt5::Qml
    LABELS unit)

# End to end against the cloud simulator (python3).
kestrow_add_test(NAME cloud_link_transport_peer_test
    SOURCES VELKLinkClientPeerTest.cpp
    LIBS Kestrow::velkcloud_internal Kestrow::cloudsim_fixture
    LABELS peer
    TIMEOUT 180)

# The facade end to end; the facade is one per process, hence its own program.
kestrow_add_test(NAME cloud_link_facade_peer_test
    SOURCES VELKCloudPeerTest.cpp
    LIBS Kestrow::velkcloud_internal Kestrow::cloudsim_fixture
    LABELS peer
    TIMEOUT 120)
