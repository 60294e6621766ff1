#pragma once
// Registers the RTSP link type (LinkConfiguration::TypeRTSP) in the
// link-type table: RTSPServerConfiguration and its copies, the running link
// an RTSPServer. Call once at start-up in the GUI thread, before relays are
// loaded; a second call changes nothing.
void registerRtspLinkTypes();
