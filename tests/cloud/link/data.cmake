# Data-transmission messages, manager and video data thread.
kestrow_add_test(NAME cloud_link_data_messages_test
    SOURCES VELKLinkDataMessagesTest.cpp
    LIBS Kestrow::velkcloud_internal
    LABELS unit)

kestrow_add_fuzz(NAME data_replies
    SOURCES fuzz_data_replies.cpp
    LIBS Kestrow::velkcloud_internal
    CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/data_replies)

kestrow_add_test(NAME cloud_link_data_manager_test
    SOURCES VELKLinkDataTransmissionManagerTest.cpp
    LIBS Kestrow::velkcloud_internal Qt5::Test
    LABELS unit)

# End to end against the cloud simulator (python3; node-mavlink through npm
# for one check, skipped without it). The facade is one per process.
kestrow_add_test(NAME cloud_link_data_path_peer_test
    SOURCES VELKLinkDataPathPeerTest.cpp
    LIBS Kestrow::velkcloud_internal Kestrow::cloudsim_fixture Qt5::Test
    LABELS peer
    TIMEOUT 240)
