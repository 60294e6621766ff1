/*
 * Test code gets its input and its evidence from plain lists. What a framer asks of its upstream
 * (topics, attributes, state requests) is appended on the source, while tests send messages, topic
 * removals and channel states the other way. Messages and topics run through a real broker that
 * the source owns; channel states are emitted directly as a signal. The consumer subscribes while
 * it is being constructed and appends whatever its subscriber and the source signal afterwards.
 */
#pragma once
// A video source that tests drive by hand, in place of the cloud's video
// device protocol or of an upstream framer, and a consumer that records
// what it receives.
#include "DeviceVideoProtocol.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QVariant>

class FakeVideoSource : public DeviceVideoProtocol
{
    Q_OBJECT
public:
    explicit FakeVideoSource(QObject *parent = nullptr)
        : DeviceVideoProtocol(parent), broker(new koq::broker::Broker(this))
    {
        connect(broker, &koq::broker::Broker::topicAdded, this,
                [this](const koq::broker::Topic &t) { added.append(t); });
        connect(broker, &koq::broker::Broker::topicRemoved, this,
                [this](const koq::broker::Topic &t) { removed.append(t); });
        connect(broker, &koq::broker::Broker::topicAttributeChanged, this,
                [this](const koq::broker::Topic &, int key, const QVariant &value) {
                    attributes.append({key, value});
                });
    }

    // With `refuse` set, the caller gets null and the subscriber it passed in is left untouched,
    // which exercises the caller's path for a failed subscription.
    koq::broker::Subscriber *subscribe(const koq::broker::Topic &topic,
                                       koq::broker::Subscriber *subscriber) override
    {
        return refuse ? nullptr : broker->subscribe(topic, subscriber);
    }
    void restart() override {}
    void requestVideoChannelState(QByteArray deviceID, quint8 channel) override
    {
        stateRequests.append({deviceID, channel});
    }

    void publish(const koq::broker::Message &message) { broker->publish(message); }
    void removeTopic(const koq::broker::Topic &topic)
    {
        broker->publishSpecialMessage(koq::broker::Publisher::RemoveTopicMessage,
                                      koq::broker::Message(topic, QByteArray(), 0));
    }
    // Goes round the broker, so listeners hear it whether or not they hold a subscription to that
    // channel.
    void announce(const QByteArray &cid, quint8 channel, ChannelState state)
    {
        Channel c;
        c.deviceID = cid;
        c.channel = channel;
        emit videoChannelStateChanged(c, state);
    }

    koq::broker::Broker *broker;
    bool refuse = false;
    QList<koq::broker::Topic> added;
    QList<koq::broker::Topic> removed;
    QList<QPair<int, QVariant>> attributes;
    QList<QPair<QByteArray, quint8>> stateRequests;
};

// Subscribes on construction and records messages, joins and leaving.
class Consumer : public QObject
{
    Q_OBJECT
public:
    // Passing null leaves it to the source to supply the subscriber. If the source refuses,
    // nothing is connected and the fields keep their defaults.
    Consumer(DeviceVideoProtocol *source, const koq::broker::Topic &topic, QVariant quality = QVariant())
    {
        subscriber = source->subscribe(topic, nullptr);
        if (!subscriber) {
            return;
        }
        connect(subscriber, &koq::broker::Subscriber::message, this,
                [this](const koq::broker::Message &m) { messages.append(m); });
        // The quality is sent only after the join is confirmed. The default, an invalid QVariant,
        // sends none, so the source records no attribute for such a consumer.
        connect(subscriber, &koq::broker::Subscriber::subscribed, this, [this, quality] {
            joined = true;
            if (quality.isValid()) {
                subscriber->setTopicAttribute(VideoQualityAttribute, quality, true);
            }
        });
        connect(subscriber, &koq::broker::Subscriber::unsubscribed, this, [this](int reason) {
            left = true;
            leftReason = reason;
        });
        // Not filtered by channel: states of every channel the source announces end up in
        // `states`.
        connect(
            source, &DeviceVideoProtocol::videoChannelStateChanged, this,
            [this](DeviceVideoProtocol::Channel, DeviceVideoProtocol::ChannelState s) { states.append(s); });
    }
    ~Consumer() override { delete subscriber; }

    koq::broker::Subscriber *subscriber = nullptr;
    QList<koq::broker::Message> messages;
    QList<DeviceVideoProtocol::ChannelState> states;
    bool joined = false;
    bool left = false;
    int leftReason = -1;
};
