# RTP payload packers/depacketisers and the RTP receive stages.
kestrow_add_test(NAME media_c_rtp_payload_test
    SOURCES rtp_packet_test.cpp rtp_h26x_test.cpp rtp_frame_test.cpp rtp_test_util.h
    LIBS Kestrow::mediac
    LABELS unit)

kestrow_add_test(NAME media_c_rtp_stages_test
    SOURCES rtp_stages_test.cpp
    LIBS Kestrow::rtpstages
    LABELS unit)
