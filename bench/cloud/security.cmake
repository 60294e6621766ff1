# Record layer: sealing and opening 1400-byte frames against bare AES-128-GCM.
kestrow_add_bench(NAME bench_cloud_record_layer
    SOURCES record_layer_bench.cpp
    LIBS Kestrow::velkcloud_internal OpenSSL::Crypto)
