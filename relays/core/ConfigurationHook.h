#pragma once
// How a video relay subscribes for one link type. The relay hands the hook
// the device's video topic, the link and a subscriber that already lives in
// the link's thread; the hook subscribes it to the stream the link type
// needs (H.265 frames, H.264 in FLV, MPEG-TS) and returns the subscriber that
// will deliver the messages, or null when it does not handle the link (the
// relay then subscribes the subscriber to the raw device stream itself).
//
// Hooks are process-wide objects made on first use and never deleted; a
// link configuration returns its type's hook from hook().
#include "broker.h"

class DeviceMavlinkProtocol;
class DeviceVideoProtocol;
class LinkInterface;

class ConfigurationHook
{
public:
    virtual ~ConfigurationHook();

    // removerType: the relay's kind (RemoverConfiguration::TypeVideo).
    virtual koq::broker::Subscriber *subscribe(int removerType, const koq::broker::Topic &topic,
                                               LinkInterface *link, koq::broker::Subscriber *subscriber) = 0;
    // The source whose channel states the relay follows.
    virtual DeviceVideoProtocol *videoProtocol() = 0;
    virtual DeviceMavlinkProtocol *mavlinkProtocol() = 0;
};

// The part every video hook shares: the process-wide device protocols.
class DeviceConfigurationHook : public ConfigurationHook
{
public:
    DeviceVideoProtocol *videoProtocol() override;
    DeviceMavlinkProtocol *mavlinkProtocol() override;
};
