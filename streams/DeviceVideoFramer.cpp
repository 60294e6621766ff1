#include "DeviceVideoFramer.h"

#include <QTimer>

#include <algorithm>

using koq::broker::Broker;
using koq::broker::Message;
using koq::broker::Publisher;
using koq::broker::Subscriber;
using koq::broker::Topic;

DeviceVideoFramer::DeviceVideoFramer(DeviceVideoProtocol *givenSource, QObject *parent)
    : DeviceVideoProtocol(parent), m_givenSource(givenSource), m_hasGivenSource(givenSource != nullptr)
{
}

void DeviceVideoFramer::start(DeviceVideoFramer *framer, DeviceVideoProtocol *source, QThread *thread)
{
    if (source) {
        connect(source, &DeviceVideoProtocol::videoChannelStateChanged, framer,
                &DeviceVideoFramer::onVideoChannelStateChanged);
    }
    if (thread) {
        framer->moveToThread(thread);
    }
    // After the move: the broker is made for the framer's thread.
    framer->restart();
}

void DeviceVideoFramer::requestVideoChannelState(QByteArray deviceID, quint8 channel)
{
    if (DeviceVideoProtocol *source = sourceProtocol()) {
        source->requestVideoChannelState(deviceID, channel);
    }
}

DeviceVideoFramer::~DeviceVideoFramer()
{
    for (auto &[topic, entry] : m_followed) {
        Q_UNUSED(topic);
        if (entry.worker && entry.worker->upstream()) {
            entry.worker->upstream()->unsubscribe();
            entry.worker->upstream()->deleteLater();
        }
    }
    if (m_broker) {
        m_broker->deleteLater();
    }
}

Subscriber *DeviceVideoFramer::subscribe(const Topic &topic, Subscriber *subscriber)
{
    return m_broker ? m_broker->subscribe(topic, subscriber) : nullptr;
}

void DeviceVideoFramer::restart()
{
    releaseBroker();
    setBroker(new Broker);
}

void DeviceVideoFramer::releaseBroker()
{
    if (!m_broker) {
        return;
    }
    for (const QMetaObject::Connection &c : qAsConst(m_brokerConnections)) {
        disconnect(c);
    }
    m_brokerConnections.clear();
    m_broker->deleteLater();
    m_broker = nullptr;
}

void DeviceVideoFramer::setBroker(Broker *broker)
{
    if (broker) {
        broker->moveToThread(thread());
        // Topic life reaches the framer at once (same thread); attributes and
        // joins queued, so that a consumer's first attribute is forwarded
        // after the upstream subscription it needs has been entered.
        m_brokerConnections = {
            connect(broker, &Broker::topicAdded, this, &DeviceVideoFramer::onVideoTopicAdded),
            connect(broker, &Broker::topicRemoved, this, &DeviceVideoFramer::onVideoTopicRemoved),
            connect(broker, &Broker::topicAttributeChanged, this,
                    &DeviceVideoFramer::onVideoTopicAttributeChanged, Qt::QueuedConnection),
            connect(broker, &Broker::subscriberAdded, this, &DeviceVideoFramer::onSubscriberAdded,
                    Qt::QueuedConnection),
        };
    }
    m_broker = broker;
}

DeviceVideoSubscriber *DeviceVideoFramer::worker(const Topic &topic) const
{
    const auto it = m_followed.find(topic);
    return it == m_followed.end() ? nullptr : it->second.worker.data();
}

void DeviceVideoFramer::setResubscribeDelays(int firstMs, int maxMs)
{
    m_firstResubscribeDelayMs = std::max(0, firstMs);
    m_maxResubscribeDelayMs = std::max(m_firstResubscribeDelayMs, maxMs);
}

void DeviceVideoFramer::onVideoTopicAdded(Topic topic)
{
    Follow &entry = m_followed[topic];
    entry.resubscribeDelayMs = m_firstResubscribeDelayMs;
    follow(topic, entry, false);
}

void DeviceVideoFramer::follow(const Topic &topic, Follow &entry, bool again)
{
    entry.generation = m_nextGeneration++;
    DeviceVideoProtocol *source = sourceProtocol();
    if (!source || !m_broker) {
        removeOwnTopic(topic);
        return;
    }
    auto *upstream = new Subscriber(nullptr, m_broker);
    upstream->setTopic(topic);
    connect(upstream, &Subscriber::unsubscribed, upstream, &QObject::deleteLater);
    DeviceVideoSubscriber *worker = createSubscriber(upstream, upstream);
    connect(source, &DeviceVideoProtocol::videoChannelStateChanged, worker,
            &DeviceVideoSubscriber::onVideoChannelStateChanged);
    connect(worker, &DeviceVideoSubscriber::frame, m_broker, &Broker::publish);
    const QPointer<DeviceVideoSubscriber> guard(worker);
    connect(upstream, &Subscriber::unsubscribed, this, [this, topic, guard](int reason) {
        if (reason == Subscriber::TopicRemoved) {
            onUpstreamRemoved(topic, guard.data());
        }
    });
    if (again) {
        // Its consumers asked for their quality long ago: ask upstream for it
        // as soon as the new subscription stands (earlier it is not heard).
        const QPointer<Subscriber> up(upstream);
        connect(upstream, &Subscriber::subscribed, this, [this, topic, up] {
            const QVariant quality =
                m_broker ? m_broker->topicAttribute(topic, VideoQualityAttribute) : QVariant();
            if (up && quality.isValid()) {
                up->setTopicAttribute(VideoQualityAttribute, quality, true);
            }
        });
    }
    if (!source->subscribe(topic, upstream)) {
        upstream->deleteLater(); // takes the worker with it
        removeOwnTopic(topic);
        return;
    }
    entry.worker = worker;
}

void DeviceVideoFramer::onUpstreamRemoved(const Topic &topic, DeviceVideoSubscriber *worker)
{
    const auto it = m_followed.find(topic);
    if (it == m_followed.end() || !worker || it->second.worker != worker) {
        return; // a subscription this framer has already left
    }
    Follow &entry = it->second;
    // The worker goes with its upstream subscriber; nothing here uses it again.
    disconnect(worker, &DeviceVideoSubscriber::frame, nullptr, nullptr);
    entry.worker = nullptr;
    const quint64 generation = entry.generation;
    const int delay = entry.resubscribeDelayMs;
    entry.resubscribeDelayMs = std::min(m_maxResubscribeDelayMs, std::max(1, delay) * 2);
    QTimer::singleShot(delay, this, [this, topic, generation] {
        const auto again = m_followed.find(topic);
        if (again == m_followed.end() || again->second.generation != generation || again->second.worker) {
            return; // its consumers left meanwhile, or it is followed already
        }
        follow(topic, again->second, true);
    });
}

void DeviceVideoFramer::onVideoTopicRemoved(Topic topic)
{
    const auto it = m_followed.find(topic);
    if (it == m_followed.end()) {
        return;
    }
    const QPointer<DeviceVideoSubscriber> worker = it->second.worker;
    m_followed.erase(it);
    if (!worker) {
        return; // removed upstream already, or waiting to be followed again
    }
    disconnect(worker, &DeviceVideoSubscriber::frame, nullptr, nullptr);
    if (Subscriber *upstream = worker->upstream()) {
        // Leaves upstream, and is deleted (with the worker) also when it has
        // not joined there yet: a subscriber destroyed before its addition
        // never joins, so the upstream topic cannot outlive its consumers.
        upstream->unsubscribe();
        upstream->deleteLater();
    }
}

void DeviceVideoFramer::onVideoTopicAttributeChanged(Topic topic, int key, QVariant value)
{
    if (key != VideoQualityAttribute) {
        return;
    }
    DeviceVideoSubscriber *w = worker(topic);
    if (w && w->upstream()) {
        // With force: every consumer's request reaches the video device
        // protocol, also when upstream already holds the value.
        w->upstream()->setTopicAttribute(key, value, true);
    }
}

void DeviceVideoFramer::onVideoChannelStateChanged(DeviceVideoProtocol::Channel channel,
                                                   DeviceVideoProtocol::ChannelState state)
{
    if (state == ChannelTransmiting) {
        const auto it = m_followed.find(Topic(channel.deviceID, channel.channel));
        if (it != m_followed.end()) {
            it->second.resubscribeDelayMs = m_firstResubscribeDelayMs;
        }
    }
    emit videoChannelStateChanged(channel, state);
}

void DeviceVideoFramer::onSubscriberAdded(Subscriber *, Topic topic)
{
    requestVideoChannelState(topic.name(), topic.kind());
}

void DeviceVideoFramer::removeOwnTopic(const Topic &topic)
{
    if (m_broker) {
        m_broker->publishSpecialMessageAsync(Publisher::RemoveTopicMessage, Message(topic, QByteArray(), 0));
    }
}

// ---- DeviceVideoSubscriber -------------------------------------------------------------------------

DeviceVideoSubscriber::DeviceVideoSubscriber(Subscriber *upstream, QObject *parent)
    : QObject(parent), m_upstream(upstream), m_topic(upstream ? upstream->topic() : Topic())
{
    if (upstream) {
        moveToThread(upstream->thread());
        connect(upstream, &Subscriber::message, this, &DeviceVideoSubscriber::onMessage);
    }
}

DeviceVideoSubscriber::~DeviceVideoSubscriber()
{
    // Null when the upstream subscriber is the one being deleted (this
    // worker is its child).
    if (m_upstream) {
        m_upstream->deleteLater();
    }
}
