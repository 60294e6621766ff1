#include "DeviceMavlinkProtocol.h"

#include "DeviceProtocols.h"
#include "MavlinkPacketSequencer.h"
#include "ProtocolWatcher.h"

#include "VELKCloud.h"
#include "VELKLinkDataTransmissionManager.h"
#include "VELKLinkMavlinkDataProvider.h"
#include "VELKLinkUser.h"

using koq::broker::Broker;
using koq::broker::Message;
using koq::broker::Publisher;
using koq::broker::Subscriber;
using koq::broker::Topic;

namespace {

void registerMetaTypes()
{
    static const bool registered = [] {
        qRegisterMetaType<DeviceMavlinkProtocol::MavlinkMessage>();
        qRegisterMetaType<DeviceMavlinkProtocol::MavlinkMessage>("DeviceMavlinkProtocol::MavlinkMessage");
        qRegisterMetaType<DeviceMavlinkProtocol::MavlinkChannel>();
        qRegisterMetaType<DeviceMavlinkProtocol::MavlinkChannel>("DeviceMavlinkProtocol::MavlinkChannel");
        qRegisterMetaType<DeviceMavlinkProtocol::MavlinkChannelState>();
        registerWatchRequestMetaType();
        return true;
    }();
    Q_UNUSED(registered);
}

VELKLinkDataTransmissionManager *cloudManager()
{
    VELKLinkUser *user = cloudUser();
    return user ? user->velkLinkDataTransmissionManagerInstance() : nullptr;
}

VELKLinkMavlinkDataProvider *cloudMavlinkProvider()
{
    VELKLinkUser *user = cloudUser();
    return user ? user->velkLinkMavlinkDataProviderInstance() : nullptr;
}

constexpr quint8 MavlinkKind = 0;

} // namespace

DeviceMavlinkProtocol::DeviceMavlinkProtocol(QObject *parent) : QObject(parent)
{
    registerMetaTypes();
    connect(this, &DeviceMavlinkProtocol::_writeMessage, this, &DeviceMavlinkProtocol::sendMessage);
}

DeviceMavlinkProtocol *DeviceMavlinkProtocol::instance()
{
    static DeviceMavlinkProtocol *const protocol = new CloudDeviceMavlinkProtocol;
    return protocol;
}

void DeviceMavlinkProtocol::writeMessage(MavlinkMessage message)
{
    emit _writeMessage(message);
}

// ---- CloudDeviceMavlinkProtocol -------------------------------------------------------------------------

CloudDeviceMavlinkProtocol::CloudDeviceMavlinkProtocol(QObject *parent)
    : CloudDeviceMavlinkProtocol(cloudManager(), cloudMavlinkProvider(), parent)
{
}

CloudDeviceMavlinkProtocol::CloudDeviceMavlinkProtocol(VELKLinkDataTransmissionManager *manager,
                                                       VELKLinkMavlinkDataProvider *provider, QObject *parent)
    : DeviceMavlinkProtocol(parent), m_manager(manager), m_provider(provider)
{
    if (m_provider) {
        // From now on the stream reaches the GUI thread only as the
        // watcher's arrival marks, a few times a second.
        VELKLinkMavlinkDataProvider::setTaken(true);
    }
    restart();
}

CloudDeviceMavlinkProtocol::~CloudDeviceMavlinkProtocol()
{
    if (m_broker) {
        m_broker->deleteLater();
    }
}

void CloudDeviceMavlinkProtocol::restart()
{
    if (Broker *old = m_broker) {
        m_broker = nullptr;
        m_sequencer = nullptr;
        disconnect(old, nullptr, this, nullptr);
        // Its sequencer goes with it, and its remaining subscribers hear
        // TopicRemoved, in its thread.
        old->deleteLater();
    }
    auto *broker = new Broker;
    // The broker's own: they share its thread and its end.
    auto *sequencer = new MavlinkPacketSequencer(broker);
    // Watched are the devices whose topic has subscribers: the first one
    // brings the start request, the last one leaving the stop.
    sequencer->setGate(
        [broker](const QByteArray &cid) { return broker->subscriberCount(Topic(cid, MavlinkKind)) > 0; });
    connect(
        sequencer, &MavlinkPacketSequencer::sendMavlinkPacket, broker,
        [broker](const QByteArray &cid, const QByteArray &data) {
            broker->publish(Message(Topic(cid, MavlinkKind), data, 0));
        },
        Qt::DirectConnection);
    if (m_provider) {
        // Sequenced and published in the UDP link's thread as each datagram
        // is opened: a subscriber there (a relay's TCP server queue) takes
        // it with no thread woken in between. The functor holds the
        // sequencer it feeds, not this protocol's member, which restart()
        // may replace meanwhile; the connection ends with that sequencer.
        m_provider->moveObjectToThread(broker);
        connect(
            m_provider, &VELKLinkMavlinkDataProvider::mavlinkDataReceived, sequencer,
            [sequencer](const QByteArray &cid, const QByteArray &data, const QByteArray &datagram,
                        quint64 stamp) { sequencer->recvMavlinkDatagram(cid, data, datagram, stamp); },
            Qt::DirectConnection);
    } else if (m_manager) {
        connect(m_manager, &VELKLinkDataTransmissionManager::mavlinkDataReceived, sequencer,
                &MavlinkPacketSequencer::recvMavlinkPacket);
    }
    m_broker = broker;
    m_sequencer = sequencer;
    connect(broker, &Broker::topicAdded, this, &CloudDeviceMavlinkProtocol::onBrokerTopicAdded);
    connect(broker, &Broker::topicRemoved, this, &CloudDeviceMavlinkProtocol::onBrokerTopicRemoved);
    connect(broker, &Broker::subscriberAdded, this, &CloudDeviceMavlinkProtocol::onSubscriberAdded);
    watcher();
}

Subscriber *CloudDeviceMavlinkProtocol::subscribe(const Topic &topic, Subscriber *subscriber)
{
    return m_broker ? m_broker->subscribe(topic, subscriber) : nullptr;
}

QThread *CloudDeviceMavlinkProtocol::streamThread() const
{
    return m_broker ? m_broker->thread() : thread();
}

TransmissionWatcher *CloudDeviceMavlinkProtocol::watcher()
{
    return followWatcher(mavlinkTransmissionWatcher(), m_connectedWatcher, this);
}

void CloudDeviceMavlinkProtocol::announce(const QByteArray &cid, MavlinkChannelState state)
{
    emit messageChannelStateChanged(MavlinkChannel{cid}, state);
}

void CloudDeviceMavlinkProtocol::removeTopic(const QByteArray &cid)
{
    if (!m_broker) {
        return;
    }
    // Queued into the broker's thread when it has one of its own (at once
    // otherwise); the broker's topicRemoved comes back as the stop request
    // for the device.
    const Topic topic(cid, MavlinkKind);
    if (Publisher *publisher = m_broker->createPublisher(topic)) {
        publisher->publishSpecial(Publisher::RemoveTopicMessage, Message(topic, {}, 0));
        publisher->deleteLater();
    }
}

void CloudDeviceMavlinkProtocol::writeMessage(MavlinkMessage message)
{
    if (m_provider) {
        m_provider->sendMavlink(message.deviceID, message.data);
        return;
    }
    DeviceMavlinkProtocol::writeMessage(message);
}

QString CloudDeviceMavlinkProtocol::sessionGone() const
{
    return m_provider ? m_provider->sessionGone() : QString();
}

void CloudDeviceMavlinkProtocol::sendMessage(MavlinkMessage message)
{
    // As they are: no sequencing and no checks here.
    if (m_manager) {
        m_manager->sendMAVLink(message.deviceID, message.data);
    }
}

void CloudDeviceMavlinkProtocol::onSendMavlinkPacket(QByteArray trmlCID, QByteArray data)
{
    // Reached by no connection (the sequencer publishes in the broker's
    // thread); kept for callers of the meta-object.
    if (m_broker) {
        m_broker->publishAsync(Message(Topic(trmlCID, MavlinkKind), data, 0));
    }
}

void CloudDeviceMavlinkProtocol::resetSequence(const QByteArray &cid)
{
    // In the sequencer's thread, after the packets already on their way there.
    if (MavlinkPacketSequencer *sequencer = m_sequencer) {
        QMetaObject::invokeMethod(sequencer, [sequencer, cid] { sequencer->resetDevice(cid); });
    }
}

void CloudDeviceMavlinkProtocol::onDataWatchChanged(QByteArray trmlCID, bool watch, bool error)
{
    // Reached by no connection; kept for callers of the meta-object.
    if (watch) {
        return;
    }
    if (error) {
        announce(trmlCID, ChannelClosed);
        removeTopic(trmlCID);
        resetSequence(trmlCID);
    }
}

void CloudDeviceMavlinkProtocol::onDataWatchStateChanged(QByteArray trmlCID, bool timeout)
{
    // Reached by no connection; kept for callers of the meta-object.
    resetSequence(trmlCID);
    announce(trmlCID, timeout ? ChannelTimeout : ChannelTransmiting);
}

void CloudDeviceMavlinkProtocol::onBrokerTopicAdded(Topic topic)
{
    // The result (false while the watcher closes) is not retried.
    if (TransmissionWatcher *w = watcher()) {
        w->watch(WatchRequest(topic.name(), topic.kind(), WatchRequest::MavlinkData, WatchRequest::Start, 0));
    }
}

void CloudDeviceMavlinkProtocol::onBrokerTopicRemoved(Topic topic)
{
    if (TransmissionWatcher *w = watcher()) {
        w->watch(WatchRequest(topic.name(), topic.kind(), WatchRequest::MavlinkData, WatchRequest::Stop, 0));
    }
}

void CloudDeviceMavlinkProtocol::onSubscriberAdded(Subscriber *subscriber, Topic topic)
{
    Q_UNUSED(subscriber);
    // A consumer joining a running stream learns its state (every consumer
    // hears it). For a topic's first subscriber the start request is not
    // made yet, so nothing is known unless the watcher kept an earlier record.
    TransmissionWatcher *w = watcher();
    if (!w) {
        return;
    }
    const int state = w->transmissionState(WatchKey(topic.name(), topic.kind()));
    if (state == WatchRecord::NoTransmission) {
        return;
    }
    announce(topic.name(), state == WatchRecord::Timeout ? ChannelTimeout : ChannelTransmiting);
}

void CloudDeviceMavlinkProtocol::onRequestFailure(WatchRequest request, bool watching, QString reason)
{
    Q_UNUSED(reason);
    if (!watching) {
        announce(request.cid(), ChannelClosed);
        removeTopic(request.cid());
    }
    resetSequence(request.cid());
}

void CloudDeviceMavlinkProtocol::onRequestSuccess(WatchRequest request)
{
    Q_UNUSED(request);
}

void CloudDeviceMavlinkProtocol::onTransmissionStateChanged(WatchRequest request, int state)
{
    if (state == WatchRecord::Timeout) {
        // After a silence the device's sequence starts afresh.
        resetSequence(request.cid());
        announce(request.cid(), ChannelTimeout);
    } else {
        announce(request.cid(), ChannelTransmiting);
    }
}
