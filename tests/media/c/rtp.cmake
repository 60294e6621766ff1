# RTP payload packers/depacketisers and the RTP receive stages.
kestrow_add_test(NAME media_c_rtp_payload_test
    SOURCES rtp_packet_test.cpp rtp_h26x_test.cpp rtp_frame_test.cpp rtp_test_util.h
    LIBS Kestrow::mediac
    LABELS unit)

kestrow_add_test(NAME media_c_rtp_stages_test
    SOURCES rtp_stages_test.cpp
    LIBS Kestrow::rtpstages
    LABELS unit)

kestrow_add_fuzz(NAME rtppkt
    SOURCES fuzz_rtppkt.cpp
    LIBS Kestrow::mediac
    CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/rtppkt)

# One target per depacketiser: name, payload type, encoding name.
set(rtp_fuzz_unpackers
    "h264|97|H264" "h265|98|H265" "plain|0|" "ts|33|" "ps|99|MP2P" "mp4v|96|MP4V-ES"
    "latm|100|MP4A-LATM" "aac|102|mpeg4-generic" "mpeg|14|" "vp8|103|VP8" "vp9|104|VP9" "av1|105|AV1")
foreach(entry ${rtp_fuzz_unpackers})
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 fname)
    list(GET parts 1 fpt)
    list(LENGTH parts nparts)
    set(fenc "")
    if(nparts GREATER 2)
        list(GET parts 2 fenc)
    endif()
    kestrow_add_fuzz(NAME rtp_unpack_${fname}
        SOURCES fuzz_rtp_unpacker.cpp
        LIBS Kestrow::mediac
        CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/rtp_unpack_${fname})
    target_compile_definitions(fuzz_rtp_unpack_${fname} PRIVATE
        RTP_FUZZ_PT=${fpt} RTP_FUZZ_ENCODING="${fenc}")
endforeach()

kestrow_add_test(NAME media_c_rtp_peer_test
    SOURCES rtp_peer_test.cpp
    LIBS Kestrow::mediac PkgConfig::FFMPEG
    LABELS peer
    TIMEOUT 240)
