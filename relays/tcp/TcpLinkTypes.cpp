#include "TcpLinkTypes.h"

#include "LinkTypes.h"
#include "MavlinkTCPServer.h"

namespace {

// The relay kind that carries MAVLink (RemoverConfiguration::TypeMavlink).
constexpr int MavlinkRemoverType = 2;

} // namespace

void registerTcpLinkTypes()
{
    LinkTypes::registerType(LinkConfiguration::TypeTCP,
                            {[](int removerType) -> LinkConfiguration * {
                                 if (removerType == MavlinkRemoverType) {
                                     return new MavlinkTcpLinkConfiguration;
                                 }
                                 return new TcpLinkConfiguration;
                             },
                             [](const LinkConfiguration &other) -> LinkConfiguration * {
                                 return new TcpLinkConfiguration(
                                     static_cast<const TcpLinkConfiguration &>(other));
                             },
                             [](const SharedLinkConfigurationPointer &configuration) -> LinkInterface * {
                                 return new MavlinkTCPServer(configuration);
                             }});
}
