#pragma once
// What the relays take from the cloud library and the device streams (not
// exported).
#include "broker.h"

#include <QByteArray>

#include <functional>

class LinkInterface;
class VELKLinkTerminal;
class VELKLinkUser;

namespace RelayCloud {

// The signed-in user's model of the cloud facade (the facade is made on the
// first call, as the program makes it at start-up).
VELKLinkUser *userModel();
// The device object for a CID (teams first, then the personal list), or null.
VELKLinkTerminal *terminal(const QByteArray &deviceID);

// Ties a device-stream subscriber to the link it feeds: when the link
// reports disconnected the subscriber leaves its topic - also when that
// comes before the broker has taken it in, in which case it leaves as soon
// as it has joined, without joined() running. joined runs in the
// subscriber's thread once it has joined while the link is still up. The
// subscriber deletes itself once it has left.
void followLink(LinkInterface *link, koq::broker::Subscriber *subscriber,
                std::function<void(koq::broker::Subscriber *)> joined = {});

} // namespace RelayCloud
