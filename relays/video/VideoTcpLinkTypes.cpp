/*
 * Hands the link-type table three functions for video TCP: one makes a default configuration, one
 * copies a configuration, one creates the link from it.
 */
#include "VideoTcpLinkTypes.h"

#include "LinkTypes.h"
#include "TCPLink.h"
#include "VideoTcpLinkConfiguration.h"

void registerVideoTcpLinkTypes()
{
    LinkTypes::registerType(LinkConfiguration::TypeTCPVideo,
                            {[](int) -> LinkConfiguration * { return new VideoTcpLinkConfiguration; },
                             [](const LinkConfiguration &other) -> LinkConfiguration * {
                                 // The argument is the base type, so a configuration of another
                                 // kind gives null here.
                                 auto *video = qobject_cast<const VideoTcpLinkConfiguration *>(&other);
                                 return video ? new VideoTcpLinkConfiguration(*video) : nullptr;
                             },
                             [](const SharedLinkConfigurationPointer &configuration) -> LinkInterface * {
                                 return new TCPLink(configuration);
                             }});
}
