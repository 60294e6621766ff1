# Data-transmission messages, manager and video data thread.
kestrow_add_test(NAME cloud_link_data_messages_test
    SOURCES VELKLinkDataMessagesTest.cpp
    LIBS Kestrow::velkcloud_internal
    LABELS unit)
