# RTP payload packers and depacketisers, RTP header reader/writer.
target_sources(kestrow_mediac PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/rtp-payload.h
    ${CMAKE_CURRENT_LIST_DIR}/rtp-payload-internal.h
    ${CMAKE_CURRENT_LIST_DIR}/rtp-packet.c
    ${CMAKE_CURRENT_LIST_DIR}/rtp-payload.c
    ${CMAKE_CURRENT_LIST_DIR}/rtp-h26x.c
    ${CMAKE_CURRENT_LIST_DIR}/rtp-pack-frame.c
    ${CMAKE_CURRENT_LIST_DIR}/rtp-unpack-frame.c)

# Qt stages over the depacketisers: RTP -> Annex-B units -> H.265 frames.
add_library(kestrow_rtpstages STATIC
    ${CMAKE_CURRENT_LIST_DIR}/MediaCodecDecoder.h
    ${CMAKE_CURRENT_LIST_DIR}/RTPCodecDecoder.h
    ${CMAKE_CURRENT_LIST_DIR}/RTPCodecDecoder.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MediaFramer.h
    ${CMAKE_CURRENT_LIST_DIR}/MediaRTPH265Framer.h
    ${CMAKE_CURRENT_LIST_DIR}/MediaRTPH265Framer.cpp)
add_library(Kestrow::rtpstages ALIAS kestrow_rtpstages)
target_include_directories(kestrow_rtpstages PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kestrow_rtpstages PUBLIC Qt5::Core Kestrow::mediac PRIVATE Kestrow::warnings)
