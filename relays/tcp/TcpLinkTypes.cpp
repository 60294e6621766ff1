/*
 * Supplies the link-type table with three functions for TCP: one makes a fresh configuration, one
 * copies a configuration, one builds the link that runs it.
 */
#include "TcpLinkTypes.h"

#include "LinkTypes.h"
#include "MavlinkTCPServer.h"
#include "RemoverConfiguration.h"

void registerTcpLinkTypes()
{
    LinkTypes::registerType(LinkConfiguration::TypeTCP,
                            {[](int removerType) -> LinkConfiguration * {
                                 if (removerType == RemoverConfiguration::TypeMavlink) {
                                     return new MavlinkTcpLinkConfiguration;
                                 }
                                 return new TcpLinkConfiguration;
                             },
                             [](const LinkConfiguration &other) -> LinkConfiguration * {
                                 // The cast is not checked at run time, so the caller must pass a
                                 // TCP configuration. Only the TcpLinkConfiguration part is
                                 // copied, whatever the object's full type.
                                 return new TcpLinkConfiguration(
                                     static_cast<const TcpLinkConfiguration &>(other));
                             },
                             [](const SharedLinkConfigurationPointer &configuration) -> LinkInterface * {
                                 return new MavlinkTCPServer(configuration);
                             }});
}
