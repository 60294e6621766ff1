#pragma once
// The devices' MAVLink streams on the bus. A consumer (a MAVLink relay)
// subscribes to the topic (device CID, 0) and receives the device's MAVLink
// packets, in sequence, as bus messages (timestamp 0); it hands MAVLink for
// a device back through writeMessage (any thread), or by emitting
// _writeMessage.
//
// Subscriptions drive the cloud: a topic's first subscriber makes the MAVLink
// watcher start the device's data, the last one leaving stops it. The
// watcher's view comes back to every consumer as messageChannelStateChanged:
// ChannelTransmiting while data arrives, ChannelTimeout while it stays away
// (the device's sequence starts afresh each time), ChannelClosed when the
// cloud refuses the stream; the topic is then removed, and every subscriber
// receives `unsubscribed(TopicRemoved)`.
//
// After a removal the consumer subscribes again when it wants the stream
// back (the relays do so after a pause, or when the device comes online):
// the new subscriber is the topic's first, and the request goes to the cloud
// afresh.
//
// The protocol lives in the GUI thread. Its broker and sequencer live in the
// cloud library's UDP link thread, where the datagrams are opened: packets
// are sequenced and published there as they come, and a consumer that
// connects directly to its subscriber's `message` (without blocking) takes
// them there; the topics' life and the channel states reach the protocol
// queued. Without the library's MAVLink provider (a test's own manager) all
// of them share the GUI thread.
#include "broker.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>

class MavlinkPacketSequencer;
class TransmissionWatcher;
class VELKLinkDataTransmissionManager;
class VELKLinkMavlinkDataProvider;
class WatchRequest;

class DeviceMavlinkProtocol : public QObject
{
    Q_OBJECT
public:
    struct MavlinkMessage
    {
        QByteArray deviceID;
        // One or more MAVLink packets, as the sender cut them.
        QByteArray data;
        // Carried along; nothing fills them in.
        qint32 reserved1 = 0;
        qint32 reserved2 = 0;
    };
    struct MavlinkChannel
    {
        QByteArray deviceID;
    };
    enum MavlinkChannelState
    {
        ChannelClosed = 0,
        ChannelTimeout = 1,
        ChannelTransmiting = 2
    };
    Q_ENUM(MavlinkChannelState)

    explicit DeviceMavlinkProtocol(QObject *parent = nullptr);

    // The process-wide protocol over the cloud library, created on the first
    // call (from any thread; the program's first call is in the GUI thread)
    // and never deleted.
    static DeviceMavlinkProtocol *instance();

    // Any thread: sends the message to the device. Here: queued into the
    // protocol's thread (sendMessage), as _writeMessage does.
    Q_INVOKABLE virtual void writeMessage(DeviceMavlinkProtocol::MavlinkMessage message);
    // Any thread: why what is written now cannot reach a device (the cloud
    // session it would go through ended, and why); empty while it can, or
    // when that is not known. Here: never known.
    virtual QString sessionGone() const { return {}; }

    // Replaces the broker (its subscribers are told TopicRemoved) and the
    // sequencer.
    virtual void restart() = 0;
    // Null when there is no broker.
    virtual koq::broker::Subscriber *subscribe(const koq::broker::Topic &topic,
                                               koq::broker::Subscriber *subscriber = nullptr) = 0;
    // The thread the devices' packets are published in: where a subscriber
    // connected directly to its `message` takes them. Here: the protocol's.
    virtual QThread *streamThread() const { return thread(); }

public slots:
    virtual void sendMessage(DeviceMavlinkProtocol::MavlinkMessage message) = 0;

signals:
    // Declared; device data reaches consumers through the bus only.
    void messageReceived(DeviceMavlinkProtocol::MavlinkMessage message);
    void messageChannelStateChanged(DeviceMavlinkProtocol::MavlinkChannel channel,
                                    DeviceMavlinkProtocol::MavlinkChannelState state);
    void _writeMessage(DeviceMavlinkProtocol::MavlinkMessage message);
};

Q_DECLARE_METATYPE(DeviceMavlinkProtocol::MavlinkMessage)
Q_DECLARE_METATYPE(DeviceMavlinkProtocol::MavlinkChannel)

class CloudDeviceMavlinkProtocol : public DeviceMavlinkProtocol
{
    Q_OBJECT
public:
    // Over the signed-in user's data-transmission manager.
    explicit CloudDeviceMavlinkProtocol(QObject *parent = nullptr);
    // Over the given manager (null: nothing is sent) and provider (the
    // datagrams in the UDP link's thread; null: the manager's signal in this
    // thread, or nothing arrives).
    CloudDeviceMavlinkProtocol(VELKLinkDataTransmissionManager *manager, VELKLinkMavlinkDataProvider *provider,
                               QObject *parent);
    ~CloudDeviceMavlinkProtocol() override;

    void restart() override;
    koq::broker::Subscriber *subscribe(const koq::broker::Topic &topic,
                                       koq::broker::Subscriber *subscriber = nullptr) override;
    // The broker's thread: the UDP link's with the library's MAVLink provider.
    QThread *streamThread() const override;
    // With the library's MAVLink provider: from the caller's thread straight
    // to the UDP link's, so that a station's command waits for nothing the
    // GUI thread is doing; otherwise as the base.
    void writeMessage(DeviceMavlinkProtocol::MavlinkMessage message) override;
    // The UDP link's, with the library's MAVLink provider.
    QString sessionGone() const override;

    koq::broker::Broker *broker() const { return m_broker; }
    MavlinkPacketSequencer *sequencer() const { return m_sequencer; }

public slots:
    void sendMessage(DeviceMavlinkProtocol::MavlinkMessage message) override;
    void onSendMavlinkPacket(QByteArray trmlCID, QByteArray data);
    void onDataWatchChanged(QByteArray trmlCID, bool watch, bool error);
    void onDataWatchStateChanged(QByteArray trmlCID, bool timeout);
    void onBrokerTopicAdded(koq::broker::Topic topic);
    void onBrokerTopicRemoved(koq::broker::Topic topic);
    void onSubscriberAdded(koq::broker::Subscriber *subscriber, koq::broker::Topic topic);
    void onRequestFailure(WatchRequest request, bool watching, QString reason);
    void onRequestSuccess(WatchRequest request);
    void onTransmissionStateChanged(WatchRequest request, int state);

private:
    // The MAVLink watcher, with its signals connected to this protocol.
    TransmissionWatcher *watcher();
    void announce(const QByteArray &cid, MavlinkChannelState state);
    void removeTopic(const QByteArray &cid);
    void resetSequence(const QByteArray &cid);

    VELKLinkDataTransmissionManager *m_manager = nullptr;
    VELKLinkMavlinkDataProvider *m_provider = nullptr;
    // The broker's child, in the broker's thread.
    MavlinkPacketSequencer *m_sequencer = nullptr;
    koq::broker::Broker *m_broker = nullptr;
    QPointer<TransmissionWatcher> m_connectedWatcher;
};
