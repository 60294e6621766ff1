# Record protection, key schedule, key exchange and session messages.
target_sources(velkcloud_objects PRIVATE
    VELKOpenSSLInterface.h VELKOpenSSLInterface.cpp
    VELKLinkMessageFactory.h VELKLinkMessageFactory.cpp
    VELKLinkMessageFactoryTcp.h VELKLinkMessageFactoryTcp.cpp
    VELKLinkMessageFactoryUdp.h VELKLinkMessageFactoryUdp.cpp
    VELKLinkKeyExchangeMessages.h VELKLinkKeyExchangeMessages.cpp
    VELKLinkSessionMessages.h VELKLinkSessionMessages.cpp
)
target_link_libraries(velkcloud_objects PRIVATE OpenSSL::Crypto)
