# Team messages.
target_sources(velkcloud_objects PRIVATE
    VELKLinkTeamMessages.h VELKLinkTeamMessages.cpp
)
