# Every outside dependency is found here, once. A missing one stops the
# configure step and names the Debian package that brings it
# (scripts/install-deps installs them all).

macro(kestrow_require found package)
    if(NOT ${found})
        message(FATAL_ERROR "Missing dependency: install the Debian package '${package}' (or run scripts/install-deps)")
    endif()
endmacro()

find_package(Qt5 5.15 QUIET COMPONENTS Core Network Gui Widgets Qml Quick Multimedia Sql LinguistTools Test DBus)
kestrow_require(Qt5_FOUND "qtbase5-dev qtdeclarative5-dev qtmultimedia5-dev qttools5-dev")
set(CMAKE_AUTOMOC ON)
set(CMAKE_AUTORCC ON)

find_package(OpenSSL 3 QUIET)
kestrow_require(OPENSSL_FOUND libssl-dev)

find_package(PkgConfig QUIET)
kestrow_require(PKG_CONFIG_FOUND pkg-config)

pkg_check_modules(FFMPEG QUIET IMPORTED_TARGET libavcodec libavformat libavutil libswscale libswresample)
kestrow_require(FFMPEG_FOUND "libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev")

pkg_check_modules(OSIP2 QUIET IMPORTED_TARGET libosip2)
kestrow_require(OSIP2_FOUND libosip2-dev)

find_path(LIBYUV_INCLUDE_DIR libyuv.h)
find_library(LIBYUV_LIBRARY yuv)
if(LIBYUV_INCLUDE_DIR AND LIBYUV_LIBRARY)
    add_library(libyuv::libyuv UNKNOWN IMPORTED)
    set_target_properties(libyuv::libyuv PROPERTIES
        IMPORTED_LOCATION ${LIBYUV_LIBRARY}
        INTERFACE_INCLUDE_DIRECTORIES ${LIBYUV_INCLUDE_DIR})
    set(LIBYUV_FOUND TRUE)
endif()
kestrow_require(LIBYUV_FOUND libyuv-dev)

find_package(Qt5Keychain QUIET)
kestrow_require(Qt5Keychain_FOUND qt5keychain-dev)

# The primary screen's width before any Qt application object exists (X11,
# the primary monitor through RandR).
find_package(X11 QUIET)
kestrow_require(X11_FOUND libx11-dev)
kestrow_require(X11_Xrandr_FOUND libxrandr-dev)
# A restart in place hands its X connection (with the splash on the screen)
# to the new run: Qt's connection, and libxcb to flush and name it.
find_package(Qt5X11Extras 5.15 QUIET)
kestrow_require(Qt5X11Extras_FOUND libqt5x11extras5-dev)
kestrow_require(X11_xcb_FOUND libxcb1-dev)

find_package(Threads REQUIRED)

if(KESTROW_BUILD_TESTS)
    find_package(GTest QUIET)
    kestrow_require(GTest_FOUND "libgtest-dev libgmock-dev")
    # libcurl's RTSP client is a peer of the RTSP tests.
    find_package(CURL QUIET)
    kestrow_require(CURL_FOUND libcurl4-openssl-dev)
    # The journey tests press keys and click through XTest.
    kestrow_require(X11_Xtst_FOUND libxtst-dev)
endif()
if(KESTROW_BUILD_BENCH AND NOT KESTROW_FUZZ)
    find_package(benchmark QUIET)
    kestrow_require(benchmark_FOUND libbenchmark-dev)
endif()
