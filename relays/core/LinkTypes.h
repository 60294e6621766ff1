#pragma once
// The link-type table: for each LinkConfiguration::LinkType, how to make its
// configuration and its link. The relay core knows the UDP type; a library
// that brings another link type registers it once at start-up, in the GUI
// thread, before relays are loaded:
//
//     LinkTypes::registerType(LinkConfiguration::TypeTCP, {
//         [](int removerType) -> LinkConfiguration * {
//             // the MAVLink relay's own class for this type, the table's class otherwise
//             if (removerType == RemoverConfiguration::TypeMavlink) return new MavlinkTcpLinkConfiguration;
//             return new TcpLinkConfiguration;
//         },
//         [](const LinkConfiguration &c) -> LinkConfiguration * {
//             return new TcpLinkConfiguration(static_cast<const TcpLinkConfiguration &>(c));
//         },
//         [](const SharedLinkConfigurationPointer &c) -> LinkInterface * { return new MavlinkTCPServer(c); },
//     });
//
// LinkConfiguration::createLinkConfiguration/cloneLinkConfiguration,
// LinkInterface::createConnectedLink and the relay manager's relay factory
// read the table. Registering a type again replaces its entry.
#include "LinkConfiguration.h"

#include <functional>

class LinkInterface;

struct LinkTypeFactories
{
    // A new configuration with the type's defaults. removerType is the kind
    // of relay it is made for (RemoverConfiguration::RemoverType), or 0 when
    // any: createLinkConfiguration() passes 0; the relay factory passes the
    // relay's kind so that a type can give one kind its own class.
    std::function<LinkConfiguration *(int removerType)> createConfiguration;
    // A copy of a configuration of this type (its class's copy constructor).
    std::function<LinkConfiguration *(const LinkConfiguration &other)> cloneConfiguration;
    // A new link for the configuration, not connected yet.
    std::function<LinkInterface *(const SharedLinkConfigurationPointer &configuration)> createLink;
};

namespace LinkTypes {

// type must lie between TypeUDP and TypeRTMP; any thread.
void registerType(LinkConfiguration::LinkType type, const LinkTypeFactories &factories);
// The entry of a type; an entry with empty functions when none is
// registered. Any thread.
LinkTypeFactories factories(int type);
bool isRegistered(int type);

// The configuration a relay of kind removerType gets for linkType: the
// registered configuration for that kind; null for an unregistered type.
LinkConfiguration *createConfigurationFor(int removerType, int linkType);

} // namespace LinkTypes
