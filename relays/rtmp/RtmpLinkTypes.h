#pragma once
// Registers the RTMP link type (LinkConfiguration::TypeRTMP) in the
// link-type table: an RTMPClientConfiguration, copied by its own copy
// constructor, and an RTMPClient as the running link. Call once at start-up
// in the GUI thread, before relays are loaded; a second call changes nothing.
void registerRtmpLinkTypes();
