# Inbox messages and contents.
kestrow_add_test(NAME cloud_link_inbox_messages_test
    SOURCES VELKLinkInboxMessagesTest.cpp VELKLinkInboxContentsTest.cpp
    LIBS Kestrow::velkcloud_internal
    LABELS unit)

kestrow_add_fuzz(NAME inbox_replies
    SOURCES fuzz_inbox_replies.cpp
    LIBS Kestrow::velkcloud_internal
    CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/inbox_replies)
