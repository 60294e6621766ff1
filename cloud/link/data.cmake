# Data-transmission messages, the data-transmission manager and the video
# data thread.
target_sources(velkcloud_objects PRIVATE
    VELKLinkDataMessages.h VELKLinkDataMessages.cpp
    VELKLinkDataTransmissionManager.h VELKLinkDataTransmissionManager.cpp
    VELKLinkVideoDataProvider.h VELKLinkVideoDataProvider.cpp
)
