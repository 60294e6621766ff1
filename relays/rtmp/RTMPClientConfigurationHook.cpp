#include "RTMPClientConfigurationHook.h"

#include "DeviceVideoH264Framer.h"
#include "LinkFLVSubscribeWrapper.h"
#include "RTMPClient.h"

#include <QPointer>

RTMPClientConfigurationHook *RTMPClientConfigurationHook::instance()
{
    static auto *hook = new RTMPClientConfigurationHook;
    return hook;
}

koq::broker::Subscriber *RTMPClientConfigurationHook::subscribe(int, const koq::broker::Topic &topic,
                                                                LinkInterface *link,
                                                                koq::broker::Subscriber *subscriber)
{
    DeviceVideoH264Framer *framer = DeviceVideoH264Framer::instance();
    auto *client = qobject_cast<RTMPClient *>(link);
    auto *wrappable = qobject_cast<koq::broker::WrappableSubscriber *>(subscriber);
    if (!client || !wrappable) {
        return nullptr;
    }
    // The link outlives the subscriber in the relay's order of things (the
    // subscriber leaves on the link's disconnected()), but the wrapper is
    // made later, in the subscriber's thread: look before using it.
    QPointer<RTMPClient> guardedLink(client);
    QObject::connect(
        wrappable, &koq::broker::Subscriber::subscribed, wrappable, [wrappable, guardedLink, framer] {
            if (!wrappable->wrapper() && guardedLink) {
                wrappable->setWrapper(new LinkFLVSubscribeWrapper(wrappable, guardedLink, framer));
            }
        });
    return framer->subscribe(topic, subscriber);
}
