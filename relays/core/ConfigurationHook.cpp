/*
 * Answers a hook's requests for the device protocols with each class's instance(), looked up on
 * every call and not stored.
 */
#include "ConfigurationHook.h"

#include "DeviceMavlinkProtocol.h"
#include "DeviceVideoProtocol.h"

ConfigurationHook::~ConfigurationHook() = default;

DeviceVideoProtocol *DeviceConfigurationHook::videoProtocol()
{
    return DeviceVideoProtocol::instance();
}

DeviceMavlinkProtocol *DeviceConfigurationHook::mavlinkProtocol()
{
    return DeviceMavlinkProtocol::instance();
}
