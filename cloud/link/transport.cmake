# TCP and UDP link clients and their common thread base.
target_sources(velkcloud_objects PRIVATE
    VELKLinkClient.h VELKLinkClient.cpp
    VELKLinkClientTcp.h VELKLinkClientTcp.cpp
    VELKLinkClientUdp.h VELKLinkClientUdp.cpp
)
