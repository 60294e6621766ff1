#include "RelayCloud.h"

#include "LinkInterface.h"
#include "VELKCloud.h"
#include "VELKLinkUser.h"

#include <memory>

namespace RelayCloud {

VELKLinkUser *userModel()
{
    VELKCloud *cloud = VELKCloud::instance();
    return cloud ? cloud->velkLinkUserInstance() : nullptr;
}

VELKLinkTerminal *terminal(const QByteArray &deviceID)
{
    VELKLinkUser *user = userModel();
    return user && !deviceID.isEmpty() ? user->getVelkLinkTerminalByCID(deviceID) : nullptr;
}

void followLink(LinkInterface *link, koq::broker::Subscriber *subscriber,
                std::function<void(koq::broker::Subscriber *)> joined)
{
    using koq::broker::Subscriber;
    // Touched only in the subscriber's thread (both functions below run
    // there).
    struct State
    {
        bool joined = false;
        bool leave = false;
    };
    auto state = std::make_shared<State>();
    QObject::connect(subscriber, &Subscriber::subscribed, subscriber, [subscriber, state, joined] {
        state->joined = true;
        if (state->leave) {
            // The broker only hears a subscriber that has joined: a leave
            // asked for before that is carried out now.
            subscriber->unsubscribe();
        } else if (joined) {
            joined(subscriber);
        }
    });
    QObject::connect(link, &LinkInterface::disconnected, subscriber, [subscriber, state] {
        state->leave = true;
        if (state->joined) {
            subscriber->unsubscribe();
        }
    });
    QObject::connect(subscriber, &Subscriber::unsubscribed, subscriber, &QObject::deleteLater);
}

} // namespace RelayCloud
