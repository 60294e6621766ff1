# RTSP server message machine, its HTTP-style message parser and the RTP
# session bookkeeping (which reads packets with the RTP header reader).
target_sources(kestrow_mediac PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/httpmsg.c
    ${CMAKE_CURRENT_LIST_DIR}/httpmsg.h
    ${CMAKE_CURRENT_LIST_DIR}/rtsphdr.c
    ${CMAKE_CURRENT_LIST_DIR}/rtspsrv.c
    ${CMAKE_CURRENT_LIST_DIR}/rtspsrv.h
    ${CMAKE_CURRENT_LIST_DIR}/rtpsess.c
    ${CMAKE_CURRENT_LIST_DIR}/rtpsess.h)
