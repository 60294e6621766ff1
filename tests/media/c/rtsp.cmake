# RTSP message machine, HTTP-style parser and RTP session of the C media modules.
kestrow_add_test(NAME media_c_httpmsg SOURCES ${CMAKE_CURRENT_LIST_DIR}/httpmsg_test.cpp
                 LIBS Kestrow::mediac LABELS unit)
kestrow_add_test(NAME media_c_rtspsrv SOURCES ${CMAKE_CURRENT_LIST_DIR}/rtspsrv_test.cpp
                 LIBS Kestrow::mediac LABELS unit)
kestrow_add_fuzz(NAME media_c_httpmsg SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_httpmsg.cpp
                 LIBS Kestrow::mediac CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/httpmsg)
kestrow_add_fuzz(NAME media_c_rtspsrv SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_rtspsrv.cpp
                 LIBS Kestrow::mediac CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/rtspsrv)
kestrow_add_test(NAME media_c_rtpsess SOURCES ${CMAKE_CURRENT_LIST_DIR}/rtpsess_test.cpp
                 LIBS Kestrow::mediac LABELS unit)
