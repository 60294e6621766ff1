/*
 * Holds the two transmission watchers in weak pointers, so a watcher destroyed by its owner reads
 * back as null instead of dangling. Start-up stores them before it calls the protocols'
 * instance(), so a protocol created there already finds its watcher.
 */
#include "DeviceProtocols.h"

#include "DeviceMavlinkProtocol.h"
#include "DeviceVideoProtocol.h"
#include "TransmissionWatcher.h"

#include "VELKCloud.h"

#include <QPointer>

namespace {

// Set and read in the GUI thread.
QPointer<TransmissionWatcher> &mavlinkWatcherSlot()
{
    static QPointer<TransmissionWatcher> watcher;
    return watcher;
}

QPointer<TransmissionWatcher> &videoWatcherSlot()
{
    static QPointer<TransmissionWatcher> watcher;
    return watcher;
}

} // namespace

void setTransmissionWatchers(TransmissionWatcher *mavlinkWatcher, TransmissionWatcher *videoWatcher)
{
    mavlinkWatcherSlot() = mavlinkWatcher;
    videoWatcherSlot() = videoWatcher;
}

TransmissionWatcher *mavlinkTransmissionWatcher()
{
    return mavlinkWatcherSlot().data();
}

TransmissionWatcher *videoTransmissionWatcher()
{
    return videoWatcherSlot().data();
}

void startDeviceProtocols(TransmissionWatcher *mavlinkWatcher, TransmissionWatcher *videoWatcher)
{
    setTransmissionWatchers(mavlinkWatcher, videoWatcher);
    DeviceMavlinkProtocol::instance();
    DeviceVideoProtocol::instance();
}

VELKLinkUser *cloudUser()
{
    VELKCloud *cloud = VELKCloud::instance();
    // Looked up on every call and not kept, so callers must expect null each time.
    return cloud ? cloud->velkLinkUserInstance() : nullptr;
}
