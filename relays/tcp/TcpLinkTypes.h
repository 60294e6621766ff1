#pragma once
// Registers the TCP link type (LinkConfiguration::TypeTCP) in the link-type
// table: a MAVLink relay gets a MavlinkTcpLinkConfiguration, any other
// caller a TcpLinkConfiguration; copies are TcpLinkConfiguration (keeping
// the connection interceptor factory); the running link is a
// MavlinkTCPServer. Call once at start-up in the GUI thread, before relays
// are loaded; a second call changes nothing.
void registerTcpLinkTypes();
