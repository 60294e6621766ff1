/*
 * Enters three makers for the RTSP type in the link table: a default configuration, a copy of one,
 * and a link running on one.
 */
#include "RtspLinkTypes.h"

#include "LinkTypes.h"
#include "RTSPServer.h"
#include "RTSPServerConfiguration.h"

void registerRtspLinkTypes()
{
    LinkTypes::registerType(LinkConfiguration::TypeRTSP,
                            {[](int) -> LinkConfiguration * { return new RTSPServerConfiguration; },
                             [](const LinkConfiguration &other) -> LinkConfiguration * {
                                 // A configuration of another type gives null here instead of a
                                 // wrongly typed copy.
                                 auto *rtsp = qobject_cast<const RTSPServerConfiguration *>(&other);
                                 return rtsp ? new RTSPServerConfiguration(*rtsp) : nullptr;
                             },
                             [](const SharedLinkConfigurationPointer &configuration) -> LinkInterface * {
                                 return new RTSPServer(configuration);
                             }});
}
