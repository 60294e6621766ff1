/*
 * Orders and hashes topics for use as container keys and holds the body that copies of a Message
 * share. A getter reads that body in place, while a setter goes through the non-const shared
 * pointer, which first makes a private copy of the body when another Message still refers to it.
 * The marker functions supply one fixed array that is told apart by its address.
 */
#include "brokermessage.h"

#include <cstring>

namespace koq {
namespace broker {

// When one name is a prefix of the other, the shared bytes compare equal and the length decides:
// "ab" sorts before "abc" whatever their kinds. The kind counts only between equal names, so
// neither topic is less than the other exactly when operator== holds.
bool operator<(const Topic &a, const Topic &b)
{
    const int n = qMin(a.m_name.size(), b.m_name.size());
    const int c = n ? std::memcmp(a.m_name.constData(), b.m_name.constData(), size_t(n)) : 0;
    if (c != 0) {
        return c < 0;
    }
    if (a.m_name.size() != b.m_name.size()) {
        return a.m_name.size() < b.m_name.size();
    }
    return a.m_kind < b.m_kind;
}

uint qHash(const Topic &topic, uint seed)
{
    return ::qHash(topic.name(), seed) ^ topic.kind();
}

const QByteArray &updateFormatMarker()
{
    // The address of this buffer is the marker's identity. An unmodified copy still points to it,
    // but an array built anew from the same text, or a copy that has detached, is not recognised.
    static const QByteArray marker = QByteArrayLiteral("update_format");
    return marker;
}

bool isUpdateFormatMarker(const QByteArray &payload)
{
    // Identity, not content: a stream whose bytes happen to spell the word
    // is still stream bytes.
    return payload.constData() == updateFormatMarker().constData();
}

class Message::Data : public QSharedData
{
public:
    qint64 timestamp = 0;
    Topic topic;
    Topic secondTopic;
    QByteArray data;
    QHash<QString, QVariant> properties;
    Broker *broker = nullptr;
};

Message::Message() : d(new Data) {}

Message::Message(const Topic &topic, const QByteArray &data, qint64 timestamp) : d(new Data)
{
    d->topic = topic;
    d->data = data;
    d->timestamp = timestamp;
}

Message::Message(const Message &other) = default;
Message::Message(Message &&other) noexcept = default;
Message &Message::operator=(const Message &other) = default;
Message &Message::operator=(Message &&other) noexcept = default;
Message::~Message() = default;

qint64 Message::timestamp() const
{
    return d->timestamp;
}

void Message::setTimestamp(qint64 timestamp)
{
    d->timestamp = timestamp;
}

Topic Message::topic() const
{
    return d->topic;
}

void Message::setTopic(const Topic &topic)
{
    d->topic = topic;
}

Topic Message::secondTopic() const
{
    return d->secondTopic;
}

void Message::setSecondTopic(const Topic &topic)
{
    d->secondTopic = topic;
}

QByteArray Message::data() const
{
    return d->data;
}

const QByteArray &Message::constData() const
{
    // The reference points into the shared body, so do not keep it past a change of this message,
    // an assignment to it or its end.
    return d->data;
}

void Message::setData(const QByteArray &data)
{
    d->data = data;
}

QVariant Message::property(const QString &key) const
{
    return d->properties.value(key);
}

void Message::setProperty(const QString &key, const QVariant &value)
{
    d->properties.insert(key, value);
}

QHash<QString, QVariant> Message::properties() const
{
    return d->properties;
}

Broker *Message::broker() const
{
    return d->broker;
}

void Message::setBroker(Broker *broker)
{
    // Reading through the const pointer keeps a shared body shared when
    // nothing changes.
    if (d.constData()->broker != broker) {
        d->broker = broker;
    }
}

} // namespace broker
} // namespace koq
