#pragma once
// How a video relay over an RTMP push subscribes: to the H.264 framer, with
// a LinkFLVSubscribeWrapper that turns the framer's packets into FLV bytes
// for the link. One process-wide hook, made on first use, never deleted.
#include "ConfigurationHook.h"

class RTMPClientConfigurationHook : public DeviceConfigurationHook
{
public:
    static RTMPClientConfigurationHook *instance();

    // Null when link is no RTMPClient or subscriber cannot carry a wrapper
    // (no WrappableSubscriber); otherwise the H.264 framer's
    // subscribe(topic, subscriber), the wrapper installed once the
    // subscriber has joined.
    koq::broker::Subscriber *subscribe(int removerType, const koq::broker::Topic &topic, LinkInterface *link,
                                       koq::broker::Subscriber *subscriber) override;
};
