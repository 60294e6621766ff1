#pragma once
// A video framer: a video source derived from another one. Towards its
// consumers it is a DeviceVideoProtocol (subscribe to (device CID, camera
// channel), receive messages, channel states and set the camera quality);
// behind every topic that has consumers it holds one subscription to its
// upstream source and one worker (DeviceVideoSubscriber) that turns each
// upstream message into messages of its own on the framer's broker.
//
// Pulled by its consumers: the upstream subscription of a topic exists while
// the framer's broker has consumers on it, so the first consumer anywhere
// down the chain opens the camera channel at the cloud and the last one
// closes it.
//
// When the upstream source removes a topic that still has consumers here
// (the cloud refused or dropped the channel, the device went away), the
// worker goes with the upstream subscription and is never used again; the
// consumers stay subscribed and the framer follows the topic again after a
// pause (2 s, doubling up to 30 s until the channel transmits again),
// asking upstream for the quality its consumers asked for. So a viewer or a
// relay on a framer gets the stream back when the device returns.
//
// Threads: a framer, its broker, its upstream subscribers and its workers
// live in one thread (the cloud library's video data thread for the chain of
// the program), where every upstream message is handled synchronously inside
// the publish that delivers it. Consumers may live anywhere.
#include "DeviceVideoProtocol.h"

#include <QPointer>
#include <QVector>

#include <map>

class DeviceVideoSubscriber;

class DeviceVideoFramer : public DeviceVideoProtocol
{
    Q_OBJECT
public:
    // No broker until restart(); move the framer into its thread first.
    // givenSource: the upstream source to use instead of the process-wide
    // one (chains of their own, tests); null for the process-wide one.
    explicit DeviceVideoFramer(DeviceVideoProtocol *givenSource = nullptr, QObject *parent = nullptr);
    // Leaves every upstream topic; the broker is deleted later.
    ~DeviceVideoFramer() override;

    // Null before the first restart().
    koq::broker::Subscriber *subscribe(const koq::broker::Topic &topic,
                                       koq::broker::Subscriber *subscriber) override;
    // A new broker, moved into the framer's thread; the old one is released.
    void restart() override;
    // Forwarded to the upstream source, so that the answer comes from the
    // video device protocol at the top of the chain.
    void requestVideoChannelState(QByteArray deviceID, quint8 channel) override;

    virtual void releaseBroker();
    virtual void setBroker(koq::broker::Broker *broker);
    koq::broker::Broker *broker() const { return m_broker; }

    // The upstream source; null when there is none (the topic is removed).
    virtual DeviceVideoProtocol *sourceProtocol() = 0;
    // The worker of one topic, a child of `parent` (the upstream subscriber).
    virtual DeviceVideoSubscriber *createSubscriber(koq::broker::Subscriber *upstream, QObject *parent) = 0;

    // The worker of a topic; null while none is running (framer's thread).
    DeviceVideoSubscriber *worker(const koq::broker::Topic &topic) const;
    // Pauses before following a topic again that upstream removed while its
    // consumers stayed: the first, then doubling up to the last (ms).
    void setResubscribeDelays(int firstMs, int maxMs);

    // Sets a process-wide framer up over its source: channel states of the
    // source pass through it, it moves into `thread` (when given) and gets
    // its broker there.
    static void start(DeviceVideoFramer *framer, DeviceVideoProtocol *source, QThread *thread);

public slots:
    virtual void onVideoTopicAdded(koq::broker::Topic topic);
    virtual void onVideoTopicRemoved(koq::broker::Topic topic);
    virtual void onVideoTopicAttributeChanged(koq::broker::Topic topic, int key, QVariant value);
    virtual void onVideoChannelStateChanged(DeviceVideoProtocol::Channel channel,
                                            DeviceVideoProtocol::ChannelState state);
    virtual void onSubscriberAdded(koq::broker::Subscriber *subscriber, koq::broker::Topic topic);

protected:
    // The source given at construction, else the process-wide one.
    template<typename ProcessWide> DeviceVideoProtocol *givenSourceOr(ProcessWide processWide)
    {
        return m_hasGivenSource ? m_givenSource.data() : processWide();
    }

private:
    struct Follow
    {
        // Null while the topic waits to be followed again.
        QPointer<DeviceVideoSubscriber> worker;
        // Next pause before following again (ms).
        int resubscribeDelayMs = 0;
        // Tells a pending re-follow whether it is still wanted.
        quint64 generation = 0;
    };

    // again: after upstream removed the topic.
    void follow(const koq::broker::Topic &topic, Follow &entry, bool again);
    void onUpstreamRemoved(const koq::broker::Topic &topic, DeviceVideoSubscriber *worker);
    void removeOwnTopic(const koq::broker::Topic &topic);

    const QPointer<DeviceVideoProtocol> m_givenSource;
    const bool m_hasGivenSource;
    std::map<koq::broker::Topic, Follow> m_followed;
    koq::broker::Broker *m_broker = nullptr;
    QVector<QMetaObject::Connection> m_brokerConnections;
    int m_firstResubscribeDelayMs = 2000;
    int m_maxResubscribeDelayMs = 30000;
    quint64 m_nextGeneration = 1;
};

// The per-topic worker of a framer: receives every upstream message of its
// topic (onMessage, synchronously, in publish order) and every channel state
// of the upstream source (for all channels), and emits `frame` for each
// message it makes, on its own topic. A child of its upstream subscriber:
// deleting that subscriber deletes the worker.
class DeviceVideoSubscriber : public QObject
{
    Q_OBJECT
public:
    DeviceVideoSubscriber(koq::broker::Subscriber *upstream, QObject *parent = nullptr);
    // Schedules the upstream subscriber for deletion, unless it is the one
    // being deleted.
    ~DeviceVideoSubscriber() override;

    koq::broker::Subscriber *upstream() const { return m_upstream; }
    koq::broker::Topic topic() const { return m_topic; }

signals:
    void frame(const koq::broker::Message &message);

public slots:
    virtual void onVideoChannelStateChanged(DeviceVideoProtocol::Channel channel,
                                            DeviceVideoProtocol::ChannelState state) = 0;
    virtual void onMessage(const koq::broker::Message &message) = 0;

private:
    QPointer<koq::broker::Subscriber> m_upstream;
    const koq::broker::Topic m_topic;
};
