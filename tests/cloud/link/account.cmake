kestrow_add_test(NAME cloud_link_account_messages_test
    SOURCES VELKLinkAccountMessagesTest.cpp
    LIBS Kestrow::velkcloud_internal
    LABELS unit)

kestrow_add_fuzz(NAME account_replies
    SOURCES fuzz_account_replies.cpp
    LIBS Kestrow::velkcloud_internal
    CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/account_replies)
