/*
 * Connects a relay to the H.265 framer through one shared hook; topic and subscriber are passed
 * straight on, and the remover type and link play no part.
 */
#include "RTSPServerConfigurationHook.h"

#include "CloudDeviceVideoH265Framer.h"

RTSPServerConfigurationHook *RTSPServerConfigurationHook::instance()
{
    static auto *hook = new RTSPServerConfigurationHook;
    return hook;
}

koq::broker::Subscriber *RTSPServerConfigurationHook::subscribe(int, const koq::broker::Topic &topic,
                                                                LinkInterface *,
                                                                koq::broker::Subscriber *subscriber)
{
    return CloudDeviceVideoH265Framer::instance()->subscribe(topic, subscriber);
}
