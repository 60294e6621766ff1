#pragma once
// What the RTSP server sends a player after its PLAY, seen in the server's
// own threads: wraps the media source factory of a server whose sessions
// play RTPH265MediaSource, and notes, on one clock, when the first session
// was started (its PLAY) and when its first RTP packet left the source, with
// that packet's flags and the NAL unit types of its whole access unit.
//
// The interop tests judge the server's part of a player's start here, in
// the server's own threads: it starts the session with the first packet of
// a key frame (parameter sets and an IRAP picture, all a decoder needs).
// When that packet leaves depends on the stream (the next key frame: the
// target is a picture within 2 s of the PLAY) and on the machine's load (the
// feed and the threads that carry it), so it is reported beside the
// player's own part, and bounded only by what no loaded machine reaches
// unless the server fails to start the session at all.
//
//   auto watch = std::make_shared<rtspwatch::PlayWatchingFactory>(options.mediaSourceFactory);
//   options.setMediaSourceFactory(watch);  server->configure(options);
//   ... player plays ...
//   rtspwatch::expectKeyFrameSoonAfterPlay(watch->seen());
//   rtspwatch::reportFirstPicture("ffmpeg", watch->seen(), firstPictureOnWatchNow);
#include "h265mediasource.h"
#include "mediasource.h"
#include "rtptransport.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>

namespace rtspwatch {

// The longest the server may take from a PLAY to the first packet of a key
// frame, on any machine: several times the key-frame interval of any stream
// the tests play.
constexpr int KeyFrameWithinMs = 10000;
// A player's own part, from that packet to its first picture, is only
// bounded widely (its process competes for the machine); likewise the wait
// for one more picture to show that it still plays.
constexpr int PlayerFirstPictureWithinMs = 15000;
constexpr int NextPictureWithinMs = 10000;

struct RtpPacket
{
    bool ok = false;
    bool marker = false;
    quint32 timestamp = 0;
    // An FU that is not the first fragment of its NAL unit continues one.
    bool continuesNalUnit = false;
    std::set<int> nalTypes; // of every NAL unit (or fragment) it carries
};

// An RTP packet with an H.265 payload (RFC 7798: single NAL unit,
// aggregation packet 48, fragmentation unit 49).
inline RtpPacket parseRtpH265(const QByteArray &data)
{
    RtpPacket p;
    const auto *b = reinterpret_cast<const uchar *>(data.constData());
    const int size = data.size();
    if (size < 12 || (b[0] >> 6) != 2) {
        return p;
    }
    int at = 12 + 4 * (b[0] & 0x0F);
    if ((b[0] & 0x10) && at + 4 <= size) { // header extension
        at += 4 + 4 * ((b[at + 2] << 8) | b[at + 3]);
    }
    int end = size;
    if ((b[0] & 0x20) && size > 0) { // padding
        end -= b[size - 1];
    }
    if (at + 2 > end) {
        return p;
    }
    p.marker = (b[1] & 0x80) != 0;
    p.timestamp = (quint32(b[4]) << 24) | (quint32(b[5]) << 16) | (quint32(b[6]) << 8) | b[7];
    const int type = (b[at] >> 1) & 0x3F;
    if (type == 48) {
        for (int i = at + 2; i + 2 < end;) {
            const int length = (b[i] << 8) | b[i + 1];
            if (length < 2 || i + 2 + length > end) {
                return p;
            }
            p.nalTypes.insert((b[i + 2] >> 1) & 0x3F);
            i += 2 + length;
        }
    } else if (type == 49) {
        if (at + 3 > end) {
            return p;
        }
        p.continuesNalUnit = (b[at + 2] & 0x80) == 0;
        p.nalTypes.insert(b[at + 2] & 0x3F);
    } else {
        p.nalTypes.insert(type);
    }
    p.ok = true;
    return p;
}

// What the first played session was sent (times on the watcher's clock, -1
// before they happened).
struct Seen
{
    qint64 play = -1;
    qint64 firstPacket = -1;
    quint16 firstFlags = 0;
    RtpPacket first;
    std::set<int> firstUnitNalTypes; // every NAL unit type of the first access unit
    bool firstUnitComplete = false;  // its last packet (marker) was seen
};

class PlayWatchingFactory : public zdrtsp::IMediaSourceFactory
{
public:
    explicit PlayWatchingFactory(std::shared_ptr<zdrtsp::IMediaSourceFactory> inner)
        : m_inner(std::move(inner))
    {
        m_clock.start();
    }

    zdrtsp::IMediaSource *createSource(const zdrtsp::MediaSourceRequest &request) override
    {
        zdrtsp::IMediaSource *source = m_inner->createSource(request);
        if (auto *h265 = qobject_cast<RTPH265MediaSource *>(source)) {
            // Both in the session's thread, as the source starts and sends.
            QObject::connect(
                h265, &RTPH265MediaSource::__start, h265,
                [this, h265] {
                    QMutexLocker lock(&m_mutex);
                    if (!m_played) {
                        m_played = h265;
                        m_seen.play = m_clock.elapsed();
                    }
                },
                Qt::DirectConnection);
            QObject::connect(
                h265, &zdrtsp::IMediaSource::data, h265,
                [this, h265](const zdrtsp::IRTPTransport::DataPacket &packet) { sent(h265, packet); },
                Qt::DirectConnection);
        }
        return source;
    }
    bool describe(SessionDescription *sdp, const zdrtsp::MediaSourceRequest &request) override
    {
        return m_inner->describe(sdp, request);
    }

    qint64 now() const { return m_clock.elapsed(); }
    Seen seen() const
    {
        QMutexLocker lock(&m_mutex);
        return m_seen;
    }

private:
    void sent(const QObject *source, const zdrtsp::IRTPTransport::DataPacket &packet)
    {
        if (packet.index != 0) {
            return;
        }
        QMutexLocker lock(&m_mutex);
        if (source != m_played || m_seen.firstUnitComplete) {
            return;
        }
        const RtpPacket rtp = parseRtpH265(packet.data);
        if (m_seen.firstPacket < 0) {
            m_seen.firstPacket = m_clock.elapsed();
            m_seen.firstFlags = packet.flags;
            m_seen.first = rtp;
        } else if (rtp.timestamp != m_seen.first.timestamp) {
            m_seen.firstUnitComplete = true; // the next unit began without a marker
            return;
        }
        m_seen.firstUnitNalTypes.insert(rtp.nalTypes.begin(), rtp.nalTypes.end());
        m_seen.firstUnitComplete = rtp.marker;
    }

    std::shared_ptr<zdrtsp::IMediaSourceFactory> m_inner;
    QElapsedTimer m_clock;
    mutable QMutex m_mutex;
    const QObject *m_played = nullptr; // only compared, never used
    Seen m_seen;
};

inline std::string nalTypesText(const std::set<int> &types)
{
    std::ostringstream out;
    for (int t : types) {
        out << ' ' << t;
    }
    return out.str();
}

// The server's side of a player's start: the first packet after the PLAY
// starts an access unit with the parameter sets and an IRAP picture, and
// left within KeyFrameWithinMs of the PLAY.
inline void expectKeyFrameSoonAfterPlay(const Seen &seen)
{
    ASSERT_GE(seen.play, 0) << "no session was played";
    ASSERT_GE(seen.firstPacket, 0) << "nothing was sent after the PLAY";
    EXPECT_LE(seen.firstPacket - seen.play, KeyFrameWithinMs)
        << "first packet " << seen.firstPacket - seen.play << " ms after PLAY (server side)";
    const quint16 keyStart = zdrtsp::IRTPTransport::FrameStart | zdrtsp::IRTPTransport::KeyFrame;
    EXPECT_EQ(seen.firstFlags & keyStart, keyStart) << "flags " << seen.firstFlags;
    ASSERT_TRUE(seen.first.ok) << "the first packet is no RTP packet of H.265";
    EXPECT_FALSE(seen.first.continuesNalUnit) << "the first packet is the middle of a NAL unit";
    EXPECT_TRUE(seen.firstUnitComplete);
    const std::set<int> &types = seen.firstUnitNalTypes;
    const bool irap = std::any_of(types.begin(), types.end(), [](int t) { return t >= 16 && t <= 21; });
    EXPECT_TRUE(irap && types.count(32) && types.count(33) && types.count(34))
        << "the first access unit is no key frame with its parameter sets; NAL unit types:"
        << nalTypesText(types);
}

// Prints both parts of a player's start (firstPicture on the watcher's
// clock) and bounds the player's widely.
inline void reportFirstPicture(const char *player, const Seen &seen, qint64 firstPicture)
{
    std::cout << player << ": first packet " << seen.firstPacket - seen.play
              << " ms after PLAY (server), first picture " << firstPicture - seen.play << " ms after PLAY"
              << std::endl;
    EXPECT_LE(firstPicture - seen.play, PlayerFirstPictureWithinMs)
        << player << " showed its first picture " << firstPicture - seen.play << " ms after PLAY";
}

} // namespace rtspwatch
