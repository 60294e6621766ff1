#pragma once
// What the relay tests share: the cloud library's facade without a server
// (its links try a closed loopback port), devices put into the signed-in
// user's model by hand, and the device protocols' brokers.
#include "DeviceMavlinkProtocol.h"
#include "DeviceVideoProtocol.h"
#include "VELKCloud.h"
#include "VELKLinkCamera.h"
#include "VELKLinkTerminal.h"
#include "VELKLinkUser.h"
#include "closed_cloud.h"

#include <QSemaphore>
#include <QThread>

namespace relaytest {

// The facade without a server (closed_cloud.h).
using ::closedCloudUser;

// A personal device of the user, online or not, with camera 0 when
// qualities are given.
inline VELKLinkTerminal *addDevice(const QByteArray &cid, bool online, const QString &remark = QString(),
                                   const QList<int> &qualities = {})
{
    VELKLinkUser *user = closedCloudUser();
    user->addTerminal(cid, remark.isEmpty() ? QString::fromLatin1(cid) : remark, false, QByteArray());
    VELKLinkTerminal *terminal = user->getVelkLinkTerminalByCID(cid);
    if (!qualities.isEmpty()) {
        terminal->addCameras(0, 129, qualities, {});
    }
    terminal->setOnlineStatus(online);
    return terminal;
}

inline CloudDeviceMavlinkProtocol *mavlinkProtocol()
{
    return static_cast<CloudDeviceMavlinkProtocol *>(DeviceMavlinkProtocol::instance());
}

inline CloudDeviceVideoProtocol *videoProtocol()
{
    return static_cast<CloudDeviceVideoProtocol *>(DeviceVideoProtocol::instance());
}

// Runs f in obj's thread and waits for it.
template<typename F> void runIn(QObject *obj, F f)
{
    if (obj->thread() == QThread::currentThread()) {
        f();
    } else {
        QMetaObject::invokeMethod(obj, f, Qt::BlockingQueuedConnection);
    }
}

inline int subscribers(koq::broker::Broker *broker, const koq::broker::Topic &topic)
{
    int n = 0;
    runIn(broker, [&] { n = broker->subscriberCount(topic); });
    return n;
}

inline QVariant topicAttribute(koq::broker::Broker *broker, const koq::broker::Topic &topic, int key)
{
    QVariant v;
    runIn(broker, [&] { v = broker->topicAttribute(topic, key); });
    return v;
}

} // namespace relaytest
