#pragma once
// The in-process bus that carries the device streams.
//
// A stream source owns a Broker and publishes Messages on Topics; a consumer
// subscribes to a topic through the source's subscribe(), connects to its
// Subscriber's signals and receives every message of the topic:
//
//     auto *s = new koq::broker::Subscriber;  // connect first: a broker in
//     connect(s, &koq::broker::Subscriber::message, this, &Consumer::onMessage);  // another
//     connect(s, &koq::broker::Subscriber::subscribed, this, [s] {  // thread may add it at once
//         s->setTopicAttribute(VideoQualityAttribute, 0x83, true); // attributes only once subscribed
//     });
//     connect(s, &koq::broker::Subscriber::unsubscribed, s, &QObject::deleteLater);
//     source->subscribe(koq::broker::Topic(cid, channel), s);
//     ...
//     s->unsubscribe(); // leaves; `unsubscribed` follows
//
// subscribe(topic) without a subscriber makes one; its signals may then have
// been emitted before the caller connects when the broker lives in another
// thread, so pass your own there.
//
// Topic life: a topic exists while it has subscribers. The broker reports a
// topic's first subscriber (topicAdded) and its end (topicRemoved: the last
// subscriber left, or the source removed the topic with RemoveTopicMessage,
// in which case every subscriber gets `unsubscribed(TopicRemoved)`).
// Topic attributes are integer-keyed values that subscribers set to ask
// something of the source (the camera quality of a video topic).
//
// Threads: a broker lives in one thread, and its tables change only there.
// subscribe(), publishAsync(), publishSpecialMessageAsync(), a Publisher's
// signals and a Subscriber's unsubscribe() / setTopicAttribute() may be
// used from any thread; they reach the broker's thread through queued
// calls. The broker delivers in its own thread: Subscriber::deliver() only
// emits `message`, and the consumer's connection carries a copy of the
// message (payload shared) into the consumer's thread, in publish order.
//
// Lifetime: a subscriber made by subscribe() without one given has no
// parent; its user deletes it, normally on `unsubscribed`. A subscriber
// destroyed while it still stands in a topic table is never called again:
// the broker drops it (reporting topicRemoved when it was the topic's last
// subscriber, but no subscriberRemoved, whose pointer would be dangling).
#include "brokermessage.h"

#include <QObject>
#include <QVariant>
#include <QVector>

#include <atomic>
#include <map>
#include <memory>
#include <system_error>

namespace koq {
namespace broker {

class Subscriber;

namespace detail {
struct SubscriberLink;
}

// Sends messages of one topic to a broker through signals, so that a source
// in another thread can publish or remove the topic (queued), or one in the
// broker's thread at once. Owned by its creator.
class Publisher : public QObject
{
    Q_OBJECT
public:
    enum SpecialMessageType
    {
        NormalMessage = 0,
        RemoveTopicMessage = 1
    };
    Q_ENUM(SpecialMessageType)

    explicit Publisher(Broker *broker, QObject *parent = nullptr);

    Topic topic() const { return m_topic; }
    void setTopic(const Topic &topic) { m_topic = topic; }
    Broker *broker() const { return m_broker; }

    // Emits sendSpecialMessage(type, copy of msg).
    void publishSpecial(int type, const Message &msg);

signals:
    void send(const koq::broker::Message &msg);
    void sendSpecialMessage(int specialMsgType, koq::broker::Message msg);

private:
    Topic m_topic;
    Broker *m_broker = nullptr;
};

class Broker : public QObject
{
    Q_OBJECT
public:
    explicit Broker(QObject *parent = nullptr);
    // Every subscriber still in the topic table receives
    // `unsubscribed(TopicRemoved)`; no other signal is emitted and no
    // subscriber is deleted.
    ~Broker() override;

    // Any thread. Returns at once with the subscriber (the given one, or a
    // new Subscriber without parent), its topic and id set; it joins the
    // topic table later, from the broker thread's event queue (also when
    // called there), and then emits `subscribed`. Null for an invalid topic.
    // Ids are unique per broker, never 0, and rise in the order of calls.
    Subscriber *subscribe(const Topic &topic, Subscriber *subscriber = nullptr);

    // A Publisher for the topic, without parent, owned by the caller; null
    // for an invalid topic.
    Publisher *createPublisher(const Topic &topic);

    // publish / publishSpecialMessage in the broker's thread: at once when
    // the caller is there, queued otherwise.
    void publishAsync(const Message &data);
    void publishSpecialMessageAsync(int type, const Message &data);

    // Broker thread: hands the message (its broker left unset) to one
    // subscriber alone, when that subscriber still stands in the table under
    // the message's topic and is alive. The pointer is compared, never
    // followed otherwise, so it may come from a queued signal of a consumer
    // that has left or is gone. Answers whether it was delivered.
    bool deliverTo(Subscriber *subscriber, const Message &msg);

    // The topics that have subscribers now, in topic order (broker thread).
    QVector<Topic> topics() const;
    // The number of subscribers of a topic (broker thread).
    int subscriberCount(const Topic &topic) const;
    // The value of a topic attribute, invalid when not set (broker thread).
    QVariant topicAttribute(const Topic &topic, int key) const;

signals:
    void topicAdded(koq::broker::Topic topic);
    void topicRemoved(koq::broker::Topic topic);
    void topicAttributeChanged(koq::broker::Topic topic, int key, QVariant value);
    void subscriberAdded(koq::broker::Subscriber *subscriber, koq::broker::Topic topic);
    void subscriberRemoved(koq::broker::Subscriber *subscriber);
    void unknowTopicData(koq::broker::Topic topic, koq::broker::Message data);
    void _publicAsync(const koq::broker::Message &data);
    void _publishSpecialMessageAsync(int specialMsgType, koq::broker::Message data);

public slots:
    void publishSpecialMessage(int specialMsgType, const koq::broker::Message &data);
    void publish(const koq::broker::Message &data);
    // Owner's entry: sets the attribute and reports it when the value
    // changed, or always with force.
    void setTopicAttribute(const koq::broker::Topic &topic, int key, QVariant value, bool force = false);
    // For a subscriber's own requestUnsubscribe / topicAttributeChanged:
    // they act for the sending subscriber when it stands in the table.
    void unsubscribe();
    void subscribeAttributeChanged(int key, QVariant value, bool force);
    void onTopicRemoved(koq::broker::Topic topic);
    // Enters a live subscriber (topic and id already set) in the table.
    void onSubscriberAdd(koq::broker::Subscriber *subscriber);

protected:
    // Called for every subscriber that joins, before it enters the table:
    // connects its requestUnsubscribe and topicAttributeChanged to this
    // broker (once per subscriber and broker).
    virtual void prepareSubscriber(Subscriber *subscriber);

private:
    using LinkPtr = std::shared_ptr<detail::SubscriberLink>;
    struct AttributeRecord
    {
        Topic topic;
        QVector<QPair<int, QVariant>> values;
    };

    void addSubscriber(const LinkPtr &link, const Topic &topic);
    void unsubscribeLink(const LinkPtr &link);
    void setAttributeFromLink(const LinkPtr &link, int key, const QVariant &value, bool force);
    void dropDestroyed(const LinkPtr &link);
    LinkPtr linkOfSender() const;
    void leaveTable(const LinkPtr &link);

    // Entries of one topic in the order they were added; delivery runs from
    // the back (the most recent first). The vector is implicitly shared, so
    // a publish takes its snapshot for one reference count.
    std::map<Topic, QVector<LinkPtr>> m_topics;
    QVector<AttributeRecord> m_attributes;
    std::atomic<quint64> m_nextId{1};

    friend class Subscriber;
};

// A consumer's handle on one topic of one broker.
class Subscriber : public QObject
{
    Q_OBJECT
public:
    enum UnsubscribeReason
    {
        None = 0,
        TopicRemoved = 1
    };
    Q_ENUM(UnsubscribeReason)

    // broker: the broker it is made for; may be null for a subscriber that
    // is handed to some source's subscribe().
    explicit Subscriber(Broker *broker = nullptr, QObject *parent = nullptr);
    ~Subscriber() override;

    Topic topic() const;
    // Sets the topic of a subscriber that is not subscribed yet; subscribe()
    // sets it anyway.
    void setTopic(const Topic &topic);
    // 0 until subscribe().
    quint64 id() const;
    Broker *broker() const { return m_broker; }

    // Called by the broker in the broker's thread; emits `message`.
    virtual void deliver(const koq::broker::Message &msg);

    // Any thread: asks the broker to take this subscriber out (emits
    // requestUnsubscribe). `unsubscribed(None)` follows.
    void unsubscribe();
    // Any thread: asks the broker to set an attribute of this subscriber's
    // topic. Only a subscriber that has joined (after `subscribed`) is heard.
    void setTopicAttribute(int key, const QVariant &value, bool force = false);

signals:
    void message(koq::broker::Message msg);
    void requestUnsubscribe();
    // reason: UnsubscribeReason.
    void unsubscribed(int reason);
    void subscribed();
    void topicAttributeChanged(int key, QVariant value, bool force);

protected:
    // A subclass that overrides deliver() calls this first in its
    // destructor, so that the broker stops calling it before its own part
    // is gone. Safe to call more than once.
    void detachFromBroker();

private:
    friend class Broker;
    Broker *m_broker = nullptr;
    std::shared_ptr<detail::SubscriberLink> m_link;
};

// A per-subscriber transformer of messages: handleMessage takes the input
// and emits `message` with what it makes of it.
class SubscribeWrapper : public QObject
{
    Q_OBJECT
public:
    explicit SubscribeWrapper(QObject *parent = nullptr);

public slots:
    virtual void handleMessage(const koq::broker::Message &msg) = 0;

signals:
    void message(koq::broker::Message msg);
};

// A subscriber whose messages first hop into its own thread and, when a
// wrapper is set, pass through the wrapper before `message`.
class WrappableSubscriber : public Subscriber
{
    Q_OBJECT
public:
    explicit WrappableSubscriber(Broker *broker = nullptr, QObject *parent = nullptr);
    ~WrappableSubscriber() override;

    void deliver(const koq::broker::Message &msg) override;

    // Takes over the wrapper; a replaced one is deleted later. Null restores
    // plain delivery.
    void setWrapper(SubscribeWrapper *wrapper);
    SubscribeWrapper *wrapper() const { return m_wrapper; }

signals:
    void __requestWrap(koq::broker::Message msg);

public slots:
    void handleMessage(const koq::broker::Message &msg);

private:
    SubscribeWrapper *m_wrapper = nullptr;
};

// Declared for request/answer use of the bus; nothing creates it yet.
class Reply : public QObject
{
    Q_OBJECT
public:
    explicit Reply(QObject *parent = nullptr);

signals:
    void message(const koq::broker::Message &msg);
    void error(std::error_code code);
};

} // namespace broker
} // namespace koq
