# RTP payload packers and depacketisers, RTP header reader/writer.
target_sources(kestrow_mediac PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/rtp-payload.h
    ${CMAKE_CURRENT_LIST_DIR}/rtp-payload-internal.h
    ${CMAKE_CURRENT_LIST_DIR}/rtp-packet.c
    ${CMAKE_CURRENT_LIST_DIR}/rtp-payload.c
    ${CMAKE_CURRENT_LIST_DIR}/rtp-h26x.c
    ${CMAKE_CURRENT_LIST_DIR}/rtp-pack-frame.c
    ${CMAKE_CURRENT_LIST_DIR}/rtp-unpack-frame.c)
