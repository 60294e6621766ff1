#pragma once
// Registers the video TCP link type (LinkConfiguration::TypeTCPVideo) in
// the link-type table: a VideoTcpLinkConfiguration, copied by its own copy
// constructor, and a plain TCPLink as the running link. Call once at
// start-up in the GUI thread, before relays are loaded; a second call
// changes nothing.
void registerVideoTcpLinkTypes();
