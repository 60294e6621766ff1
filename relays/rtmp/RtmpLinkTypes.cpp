/*
 * Fills the RTMP entry of the link-type table with three factories: a new configuration, a copy of
 * one, and the running link for one.
 */
#include "RtmpLinkTypes.h"

#include "LinkTypes.h"
#include "RTMPClient.h"
#include "RTMPClientConfiguration.h"

void registerRtmpLinkTypes()
{
    LinkTypes::registerType(LinkConfiguration::TypeRTMP,
                            {[](int) -> LinkConfiguration * { return new RTMPClientConfiguration; },
                             [](const LinkConfiguration &other) -> LinkConfiguration * {
                                 // The cast yields null for another type of configuration, and so
                                 // does the copy.
                                 auto *rtmp = qobject_cast<const RTMPClientConfiguration *>(&other);
                                 return rtmp ? new RTMPClientConfiguration(*rtmp) : nullptr;
                             },
                             [](const SharedLinkConfigurationPointer &configuration) -> LinkInterface * {
                                 return new RTMPClient(configuration);
                             }});
}
