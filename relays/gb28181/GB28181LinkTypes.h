#pragma once
// Registers the GB28181 link type (LinkConfiguration::TypeGB28181) in the
// link-type table: GB28181LinkConfiguration, its copies, and GB28181Link as
// the running link. Call once at start-up in the GUI thread, before relays
// are loaded; a second call changes nothing.
void registerGB28181LinkTypes();
