# MPEG-TS and MPEG-PS muxers: golden byte tests, and ffprobe/ffmpeg as judges.
kestrow_add_test(NAME media_c_tsmux
                 SOURCES ${CMAKE_CURRENT_LIST_DIR}/tsmux_test.cpp ${CMAKE_CURRENT_LIST_DIR}/mpeg_capture.h
                 LIBS Kestrow::mediac
                 LABELS unit)
kestrow_add_test(NAME media_c_psmux
                 SOURCES ${CMAKE_CURRENT_LIST_DIR}/psmux_test.cpp ${CMAKE_CURRENT_LIST_DIR}/mpeg_capture.h
                 LIBS Kestrow::mediac
                 LABELS unit)
kestrow_add_test(NAME media_c_mpeg_peer
                 SOURCES ${CMAKE_CURRENT_LIST_DIR}/mpeg_peer_test.cpp ${CMAKE_CURRENT_LIST_DIR}/mpeg_capture.h
                 LIBS Kestrow::mediac Qt5::Core
                 LABELS peer
                 TIMEOUT 300)
kestrow_add_fuzz(NAME mpegmux
                 SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_mpegmux.cpp
                 LIBS Kestrow::mediac
                 CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/mpegmux)
