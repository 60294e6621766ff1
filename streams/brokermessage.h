#pragma once
// Value types of the in-process stream bus: the topic that names a stream
// and the message that carries one piece of it.
#include <QByteArray>
#include <QHash>
#include <QMetaType>
#include <QSharedDataPointer>
#include <QString>
#include <QVariant>

namespace koq {
namespace broker {

class Broker;

// One stream: a device CID with a kind byte (the camera channel for video,
// 0 for MAVLink). An empty name is invalid; brokers refuse it.
class Topic
{
public:
    Topic() = default;
    Topic(const QByteArray &name, quint8 kind) : m_name(name), m_kind(kind) {}

    QByteArray name() const { return m_name; }
    quint8 kind() const { return m_kind; }
    bool isValid() const { return !m_name.isEmpty(); }

    // Ordered by name (bytes compared as unsigned, a proper prefix first),
    // then by kind.
    friend bool operator<(const Topic &a, const Topic &b);
    friend bool operator==(const Topic &a, const Topic &b)
    {
        return a.m_kind == b.m_kind && a.m_name == b.m_name;
    }
    friend bool operator!=(const Topic &a, const Topic &b) { return !(a == b); }

private:
    QByteArray m_name;
    quint8 m_kind = 0;
};

uint qHash(const Topic &topic, uint seed = 0);

// Message property keys of the device streams.
// The cloud's video format byte of a packet (quint8), on every message of
// the video device protocol.
inline const QString CloudDeviceVideoFormatProperty = QStringLiteral("cloud-device-video-format");
// koav::AVStream: the stream description of a transcoded topic.
inline const QString AVStreamProperty = QStringLiteral("avstream");
// bool: the message carries a transcoded packet.
inline const QString VideoIsTranscodedProperty = QStringLiteral("video_is_transcoded");
// koav::AVPacket::Ptr: the transcoded packet itself (the payload is empty).
inline const QString VideoTranscoderPacketProperty = QStringLiteral("video_trancoder_packet");

// The payload "update_format": a format framer announces a new container
// header with it. It is a signal between objects, recognised by identity
// (isUpdateFormatMarker), and never stream bytes for a client.
const QByteArray &updateFormatMarker();
bool isUpdateFormatMarker(const QByteArray &payload);

// One piece of a stream. Copies share the payload and the property table
// until one copy changes them; copying costs one reference count.
class Message
{
public:
    Message();
    // timestamp: in the source's unit (0 for MAVLink, the device's for
    // video, the frame's for framers).
    Message(const Topic &topic, const QByteArray &data, qint64 timestamp);
    Message(const Message &other);
    Message(Message &&other) noexcept;
    Message &operator=(const Message &other);
    Message &operator=(Message &&other) noexcept;
    ~Message();

    qint64 timestamp() const;
    void setTimestamp(qint64 timestamp);
    Topic topic() const;
    void setTopic(const Topic &topic);
    // Not set by any part of the device streams; the default topic.
    Topic secondTopic() const;
    void setSecondTopic(const Topic &topic);
    QByteArray data() const;
    // Read access without a copy of the array object.
    const QByteArray &constData() const;
    void setData(const QByteArray &data);

    // The stored value, or an invalid QVariant.
    QVariant property(const QString &key) const;
    void setProperty(const QString &key, const QVariant &value);
    QHash<QString, QVariant> properties() const;

    // The broker that delivered the message through publish; null before.
    Broker *broker() const;
    void setBroker(Broker *broker);

private:
    class Data;
    QSharedDataPointer<Data> d;
};

} // namespace broker
} // namespace koq

Q_DECLARE_METATYPE(koq::broker::Topic)
Q_DECLARE_METATYPE(koq::broker::Message)
