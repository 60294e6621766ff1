# Camera video from the cloud simulator through the UDP link and the video
# data thread, at 1, 4 and 8 channels of 4 Mbit/s.
kestrow_add_bench(NAME bench_cloud_video_path
    SOURCES video_path_bench.cpp
    LIBS Kestrow::velkcloud_internal Kestrow::cloudsim_fixture Qt5::Test)
target_compile_definitions(bench_cloud_video_path PRIVATE KESTROW_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
set_target_properties(bench_cloud_video_path PROPERTIES AUTOMOC ON)
