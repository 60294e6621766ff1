#pragma once
// The camera video the cloud simulator streams (tools/cloudsim/testdata/
// h265-rtp-capture.bin: records of a 2-byte big-endian length and one H.265
// RTP packet), for tests that check what came through against it. Needs
// Kestrow::mediac (the C RTP depacketiser).
#include "rtp-payload.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <cstdlib>

namespace simcapture {

inline QString capturePath()
{
    return QStringLiteral(KESTROW_SOURCE_DIR "/tools/cloudsim/testdata/h265-rtp-capture.bin");
}

// The capture's RTP packets, in order.
inline QList<QByteArray> packets(const QString &path = capturePath())
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray data = f.readAll();
    QList<QByteArray> out;
    for (int pos = 0; pos + 2 <= data.size();) {
        const int n = (uchar(data.at(pos)) << 8) | uchar(data.at(pos + 1));
        out.append(data.mid(pos + 2, n));
        pos += 2 + n;
    }
    return out;
}

// The capture's access units behind start codes (an H.265 elementary
// stream), taken apart by the C RTP depacketiser, not by the program's
// reassembly that the tests check.
inline QByteArray elementaryStream(const QString &path = capturePath())
{
    QByteArray stream;
    rtppay_handler handler{};
    handler.alloc = [](void *, int bytes) -> void * { return std::malloc(size_t(bytes)); };
    handler.free = [](void *, void *buffer) { std::free(buffer); };
    handler.packet = [](void *param, const void *unit, int bytes, uint32_t, int) {
        auto *out = static_cast<QByteArray *>(param);
        out->append("\x00\x00\x00\x01", 4);
        out->append(static_cast<const char *>(unit), bytes);
        return 0;
    };
    rtppay_unpacker *unpacker = rtppay_unpacker_create(96, "H265", &handler, &stream);
    if (!unpacker) {
        return QByteArray();
    }
    for (const QByteArray &p : packets(path)) {
        rtppay_unpacker_input(unpacker, p.constData(), p.size());
    }
    rtppay_unpacker_destroy(unpacker);
    return stream;
}

} // namespace simcapture
