/*
 * Routes messages by topic to subscribers that may live in other threads. The broker's table maps
 * a topic to shared links instead of subscriber pointers, so an entry or a queued call can outlast
 * its subscriber. subscribe() stamps the link and queues the addition; publish() then calls
 * deliver() on each live subscriber of the topic. Entries leave on an unsubscribe request, on a
 * topic-removing message or after the subscriber's destruction. The table and the attributes have
 * no lock and belong to the broker's thread; the mutex guards a link's changing fields only.
 */
#include "broker.h"

#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <mutex>

namespace koq {
namespace broker {
namespace detail {

// What a broker's table holds of a subscriber. The subscriber may live and
// die in another thread than the broker, so every call into it from the
// broker's thread is made under `mutex`, and the subscriber's destructor
// clears `alive` under the same mutex: once it has, the broker never calls
// the subscriber again. The mutex is recursive because a consumer may
// destroy its subscriber from a slot that the broker is calling.
struct SubscriberLink
{
    explicit SubscriberLink(Subscriber *s) : self(s), alive(s) {}

    // A broker whose table holds entries of this subscriber: how many, and
    // the connections of the subscriber's requests to that broker.
    struct Membership
    {
        Broker *broker;
        // A subscriber added twice counts 2; the two connections below are cut when the count
        // reaches 0.
        int entries;
        QMetaObject::Connection unsubscribe;
        QMetaObject::Connection attribute;
    };

    // Call with `mutex` held. The pointer leads into `memberships` and is void once an entry is
    // appended or removed.
    Membership *membership(const Broker *broker)
    {
        for (Membership &m : memberships) {
            if (m.broker == broker) {
                return &m;
            }
        }
        return nullptr;
    }

    // Identity only: compared, never dereferenced.
    Subscriber *const self;

    std::recursive_mutex mutex;
    // Guarded by mutex.
    Subscriber *alive;
    Topic topic;
    quint64 id = 0;
    QVector<Membership> memberships;
};

} // namespace detail

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

void registerMetaTypes()
{
    // A static initialiser runs once, even when brokers are built in several threads at the same
    // time.
    static const bool registered = [] {
        qRegisterMetaType<Topic>();
        qRegisterMetaType<Topic>("::koq::broker:: Topic");
        qRegisterMetaType<Message>();
        qRegisterMetaType<Message>("::koq::broker:: Message");
        qRegisterMetaType<Subscriber *>();
        return true;
    }();
    Q_UNUSED(registered);
}

} // namespace

// ---- Publisher ----------------------------------------------------------------------------------

Publisher::Publisher(Broker *broker, QObject *parent) : QObject(parent), m_broker(broker) {}

void Publisher::publishSpecial(int type, const Message &msg)
{
    emit sendSpecialMessage(type, msg);
}

// ---- Broker --------------------------------------------------------------------------------------

Broker::Broker(QObject *parent) : QObject(parent)
{
    registerMetaTypes();
    // Every path that emits topicRemoved thereby drops the topic's attributes too.
    connect(this, &Broker::topicRemoved, this, &Broker::onTopicRemoved);
    // The connection type is automatic: a call from another thread is queued, while one from the
    // broker's own thread is delivered before publishAsync() returns.
    connect(this, &Broker::_publicAsync, this, &Broker::publish);
    connect(this, &Broker::_publishSpecialMessageAsync, this, &Broker::publishSpecialMessage);
}

Broker::~Broker()
{
    // Moved out first, so that a slot reached from `unsubscribed` below cannot alter the lists
    // being walked.
    const auto topics = std::move(m_topics);
    for (const auto &[topic, links] : topics) {
        Q_UNUSED(topic);
        for (int i = links.size() - 1; i >= 0; --i) {
            const LinkPtr &link = links.at(i);
            Lock lock(link->mutex);
            // Without its membership the subscriber's destructor posts nothing to this broker,
            // which will be gone by then. For a subscriber that stands twice, the second pass
            // finds nothing left to erase.
            link->memberships.erase(std::remove_if(link->memberships.begin(), link->memberships.end(),
                                                   [this](const auto &m) { return m.broker == this; }),
                                    link->memberships.end());
            if (link->alive) {
                emit link->alive->unsubscribed(Subscriber::TopicRemoved);
            }
        }
    }
}

Subscriber *Broker::subscribe(const Topic &topic, Subscriber *subscriber)
{
    if (!topic.isValid()) {
        return nullptr;
    }
    if (!subscriber) {
        subscriber = new Subscriber(this);
    }
    quint64 id;
    do {
        // Relaxed order is enough: the numbers need only differ from one another and publish no
        // other data.
        id = m_nextId.fetch_add(1, std::memory_order_relaxed);
    } while (id == 0); // 0 marks "not subscribed"; skipped after a wrap
    LinkPtr link = subscriber->m_link;
    {
        Lock lock(link->mutex);
        // Set in the caller's thread, so topic() and id() are right as soon as subscribe()
        // returns. The table learns of the subscriber only when the queued addition runs; messages
        // published before that do not reach it.
        link->topic = topic;
        link->id = id;
    }
    // The link, not the pointer, crosses into the broker's thread: the
    // subscriber may be gone by the time the addition runs.
    QMetaObject::invokeMethod(
        this, [this, link, topic] { addSubscriber(link, topic); }, Qt::QueuedConnection);
    return subscriber;
}

Publisher *Broker::createPublisher(const Topic &topic)
{
    if (!topic.isValid()) {
        return nullptr;
    }
    auto *publisher = new Publisher(this);
    publisher->setTopic(topic);
    // Sending from another thread is queued to the broker, so the table is still read in its own
    // thread.
    connect(publisher, &Publisher::send, this, &Broker::publish);
    connect(publisher, &Publisher::sendSpecialMessage, this, &Broker::publishSpecialMessage);
    return publisher;
}

void Broker::publishAsync(const Message &data)
{
    emit _publicAsync(data);
}

void Broker::publishSpecialMessageAsync(int type, const Message &data)
{
    emit _publishSpecialMessageAsync(type, data);
}

QVector<Topic> Broker::topics() const
{
    QVector<Topic> out;
    out.reserve(int(m_topics.size()));
    for (const auto &entry : m_topics) {
        out.append(entry.first);
    }
    return out;
}

int Broker::subscriberCount(const Topic &topic) const
{
    const auto it = m_topics.find(topic);
    return it == m_topics.end() ? 0 : it->second.size();
}

QVariant Broker::topicAttribute(const Topic &topic, int key) const
{
    for (const AttributeRecord &record : m_attributes) {
        if (record.topic == topic) {
            for (const auto &entry : record.values) {
                if (entry.first == key) {
                    return entry.second;
                }
            }
            // setTopicAttribute() keeps one record per topic, so no later record can hold the key.
            // An unknown topic or key gives an invalid QVariant.
            break;
        }
    }
    return {};
}

void Broker::publish(const Message &data)
{
    const Topic topic = data.topic();
    if (!topic.isValid()) {
        return;
    }
    const auto it = m_topics.find(topic);
    if (it == m_topics.end()) {
        emit unknowTopicData(topic, data);
        return;
    }
    // A consumer called directly may leave or join while we deliver; the
    // snapshot keeps this publish to the subscribers it started with.
    const QVector<LinkPtr> links = it->second;
    // One copy, marked with this broker, serves all subscribers; the caller's message stays
    // unmarked.
    Message copy(data);
    copy.setBroker(this);
    // The newest entry is served first: after A, B and C have joined, the order is C, B, A.
    for (int i = links.size() - 1; i >= 0; --i) {
        const LinkPtr &link = links.at(i);
        // Held during the whole delivery, so a subscriber being destroyed in another thread waits
        // in its destructor until the call is over.
        Lock lock(link->mutex);
        if (link->alive) {
            link->alive->deliver(copy);
        }
    }
}

// Delivers to one subscriber of the message's topic, and once only even if it stands there twice.
// The message goes out as given, without the broker mark that publish() sets. False means that
// nothing was delivered.
bool Broker::deliverTo(Subscriber *subscriber, const Message &msg)
{
    const auto it = m_topics.find(msg.topic());
    if (!subscriber || it == m_topics.end()) {
        return false;
    }
    for (const LinkPtr &link : it->second) {
        if (link->self != subscriber) {
            continue;
        }
        Lock lock(link->mutex);
        if (!link->alive) {
            return false;
        }
        link->alive->deliver(msg);
        return true;
    }
    return false;
}

void Broker::publishSpecialMessage(int specialMsgType, const Message &data)
{
    if (specialMsgType == Publisher::NormalMessage) {
        publish(data);
        return;
    }
    // Types other than these two are ignored.
    if (specialMsgType != Publisher::RemoveTopicMessage) {
        return;
    }
    const Topic topic = data.topic();
    QVector<LinkPtr> links;
    const auto it = m_topics.find(topic);
    if (it != m_topics.end()) {
        links = it->second;
        // The topic is gone before any subscriber is called, so a slot that publishes to it from
        // here gets unknowTopicData instead of a second delivery.
        m_topics.erase(it);
    }
    for (int i = links.size() - 1; i >= 0; --i) {
        const LinkPtr &link = links.at(i);
        // Runs once per entry, so for a subscriber that stands twice the count goes from 2 to 1 to
        // 0 and the connections are cut on the second pass.
        leaveTable(link);
        Lock lock(link->mutex);
        if (Subscriber *s = link->alive) {
            s->deliver(data);
            emit subscriberRemoved(s);
            // Asked again because a slot of subscriberRemoved may have destroyed the subscriber,
            // which the recursive mutex allows in this thread.
            if (link->alive) {
                emit s->unsubscribed(Subscriber::TopicRemoved);
            }
        }
    }
    // Emitted even if nobody had subscribed, since attributes may have been set for the topic all
    // the same.
    emit topicRemoved(topic);
}

void Broker::setTopicAttribute(const Topic &topic, int key, QVariant value, bool force)
{
    AttributeRecord *record = nullptr;
    for (AttributeRecord &r : m_attributes) {
        if (r.topic == topic) {
            record = &r;
            break;
        }
    }
    if (!record) {
        m_attributes.append({topic, {}});
        record = &m_attributes.last();
    }
    for (auto &entry : record->values) {
        if (entry.first == key) {
            // Setting a key to 5 twice announces it once, or twice with `force`. A key that is new
            // to the topic is announced in either case.
            if (!force && entry.second == value) {
                return;
            }
            entry.second = value;
            emit topicAttributeChanged(topic, key, value);
            return;
        }
    }
    record->values.append({key, value});
    emit topicAttributeChanged(topic, key, value);
}

void Broker::unsubscribe()
{
    // The caller is known only through sender(), so this works as a slot of a subscriber's signal;
    // a plain call finds no link and does nothing.
    if (const LinkPtr link = linkOfSender()) {
        unsubscribeLink(link);
    }
}

void Broker::subscribeAttributeChanged(int key, QVariant value, bool force)
{
    if (const LinkPtr link = linkOfSender()) {
        setAttributeFromLink(link, key, value, force);
    }
}

void Broker::onTopicRemoved(Topic topic)
{
    for (int i = 0; i < m_attributes.size(); ++i) {
        if (m_attributes.at(i).topic == topic) {
            m_attributes.remove(i);
            return;
        }
    }
}

// Joins at once instead of through the queue, so it must run in the broker's thread.
void Broker::onSubscriberAdd(Subscriber *subscriber)
{
    if (subscriber) {
        addSubscriber(subscriber->m_link, subscriber->topic());
    }
}

void Broker::prepareSubscriber(Subscriber *subscriber)
{
    const LinkPtr link = subscriber->m_link;
    // addSubscriber() already holds this mutex when it calls here; the recursive type lets it be
    // taken again.
    Lock lock(link->mutex);
    detail::SubscriberLink::Membership *m = link->membership(this);
    if (!m) {
        return;
    }
    // Functors that hold the link rather than slots that look at sender():
    // a queued request may arrive after its subscriber was destroyed.
    m->unsubscribe =
        connect(subscriber, &Subscriber::requestUnsubscribe, this, [this, link] { unsubscribeLink(link); });
    m->attribute = connect(subscriber, &Subscriber::topicAttributeChanged, this,
                           [this, link](int key, const QVariant &value, bool force) {
                               setAttributeFromLink(link, key, value, force);
                           });
}

void Broker::addSubscriber(const LinkPtr &link, const Topic &topic)
{
    Subscriber *s;
    {
        Lock lock(link->mutex);
        s = link->alive;
        if (!s) {
            return; // destroyed before it could join
        }
        detail::SubscriberLink::Membership *m = link->membership(this);
        if (!m) {
            // Connected once per broker, not once per entry: with two connections a single
            // unsubscribe request would remove both entries of a doubled subscriber.
            link->memberships.append({this, 0, {}, {}});
            prepareSubscriber(s);
            // Looked up anew, as the entry did not exist at the first lookup.
            m = link->membership(this);
        }
        ++m->entries;
    }
    // A subscriber passed to subscribe() twice stands twice and is served twice.
    QVector<LinkPtr> &links = m_topics[topic];
    links.append(link);
    // Worked out before the signals, because their slots may change the table and leave `links`
    // dangling.
    const bool first = links.size() == 1;
    emit subscriberAdded(s, topic);
    if (first) {
        emit topicAdded(topic);
    }
    Lock lock(link->mutex);
    // Read again under the lock: the subscriber may have been destroyed while the signals above
    // ran unlocked.
    if (link->alive) {
        emit link->alive->subscribed();
    }
}

void Broker::unsubscribeLink(const LinkPtr &link)
{
    Topic topic;
    {
        Lock lock(link->mutex);
        topic = link->topic;
    }
    const auto it = m_topics.find(topic);
    if (it == m_topics.end()) {
        return;
    }
    QVector<LinkPtr> &links = it->second;
    // One request takes out one entry, the newest, so a subscriber that joined twice must ask
    // twice.
    const int at = links.lastIndexOf(link);
    if (at < 0) {
        return;
    }
    links.remove(at);
    // Kept in a variable because erasing the topic destroys the list that `links` refers to.
    const bool last = links.isEmpty();
    if (last) {
        m_topics.erase(it);
    }
    leaveTable(link);
    {
        Lock lock(link->mutex);
        if (Subscriber *s = link->alive) {
            // The table is already up to date here, so a slot that asks subscriberCount() gets the
            // number without this entry.
            emit subscriberRemoved(s);
            if (link->alive) {
                emit s->unsubscribed(Subscriber::None);
            }
        }
    }
    if (last) {
        emit topicRemoved(topic);
    }
}

void Broker::setAttributeFromLink(const LinkPtr &link, int key, const QVariant &value, bool force)
{
    Topic topic;
    {
        Lock lock(link->mutex);
        topic = link->topic;
    }
    const auto it = m_topics.find(topic);
    // A queued request can arrive after the subscriber has left the topic; it must not set
    // attributes then.
    if (it == m_topics.end() || !it->second.contains(link)) {
        return;
    }
    setTopicAttribute(topic, key, value, force);
}

// Runs in the broker's thread some time after the subscriber's destructor. It searches all topics
// and takes out every entry of the link; subscriberRemoved and unsubscribed are not emitted, as
// there is no object left to name.
void Broker::dropDestroyed(const LinkPtr &link)
{
    QVector<Topic> emptied;
    for (auto it = m_topics.begin(); it != m_topics.end();) {
        if (it->second.removeAll(link) > 0 && it->second.isEmpty()) {
            emptied.append(it->first);
            it = m_topics.erase(it);
        } else {
            ++it;
        }
    }
    // Emitted after the loop, because a slot that changes the table could invalidate the iterator.
    for (const Topic &topic : emptied) {
        emit topicRemoved(topic);
    }
}

Broker::LinkPtr Broker::linkOfSender() const
{
    const QObject *from = sender();
    if (!from) {
        return {};
    }
    // Finds only subscribers that stand in the table; for others the result is null and the
    // calling slot does nothing.
    for (const auto &entry : m_topics) {
        for (const LinkPtr &link : entry.second) {
            if (link->self == from) {
                return link;
            }
        }
    }
    return {};
}

void Broker::leaveTable(const LinkPtr &link)
{
    Lock lock(link->mutex);
    for (int i = 0; i < link->memberships.size(); ++i) {
        auto &m = link->memberships[i];
        if (m.broker == this && --m.entries <= 0) {
            // Gone from this table: later requests of the subscriber are
            // not heard here, until it subscribes again.
            disconnect(m.unsubscribe);
            disconnect(m.attribute);
            // This ends the life of `m`, hence the immediate return.
            link->memberships.remove(i);
            return;
        }
    }
}

// ---- Subscriber ------------------------------------------------------------------------------------

Subscriber::Subscriber(Broker *broker, QObject *parent)
    : QObject(parent), m_broker(broker), m_link(std::make_shared<detail::SubscriberLink>(this))
{
}

Subscriber::~Subscriber()
{
    detachFromBroker();
}

void Subscriber::detachFromBroker()
{
    const auto link = m_link;
    Lock lock(link->mutex);
    // For a WrappableSubscriber this is the second call, from the base destructor, and there is
    // nothing left to do.
    if (!link->alive) {
        return;
    }
    // From here on no broker calls the subscriber. The queued calls below hold their own share of
    // the link, so they can still compare table entries once the subscriber's memory is gone.
    link->alive = nullptr;
    for (const auto &m : link->memberships) {
        // Posted under the lock: a broker's destructor takes this lock
        // before it is done, so the broker is still an object here. Its
        // table drops the entries in its own thread.
        Broker *b = m.broker;
        QMetaObject::invokeMethod(
            b, [b, link] { b->dropDestroyed(link); }, Qt::QueuedConnection);
    }
}

Topic Subscriber::topic() const
{
    Lock lock(m_link->mutex);
    return m_link->topic;
}

void Subscriber::setTopic(const Topic &topic)
{
    Lock lock(m_link->mutex);
    // Changes the link only; entries already in a broker's table are not moved.
    m_link->topic = topic;
}

quint64 Subscriber::id() const
{
    Lock lock(m_link->mutex);
    // 0 until the first subscribe(); unsubscribing does not reset it.
    return m_link->id;
}

void Subscriber::deliver(const Message &msg)
{
    // Runs in the thread of the delivering broker with the link's mutex held, so a slow, directly
    // connected slot holds up that broker.
    emit message(msg);
}

void Subscriber::unsubscribe()
{
    // Travels over the connection that prepareSubscriber() makes, so it takes effect only once the
    // queued addition has run.
    emit requestUnsubscribe();
}

void Subscriber::setTopicAttribute(int key, const QVariant &value, bool force)
{
    emit topicAttributeChanged(key, value, force);
}

// ---- SubscribeWrapper, WrappableSubscriber, Reply -----------------------------------------------

SubscribeWrapper::SubscribeWrapper(QObject *parent) : QObject(parent) {}

WrappableSubscriber::WrappableSubscriber(Broker *broker, QObject *parent) : Subscriber(broker, parent)
{
    // The default route from deliver() to `message`; setWrapper() replaces it with one through the
    // wrapper.
    connect(this, &WrappableSubscriber::__requestWrap, this, &WrappableSubscriber::handleMessage);
}

WrappableSubscriber::~WrappableSubscriber()
{
    // Must happen here and not just in the base destructor: by then this class's part is
    // destroyed, and a broker in another thread could still be calling deliver().
    detachFromBroker();
}

void WrappableSubscriber::deliver(const Message &msg)
{
    emit __requestWrap(msg);
}

void WrappableSubscriber::handleMessage(const Message &msg)
{
    emit message(msg);
}

void WrappableSubscriber::setWrapper(SubscribeWrapper *wrapper)
{
    // Without this check, setting the same wrapper again would schedule it for deletion while it
    // stays in use.
    if (wrapper == m_wrapper) {
        return;
    }
    if (m_wrapper) {
        disconnect(this, &WrappableSubscriber::__requestWrap, m_wrapper, &SubscribeWrapper::handleMessage);
        disconnect(m_wrapper, &SubscribeWrapper::message, this, &Subscriber::message);
        // The subscriber disposes of a wrapper it replaces, so the caller must not delete it as
        // well.
        m_wrapper->deleteLater();
    } else {
        // If the default route stayed connected beside the wrapper, messages would also come out
        // unwrapped.
        disconnect(this, &WrappableSubscriber::__requestWrap, this, &WrappableSubscriber::handleMessage);
    }
    m_wrapper = wrapper;
    if (m_wrapper) {
        connect(this, &WrappableSubscriber::__requestWrap, m_wrapper, &SubscribeWrapper::handleMessage);
        connect(m_wrapper, &SubscribeWrapper::message, this, &Subscriber::message);
    } else {
        // A null wrapper brings the default route back, so messages pass through unchanged again.
        connect(this, &WrappableSubscriber::__requestWrap, this, &WrappableSubscriber::handleMessage);
    }
}

Reply::Reply(QObject *parent) : QObject(parent) {}

} // namespace broker
} // namespace koq
