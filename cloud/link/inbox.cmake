# Inbox messages and the parsers of their contents.
target_sources(velkcloud_objects PRIVATE
    VELKLinkInboxMessages.h VELKLinkInboxMessages.cpp
    VELKLinkInboxContents.cpp
)
