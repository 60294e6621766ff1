# H.265 RTP decoding and frame reassembly on a 1080p 8 Mbit/s stream.
kestrow_add_bench(NAME bench_media_reassembly
                  SOURCES ${CMAKE_CURRENT_LIST_DIR}/reassembly_bench.cpp
                  LIBS Kestrow::rtpframe)
