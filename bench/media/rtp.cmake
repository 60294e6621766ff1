# H.265 RTP packer against libavformat's RTP muxer on the same access units.
kestrow_add_bench(NAME bench_media_rtp
    SOURCES rtp_bench.cpp
    LIBS Kestrow::mediac PkgConfig::FFMPEG)
