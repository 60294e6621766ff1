# MPEG-TS and MPEG-PS muxers against libavformat's muxers on the same H.265 units.
kestrow_add_bench(NAME bench_media_mpeg
                  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mpeg_bench.cpp
                  LIBS Kestrow::mediac PkgConfig::FFMPEG)
