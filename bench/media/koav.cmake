# The media layer's H.265 -> H.264 transcoder against the ffmpeg command line
# doing the same transcode of the same input, in the same run.
kestrow_add_bench(NAME bench_media_koav
                  SOURCES ${CMAKE_CURRENT_LIST_DIR}/koav_bench.cpp
                  LIBS Kestrow::koav Qt5::Core)
