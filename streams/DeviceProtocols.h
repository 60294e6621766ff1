#pragma once
// Start-up of the device protocols and the transmission watchers they use.
//
// The program creates the two watchers (GUI thread, children of its
// application object) and hands them over here; the MAVLink device protocol,
// its packet sequencer and the video device protocol read them at each use,
// so that a protocol created before the hand-over picks them up later.
class TransmissionWatcher;
class VELKLinkUser;

// GUI thread. Hands the watchers over, then creates the MAVLink and the video
// device protocol (DeviceMavlinkProtocol::instance, DeviceVideoProtocol::instance).
void startDeviceProtocols(TransmissionWatcher *mavlinkWatcher, TransmissionWatcher *videoWatcher);

// The hand-over alone (tests use it with watchers of their own). Either may
// be null: a protocol without a watcher opens nothing at the cloud, and the
// sequencer then lets every MAVLink packet pass.
void setTransmissionWatchers(TransmissionWatcher *mavlinkWatcher, TransmissionWatcher *videoWatcher);
TransmissionWatcher *mavlinkTransmissionWatcher();
TransmissionWatcher *videoTransmissionWatcher();

// The cloud library's signed-in user model (made on first use, with the
// library's facade); null only without a facade.
VELKLinkUser *cloudUser();
