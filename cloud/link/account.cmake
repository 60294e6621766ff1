# Account and terminal messages.
target_sources(velkcloud_objects PRIVATE
    VELKLinkAccountMessages.h VELKLinkAccountMessages.cpp
)
