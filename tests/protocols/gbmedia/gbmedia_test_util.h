#pragma once
// Reading what the GB28181 media encoders and senders emit: RTP headers,
// RFC 4571 frames, and the PES packets of an MPEG-PS unit.
#include "mediaencoder.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <gtest/gtest.h>

#include <cstdint>

namespace gbmedia_test {

struct Rtp
{
    bool valid = false;
    bool marker = false;
    int payloadType = -1;
    quint16 sequence = 0;
    quint32 timestamp = 0;
    quint32 ssrc = 0;
    QByteArray payload;
};

// The fixed 12-byte header (no CSRCs or extension are written by our packers).
inline Rtp parseRtp(const QByteArray &packet)
{
    Rtp r;
    if (packet.size() < 12 || (uchar(packet[0]) >> 6) != 2 || (uchar(packet[0]) & 0x3F) != 0) {
        return r;
    }
    const auto u8 = [&](int i) { return quint32(uchar(packet[i])); };
    r.valid = true;
    r.marker = (u8(1) & 0x80) != 0;
    r.payloadType = int(u8(1) & 0x7F);
    r.sequence = quint16(u8(2) << 8 | u8(3));
    r.timestamp = u8(4) << 24 | u8(5) << 16 | u8(6) << 8 | u8(7);
    r.ssrc = u8(8) << 24 | u8(9) << 16 | u8(10) << 8 | u8(11);
    r.payload = packet.mid(12);
    return r;
}

// Takes whole RFC 4571 frames (16-bit big-endian length, packet) off the
// front of `stream`.
inline QList<QByteArray> takeRfc4571(QByteArray &stream)
{
    QList<QByteArray> packets;
    while (stream.size() >= 2) {
        const int length = int(uchar(stream[0])) << 8 | int(uchar(stream[1]));
        if (stream.size() < 2 + length) {
            break;
        }
        packets.append(stream.mid(2, length));
        stream.remove(0, 2 + length);
    }
    return packets;
}

struct Pes
{
    int streamId = 0;
    bool dataAligned = false;
    qint64 pts = -1; // -1 when absent
    qint64 dts = -1;
    QByteArray payload;
};

inline qint64 readTimestamp(const uchar *p)
{
    return qint64(p[0] >> 1 & 0x07) << 30 | qint64(p[1]) << 22 | qint64(p[2] >> 1) << 15 | qint64(p[3]) << 7 |
           qint64(p[4] >> 1);
}

// The PES packets of a program stream (pack headers, system headers and
// maps skipped by their lengths).
inline QList<Pes> parsePes(const QByteArray &ps)
{
    QList<Pes> out;
    const auto *d = reinterpret_cast<const uchar *>(ps.constData());
    int i = 0;
    while (i + 4 <= ps.size()) {
        if (d[i] != 0 || d[i + 1] != 0 || d[i + 2] != 1) {
            ADD_FAILURE() << "no start code at " << i;
            return out;
        }
        const int code = d[i + 3];
        if (code == 0xBA) { // pack header: 14 bytes + stuffing
            if (i + 14 > ps.size()) {
                break;
            }
            i += 14 + (d[i + 13] & 0x07);
            continue;
        }
        if (i + 6 > ps.size()) {
            break;
        }
        const int length = d[i + 4] << 8 | d[i + 5];
        if (code >= 0xC0 && code <= 0xEF && i + 9 <= ps.size()) {
            Pes p;
            p.streamId = code;
            p.dataAligned = (d[i + 6] & 0x04) != 0;
            const int flags = d[i + 7] >> 6;
            const int headerLength = d[i + 8];
            if (flags & 2) {
                p.pts = readTimestamp(d + i + 9);
            }
            if (flags == 3) {
                p.dts = readTimestamp(d + i + 14);
            }
            p.payload = ps.mid(i + 9 + headerLength, length - 3 - headerLength);
            out.append(p);
        }
        i += 6 + length;
    }
    return out;
}

// Collects what an encoder emits.
struct PacketSink
{
    QList<QByteArray> packets;
    QList<sip::media::Encoder::EncodeOptions> options;

    void attach(sip::media::Encoder *encoder)
    {
        QObject::connect(encoder, &sip::media::Encoder::packet,
                         [this](const QByteArray &p, const sip::media::Encoder::EncodeOptions &o) {
                             packets.append(p);
                             options.append(o);
                         });
    }
    QByteArray joinedPayloads() const
    {
        QByteArray all;
        for (const QByteArray &p : packets) {
            all += parseRtp(p).payload;
        }
        return all;
    }
};

// A stand-in H.265 access unit: the muxer does not read the bitstream.
inline QByteArray fakeFrame(int bytes, char fill)
{
    QByteArray f("\x00\x00\x00\x01\x26\x01", 6); // IDR_W_RADL slice
    f += QByteArray(bytes - f.size(), fill);
    return f;
}

} // namespace gbmedia_test
