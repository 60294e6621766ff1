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

# Peer test: libcurl's RTSP client against a loopback server on the machine,
# the exchange read by tshark.
add_executable(rtsp_curl_client ${CMAKE_CURRENT_LIST_DIR}/rtsp_curl_client.c)
target_link_libraries(rtsp_curl_client PRIVATE CURL::libcurl Kestrow::warnings)
kestrow_add_test(NAME media_c_rtsp_peer SOURCES ${CMAKE_CURRENT_LIST_DIR}/rtsp_peer_test.cpp
                     LIBS Kestrow::mediac Qt5::Network LABELS peer TIMEOUT 120)
target_compile_definitions(media_c_rtsp_peer PRIVATE RTSP_CURL_CLIENT="$<TARGET_FILE:rtsp_curl_client>")
add_dependencies(media_c_rtsp_peer rtsp_curl_client)
