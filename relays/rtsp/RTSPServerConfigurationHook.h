#pragma once
// How a video relay with an RTSP link subscribes: to the H.265 framer, whose
// messages are whole frames behind the 15-byte video packet header, the
// unit the RTSP link takes (RTSPServer::_writeBytes).
#include "ConfigurationHook.h"

class RTSPServerConfigurationHook : public DeviceConfigurationHook
{
public:
    // Made on the first call (any thread), never deleted.
    static RTSPServerConfigurationHook *instance();

    // Subscribes subscriber to topic on the H.265 framer and returns it;
    // null when the framer has no broker or the topic no device id.
    koq::broker::Subscriber *subscribe(int removerType, const koq::broker::Topic &topic, LinkInterface *link,
                                       koq::broker::Subscriber *subscriber) override;
};
