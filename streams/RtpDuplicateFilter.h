#pragma once
// Recognises copies of RTP packets already passed on, per stream (bus
// topic): the cloud's datagram path may deliver a datagram twice, and a
// consumer that forwards packets as they come (a UDP video relay) would
// forward both.
//
// A packet is a copy when a packet with the same sequence number, time
// stamp, SSRC and size was passed on within CopyWithinMs and among the
// last Window packets of its stream. A stream that starts afresh (the
// device back online, its channel opened again) numbers its packets anew,
// perhaps as the old one did: its owner forgets the topic when it ends or
// is asked for again and after a silence, and should the numbers meet
// those of an old stream all the same, they are copies only within that
// time. Data that is no RTP packet (version 2, at least the 12-byte
// header) passes and is not remembered.
//
// Lives in the thread of the broker it serves, with it.
#include "brokermessage.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QVector>

#include <functional>

class RtpDuplicateFilter : public QObject
{
    Q_OBJECT
public:
    // Packets remembered per stream: more than a second of 1080p at 8 Mbit/s.
    static constexpr int Window = 1024;
    // A copy comes in milliseconds; a number met again later is new.
    static constexpr int CopyWithinMs = 1000;

    explicit RtpDuplicateFilter(QObject *parent = nullptr);

    // Whether the packet goes on: false for a copy of one passed on. Every
    // packet that goes on is remembered.
    bool pass(const koq::broker::Topic &topic, const QByteArray &packet);

    // ms from any fixed point; by default a monotonic clock.
    using Clock = std::function<qint64()>;
    void setClock(Clock clock) { m_clock = std::move(clock); }

public slots:
    void forget(const koq::broker::Topic &topic);

private:
    struct Seen
    {
        qint64 at = -1; // when it passed, on the clock; -1: never
        quint32 timestamp = 0;
        quint32 ssrc = 0;
        int size = 0;
        quint16 sequence = 0;
    };

    QHash<koq::broker::Topic, QVector<Seen>> m_streams;
    Clock m_clock;
    QElapsedTimer m_monotonic;
};
