#pragma once
// What a device protocol asks of a transmission watcher: start (or keep) or
// stop one device stream at the cloud, and the record a watcher keeps of it.
#include <QByteArray>
#include <QMetaType>
#include <QtGlobal>

class QTimer;

class WatchRequest
{
public:
    enum Kind
    {
        MavlinkData = 1,
        Video = 2
    };
    enum Watch
    {
        Stop = 0,
        Start = 1
    };

    WatchRequest() = default;
    // Note the order: watch before quality.
    WatchRequest(const QByteArray &cid, quint8 channel, int kind, int watch, quint8 quality)
        : m_cid(cid), m_channel(channel), m_kind(kind), m_quality(quality), m_watch(watch)
    {
    }

    // Device CID (20 bytes).
    QByteArray cid() const { return m_cid; }
    // Camera channel; 0 for MAVLink.
    quint8 channel() const { return m_channel; }
    // Kind.
    int kind() const { return m_kind; }
    // The camera quality code asked for (0x81..0x85); 0 for MAVLink and stops.
    quint8 quality() const { return m_quality; }
    // Watch: non-zero keeps the stream, 0 stops it.
    int watch() const { return m_watch; }

    void setQuality(quint8 quality) { m_quality = quality; }
    void setWatch(int watch) { m_watch = watch; }

    friend bool operator==(const WatchRequest &a, const WatchRequest &b)
    {
        return a.m_cid == b.m_cid && a.m_channel == b.m_channel && a.m_kind == b.m_kind &&
               a.m_quality == b.m_quality && a.m_watch == b.m_watch;
    }

private:
    QByteArray m_cid;
    quint8 m_channel = 0;
    int m_kind = 0;
    quint8 m_quality = 0;
    int m_watch = 0;
};

// Names a stream when asking a watcher about it.
class WatchKey
{
public:
    WatchKey(const QByteArray &cid, quint8 channel) : m_cid(cid), m_channel(channel) {}
    QByteArray cid() const { return m_cid; }
    quint8 channel() const { return m_channel; }

private:
    QByteArray m_cid;
    quint8 m_channel;
};

// What a watcher keeps per stream.
struct WatchRecord
{
    enum Flag
    {
        // Created by the request now in progress; no later request has
        // updated it. A refusal of such a request removes the record.
        Fresh = 1
    };
    enum TransmissionState
    {
        NoTransmission = 0,
        Transmitting = 1,
        Timeout = 2
    };

    explicit WatchRecord(const WatchRequest &request) : request(request) {}

    // The current request: cid, channel and kind of the creating request;
    // quality and watch follow every later request.
    WatchRequest request;
    // quality or watch changed since the request was last sent.
    bool changed = false;
    // Re-sends the request until the cloud answers; owned by the watcher.
    QTimer *timer = nullptr;
    int flags = Fresh;
    // When the last data came, in ms on the watcher's clock; 0: none yet.
    qint64 lastDataTime = 0;
    int transmissionState = NoTransmission;
};

// Registers WatchRequest with the meta-type system (also as "WatchRequest");
// the watchers call it before their first queued use.
void registerWatchRequestMetaType();

Q_DECLARE_METATYPE(WatchRequest)
