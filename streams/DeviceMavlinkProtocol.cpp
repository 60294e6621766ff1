#include "DeviceMavlinkProtocol.h"

#include "DeviceProtocols.h"
#include "MavlinkPacketSequencer.h"
#include "ProtocolWatcher.h"

#include "VELKCloud.h"
#include "VELKLinkDataTransmissionManager.h"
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
    VELKCloud *cloud = VELKCloud::instance();
    VELKLinkUser *user = cloud ? cloud->velkLinkUserInstance() : nullptr;
    return user ? user->velkLinkDataTransmissionManagerInstance() : nullptr;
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
    : CloudDeviceMavlinkProtocol(cloudManager(), parent)
{
}

CloudDeviceMavlinkProtocol::CloudDeviceMavlinkProtocol(VELKLinkDataTransmissionManager *manager,
                                                       QObject *parent)
    : DeviceMavlinkProtocol(parent), m_manager(manager)
{
    restart();
}

void CloudDeviceMavlinkProtocol::restart()
{
    if (Broker *old = m_broker) {
        m_broker = nullptr;
        disconnect(old, nullptr, this, nullptr);
        old->deleteLater();
    }
    m_broker = new Broker(this);
    connect(m_broker, &Broker::topicAdded, this, &CloudDeviceMavlinkProtocol::onBrokerTopicAdded);
    connect(m_broker, &Broker::topicRemoved, this, &CloudDeviceMavlinkProtocol::onBrokerTopicRemoved);
    connect(m_broker, &Broker::subscriberAdded, this, &CloudDeviceMavlinkProtocol::onSubscriberAdded);

    if (MavlinkPacketSequencer *old = m_sequencer) {
        m_sequencer = nullptr;
        disconnect(old, nullptr, this, nullptr);
        if (m_manager) {
            disconnect(m_manager, nullptr, old, nullptr);
        }
        old->deleteLater();
    }
    m_sequencer = new MavlinkPacketSequencer(this);
    connect(m_sequencer, &MavlinkPacketSequencer::sendMavlinkPacket, this,
            &CloudDeviceMavlinkProtocol::onSendMavlinkPacket);
    if (m_manager) {
        connect(m_manager, &VELKLinkDataTransmissionManager::mavlinkDataReceived, m_sequencer,
                &MavlinkPacketSequencer::recvMavlinkPacket);
    }
    watcher();
}

Subscriber *CloudDeviceMavlinkProtocol::subscribe(const Topic &topic, Subscriber *subscriber)
{
    return m_broker ? m_broker->subscribe(topic, subscriber) : nullptr;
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
    // Broker and publisher share this thread: the removal runs at once, and
    // the broker's topicRemoved brings the stop request for the device.
    const Topic topic(cid, MavlinkKind);
    if (Publisher *publisher = m_broker->createPublisher(topic)) {
        publisher->publishSpecial(Publisher::RemoveTopicMessage, Message(topic, {}, 0));
        publisher->deleteLater();
    }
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
    if (m_broker) {
        m_broker->publish(Message(Topic(trmlCID, MavlinkKind), data, 0));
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
        if (m_sequencer) {
            m_sequencer->resetDevice(trmlCID);
        }
    }
}

void CloudDeviceMavlinkProtocol::onDataWatchStateChanged(QByteArray trmlCID, bool timeout)
{
    // Reached by no connection; kept for callers of the meta-object.
    if (m_sequencer) {
        m_sequencer->resetDevice(trmlCID);
    }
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
    if (m_sequencer) {
        m_sequencer->resetDevice(request.cid());
    }
}

void CloudDeviceMavlinkProtocol::onRequestSuccess(WatchRequest request)
{
    Q_UNUSED(request);
}

void CloudDeviceMavlinkProtocol::onTransmissionStateChanged(WatchRequest request, int state)
{
    if (state == WatchRecord::Timeout) {
        // After a silence the device's sequence starts afresh.
        if (m_sequencer) {
            m_sequencer->resetDevice(request.cid());
        }
        announce(request.cid(), ChannelTimeout);
    } else {
        announce(request.cid(), ChannelTransmiting);
    }
}
