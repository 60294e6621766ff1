#pragma once
// The camera video streams on the bus. The video of one camera channel is
// the topic (device CID, channel); each message carries one packet as the
// cloud delivered it (an RTP packet of the camera's H.265 stream), with the
// device's timestamp and the property "cloud-device-video-format".
//
// A subscriber alone opens nothing: the stream is opened at the cloud when a
// subscriber sets VideoQualityAttribute to a quality of 2 or more (do it on
// `subscribed`, with force), and closed on 0 or 1 or when the topic loses its
// last subscriber. The watcher's view of the channel comes back to every
// consumer as videoChannelStateChanged; a refusal by the cloud announces
// ChannelClosed and removes the topic (its subscribers receive
// `unsubscribed(TopicRemoved)`). A consumer that wants the stream back
// subscribes again (after a pause, or when the device comes online) and asks
// for its quality once subscribed; a framer does so upstream for consumers
// that stay subscribed to it.
//
// DeviceVideoProtocol is also the base of the video framers: viewers and
// relays subscribe to the cloud protocol and to any framer alike.
//
// The cloud's datagram path may deliver a packet twice: a copy of an RTP
// packet already published on its topic is not published again (see
// RtpDuplicateFilter).
//
// Threads: the protocol object lives in the GUI thread (watch requests and
// channel states); its broker lives in the cloud library's video data
// thread, where packets are published as they arrive, without a thread
// switch and without copying their bytes.
#include "broker.h"

#include <QByteArray>
#include <QMetaType>
#include <QPointer>
#include <QThread>

class RtpDuplicateFilter;
class TransmissionWatcher;
class WatchRequest;

// Topic attribute: the camera quality code a subscriber wants (0x81..0x85),
// as an unsigned number; 0 and 1 mean no stream.
constexpr int VideoQualityAttribute = 4627;

// The QThread base serves as a QObject only: the thread is never started.
class DeviceVideoProtocol : public QThread
{
    Q_OBJECT
public:
    struct Channel
    {
        QByteArray deviceID;
        quint8 channel = 0;
    };
    enum ChannelState
    {
        ChannelClosed = 0,
        ChannelTimeout = 1,
        ChannelTransmiting = 2
    };
    Q_ENUM(ChannelState)

    explicit DeviceVideoProtocol(QObject *parent = nullptr);

    // The process-wide protocol over the cloud library, created on the first
    // call (safe against concurrent first calls; the program's first call is
    // in the GUI thread) and never deleted.
    static DeviceVideoProtocol *instance();

public slots:
    // Null while there is no broker.
    virtual koq::broker::Subscriber *subscribe(const koq::broker::Topic &topic,
                                               koq::broker::Subscriber *subscriber) = 0;
    virtual void restart() = 0;
    // Any thread: the channel's state is announced through
    // videoChannelStateChanged when it is known.
    virtual void requestVideoChannelState(QByteArray deviceID, quint8 channel) = 0;

signals:
    void videoChannelStateChanged(DeviceVideoProtocol::Channel channel,
                                  DeviceVideoProtocol::ChannelState state);
};

Q_DECLARE_METATYPE(DeviceVideoProtocol::Channel)

class CloudDeviceVideoProtocol : public DeviceVideoProtocol
{
    Q_OBJECT
public:
    // GUI thread.
    explicit CloudDeviceVideoProtocol(QObject *parent = nullptr);
    ~CloudDeviceVideoProtocol() override;

    koq::broker::Subscriber *subscribe(const koq::broker::Topic &topic,
                                       koq::broker::Subscriber *subscriber) override;
    void restart() override;
    void requestVideoChannelState(QByteArray deviceID, quint8 channel) override;

    // Installs a broker: moved into the video data thread, fed there with
    // every video packet (copies left out), its topic signals queued to this
    // protocol.
    void setBroker(koq::broker::Broker *broker);
    koq::broker::Broker *broker() const { return m_broker; }

signals:
    void __requestVideoChannelState(QByteArray deviceID, quint8 channel);

public slots:
    void onVideoTopicAdded(koq::broker::Topic topic);
    void onVideoTopicRemoved(koq::broker::Topic topic);
    void onVideoTopicAttributeChanged(koq::broker::Topic topic, int key, QVariant value);
    void onVideoWatchChanged(QByteArray trmlCID, quint8 channel, bool watch, quint8 quality);
    void onVideoWatchStateChanged(QByteArray trmlCID, quint8 channel, bool timeout);
    void onVideoDataReceived(QByteArray trmlCID, quint8 cameraChannel, quint8 videoFormat,
                             QByteArray videoData, quint64 timestamp);
    void onSubscriberAdded(koq::broker::Subscriber *subscriber, koq::broker::Topic topic);
    void onRequestFailure(WatchRequest request, bool watching, QString reason);
    void onRequestSuccess(WatchRequest request);
    void onTransmissionStateChanged(WatchRequest request, int state);
    void onRequestVideoChannelState(QByteArray deviceID, quint8 channel);

private:
    TransmissionWatcher *watcher();
    void removeTopic(const QByteArray &cid, quint8 channel);
    // The duplicate filter starts the topic afresh.
    void forgetCopies(const koq::broker::Topic &topic);

    koq::broker::Broker *m_broker = nullptr;
    // The broker's child, in the broker's thread.
    RtpDuplicateFilter *m_copies = nullptr;
    QPointer<TransmissionWatcher> m_connectedWatcher;
};
