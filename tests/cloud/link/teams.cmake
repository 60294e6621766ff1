kestrow_add_test(NAME cloud_link_team_messages_test
    SOURCES VELKLinkTeamMessagesTest.cpp
    LIBS Kestrow::velkcloud_internal
    LABELS unit)

kestrow_add_fuzz(NAME team_replies
    SOURCES fuzz_team_replies.cpp
    LIBS Kestrow::velkcloud_internal
    CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/team_replies)
