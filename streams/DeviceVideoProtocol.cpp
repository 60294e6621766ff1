#include "DeviceVideoProtocol.h"

#include "DeviceProtocols.h"
#include "ProtocolWatcher.h"
#include "RtpDuplicateFilter.h"

#include "VELKCloud.h"
#include "VELKLinkUser.h"
#include "VELKLinkVideoDataProvider.h"

using koq::broker::Broker;
using koq::broker::Message;
using koq::broker::Publisher;
using koq::broker::Subscriber;
using koq::broker::Topic;

namespace {

void registerMetaTypes()
{
    static const bool registered = [] {
        qRegisterMetaType<DeviceVideoProtocol::Channel>();
        qRegisterMetaType<DeviceVideoProtocol::Channel>("DeviceVideoProtocol::Channel");
        qRegisterMetaType<DeviceVideoProtocol::ChannelState>();
        qRegisterMetaType<DeviceVideoProtocol::ChannelState>("DeviceVideoProtocol::ChannelState");
        registerWatchRequestMetaType();
        return true;
    }();
    Q_UNUSED(registered);
}

VELKLinkVideoDataProvider *videoDataProvider()
{
    VELKLinkUser *user = cloudUser();
    return user ? user->velkLinkVideoDataProviderInstance() : nullptr;
}

// One video datagram as one bus message: the packet's bytes are shared, not
// copied. A copy of a packet already passed on to the topic's subscribers
// is not passed on again.
void publishPacket(Broker *broker, RtpDuplicateFilter *copies, const QByteArray &cid, quint8 channel,
                   quint8 format, const QByteArray &data, quint64 timestamp)
{
    const Topic topic(cid, channel);
    // Only streams somebody takes are remembered.
    if (broker->subscriberCount(topic) > 0 && !copies->pass(topic, data)) {
        return;
    }
    Message message(topic, data, qint64(timestamp));
    message.setProperty(koq::broker::CloudDeviceVideoFormatProperty, QVariant::fromValue<quint8>(format));
    broker->publish(message);
}

DeviceVideoProtocol::ChannelState channelStateOf(int transmissionState)
{
    return transmissionState == WatchRecord::Timeout ? DeviceVideoProtocol::ChannelTimeout
                                                     : DeviceVideoProtocol::ChannelTransmiting;
}

} // namespace

DeviceVideoProtocol::DeviceVideoProtocol(QObject *parent) : QThread(parent)
{
    registerMetaTypes();
}

DeviceVideoProtocol *DeviceVideoProtocol::instance()
{
    static DeviceVideoProtocol *const protocol = new CloudDeviceVideoProtocol;
    return protocol;
}

// ---- CloudDeviceVideoProtocol -------------------------------------------------------------------------

CloudDeviceVideoProtocol::CloudDeviceVideoProtocol(QObject *parent) : DeviceVideoProtocol(parent)
{
    connect(this, &CloudDeviceVideoProtocol::__requestVideoChannelState, this,
            &CloudDeviceVideoProtocol::onRequestVideoChannelState);
    setBroker(new Broker);
}

CloudDeviceVideoProtocol::~CloudDeviceVideoProtocol()
{
    if (m_broker) {
        m_broker->deleteLater();
    }
}

Subscriber *CloudDeviceVideoProtocol::subscribe(const Topic &topic, Subscriber *subscriber)
{
    return m_broker ? m_broker->subscribe(topic, subscriber) : nullptr;
}

void CloudDeviceVideoProtocol::restart()
{
    if (Broker *old = m_broker) {
        m_broker = nullptr;
        disconnect(old, nullptr, this, nullptr);
        if (m_connectedWatcher) {
            disconnect(m_connectedWatcher, nullptr, this, nullptr);
            m_connectedWatcher = nullptr;
        }
        // Its remaining subscribers hear TopicRemoved when it is destroyed.
        old->deleteLater();
    }
    setBroker(new Broker);
}

void CloudDeviceVideoProtocol::setBroker(Broker *broker)
{
    m_broker = broker;
    m_copies = nullptr;
    if (!broker) {
        return;
    }
    // The broker's own: it shares the broker's thread and its end.
    auto *copies = new RtpDuplicateFilter(broker);
    m_copies = copies;
    connect(broker, &Broker::topicRemoved, copies, &RtpDuplicateFilter::forget);
    if (VELKLinkVideoDataProvider *provider = videoDataProvider()) {
        provider->moveObjectToThread(broker);
        // The functor holds the broker it feeds, not this protocol's member:
        // restart() may replace the member in the GUI thread meanwhile, and
        // the connection ends with its broker. Direct: it runs in the video
        // data thread for every packet.
        connect(
            provider, &VELKLinkVideoDataProvider::videoDataReceived, broker,
            [broker, copies](const QByteArray &cid, uchar channel, uchar format, const QByteArray &data,
                             quint64 timestamp) {
                publishPacket(broker, copies, cid, channel, format, data, timestamp);
            },
            Qt::DirectConnection);
    }
    connect(broker, &Broker::topicAdded, this, &CloudDeviceVideoProtocol::onVideoTopicAdded);
    connect(broker, &Broker::topicRemoved, this, &CloudDeviceVideoProtocol::onVideoTopicRemoved);
    connect(broker, &Broker::topicAttributeChanged, this,
            &CloudDeviceVideoProtocol::onVideoTopicAttributeChanged);
    connect(broker, &Broker::subscriberAdded, this, &CloudDeviceVideoProtocol::onSubscriberAdded);
    watcher();
}

TransmissionWatcher *CloudDeviceVideoProtocol::watcher()
{
    return followWatcher(videoTransmissionWatcher(), m_connectedWatcher, this);
}

void CloudDeviceVideoProtocol::requestVideoChannelState(QByteArray deviceID, quint8 channel)
{
    emit __requestVideoChannelState(deviceID, channel);
}

void CloudDeviceVideoProtocol::onVideoTopicAdded(Topic topic)
{
    // A subscriber alone opens nothing; the quality attribute does.
    Q_UNUSED(topic);
}

void CloudDeviceVideoProtocol::onVideoTopicRemoved(Topic topic)
{
    if (TransmissionWatcher *w = watcher()) {
        w->watch(WatchRequest(topic.name(), topic.kind(), WatchRequest::Video, WatchRequest::Stop, 0));
    }
}

void CloudDeviceVideoProtocol::onVideoTopicAttributeChanged(Topic topic, int key, QVariant value)
{
    if (key != VideoQualityAttribute) {
        return;
    }
    TransmissionWatcher *w = watcher();
    if (!w) {
        return;
    }
    // Reported only on a change or with force: a repeated request for the
    // same quality reaches the watcher only when forced.
    const quint8 quality = quint8(value.toUInt() % 256);
    const int watch = quality <= 1 ? WatchRequest::Stop : WatchRequest::Start;
    // What comes after a new request may be a new stream, numbered afresh.
    forgetCopies(topic);
    w->watch(WatchRequest(topic.name(), topic.kind(), WatchRequest::Video, watch, quality));
}

void CloudDeviceVideoProtocol::onVideoWatchChanged(QByteArray trmlCID, quint8 channel, bool watch,
                                                   quint8 quality)
{
    // Reached by no connection; kept for callers of the meta-object.
    Q_UNUSED(quality);
    if (!watch) {
        emit videoChannelStateChanged(Channel{trmlCID, channel}, ChannelClosed);
        removeTopic(trmlCID, channel);
    }
}

void CloudDeviceVideoProtocol::onVideoWatchStateChanged(QByteArray trmlCID, quint8 channel, bool timeout)
{
    // Reached by no connection; kept for callers of the meta-object.
    emit videoChannelStateChanged(Channel{trmlCID, channel}, timeout ? ChannelTimeout : ChannelTransmiting);
}

void CloudDeviceVideoProtocol::onVideoDataReceived(QByteArray trmlCID, quint8 cameraChannel,
                                                   quint8 videoFormat, QByteArray videoData,
                                                   quint64 timestamp)
{
    // Reached by no connection (packets take the functor of setBroker).
    if (m_broker) {
        QMetaObject::invokeMethod(m_broker, [broker = m_broker, copies = m_copies, trmlCID, cameraChannel,
                                             videoFormat, videoData, timestamp] {
            publishPacket(broker, copies, trmlCID, cameraChannel, videoFormat, videoData, timestamp);
        });
    }
}

void CloudDeviceVideoProtocol::onSubscriberAdded(Subscriber *subscriber, Topic topic)
{
    Q_UNUSED(subscriber);
    onRequestVideoChannelState(topic.name(), topic.kind());
}

void CloudDeviceVideoProtocol::onRequestFailure(WatchRequest request, bool watching, QString reason)
{
    Q_UNUSED(reason);
    if (watching) {
        return;
    }
    emit videoChannelStateChanged(Channel{request.cid(), request.channel()}, ChannelClosed);
    removeTopic(request.cid(), request.channel());
}

void CloudDeviceVideoProtocol::onRequestSuccess(WatchRequest request)
{
    Q_UNUSED(request);
}

void CloudDeviceVideoProtocol::onTransmissionStateChanged(WatchRequest request, int state)
{
    if (state == WatchRecord::Timeout) {
        // After a silence the device's stream may start afresh.
        forgetCopies(Topic(request.cid(), request.channel()));
    }
    emit videoChannelStateChanged(Channel{request.cid(), request.channel()}, channelStateOf(state));
}

void CloudDeviceVideoProtocol::onRequestVideoChannelState(QByteArray deviceID, quint8 channel)
{
    TransmissionWatcher *w = watcher();
    if (!w) {
        return;
    }
    const int state = w->transmissionState(WatchKey(deviceID, channel));
    if (state == WatchRecord::NoTransmission) {
        return;
    }
    emit videoChannelStateChanged(Channel{deviceID, channel}, channelStateOf(state));
}

void CloudDeviceVideoProtocol::forgetCopies(const Topic &topic)
{
    // In the broker's thread, after the packets already on their way there.
    if (RtpDuplicateFilter *copies = m_copies) {
        QMetaObject::invokeMethod(copies, [copies, topic] { copies->forget(topic); });
    }
}

void CloudDeviceVideoProtocol::removeTopic(const QByteArray &cid, quint8 channel)
{
    if (!m_broker) {
        return;
    }
    // The publisher lives here, the broker in the video data thread: the
    // removal is queued there, and the broker's topicRemoved comes back as
    // the stop request for the channel.
    const Topic topic(cid, channel);
    if (Publisher *publisher = m_broker->createPublisher(topic)) {
        publisher->publishSpecial(Publisher::RemoveTopicMessage, Message(topic, {}, 0));
        publisher->deleteLater();
    }
}
