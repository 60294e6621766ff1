# MPEG-2 transport stream and program stream muxers.
target_sources(kestrow_mediac PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/mpegmux.c
    ${CMAKE_CURRENT_LIST_DIR}/mpegmux.h
    ${CMAKE_CURRENT_LIST_DIR}/tsmux.c
    ${CMAKE_CURRENT_LIST_DIR}/tsmux.h
    ${CMAKE_CURRENT_LIST_DIR}/psmux.c
    ${CMAKE_CURRENT_LIST_DIR}/psmux.h)
