// One 1080p H.265 channel at 8 Mbit/s and 30 frames per second (a 150 KB
// key frame, then 29 frames of 28 KB; the muxer and the packetiser read no
// bitstream, so the bytes are filler) through the GB28181 media chain:
//
//   Chain     the factory's chain (H265PSEncoder -> RTPEncoder, Qt signals
//             between the stages) into a slot that counts the packets;
//   PlainC    the same work with the C modules called directly (psmux into
//             one buffer, rtppay_packer_input from its callback, a counting
//             packet callback), the floor under the chain;
//   UdpSender a started UdpMediaSender sending every packet as a datagram to
//             a loopback socket that nobody reads (the kernel drops what the
//             receive queue cannot hold, the send itself is what is timed).
//
// Every pass checks that it made the same number of packets and bytes as the
// first pass of the plain C baseline. Figures: frames per second (items) and
// muxed bytes per second.
#include "mediasender.h"
#include "psmux.h"
#include "rtp-payload.h"
#include "sdpparser.h"
#include "udpmediasender.h"

#include <QCoreApplication>
#include <QUdpSocket>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

using namespace sip::media;

namespace {

constexpr int kGop = 30;
constexpr int kKeyBytes = 150 * 1024;
constexpr int kDeltaBytes = 28 * 1024;

struct Frames
{
    std::vector<QByteArray> data;
    Frames()
    {
        for (int i = 0; i < kGop; ++i) {
            QByteArray f("\x00\x00\x00\x01\x26\x01", 6);
            f += QByteArray((i == 0 ? kKeyBytes : kDeltaBytes) - 6, char(i));
            data.push_back(f);
        }
    }
    Encoder::EncodeOptions options(int64_t n) const
    {
        Encoder::EncodeOptions o;
        o.pts = o.dts = o.timestamp = 90000 + n * 3000;
        o.keyFrame = n % kGop == 0;
        return o;
    }
};

const Frames &frames()
{
    static const Frames f;
    return f;
}

struct Counts
{
    int64_t packets = 0;
    int64_t bytes = 0;
};

// --- the plain C baseline ------------------------------------------------

struct Plain
{
    psmux_t *mux = nullptr;
    rtppay_packer *packer = nullptr;
    int stream = 0;
    uint32_t timestamp = 0;
    Counts counts;

    static void *alloc(void *, size_t bytes) { return std::calloc(1, bytes); }
    static void release(void *, void *p) { std::free(p); }
    static int onUnit(void *param, int, const void *data, size_t bytes)
    {
        auto *self = static_cast<Plain *>(param);
        return rtppay_packer_input(self->packer, data, int(bytes), self->timestamp);
    }
    static void *palloc(void *, int bytes) { return std::malloc(size_t(bytes)); }
    static int onPacket(void *param, const void *, int bytes, uint32_t, int)
    {
        auto *self = static_cast<Plain *>(param);
        self->counts.packets++;
        self->counts.bytes += bytes;
        return 0;
    }
    Plain()
    {
        const psmux_handler h = {&Plain::alloc, &Plain::release, &Plain::onUnit};
        mux = psmux_create(&h, this);
        stream = psmux_add_stream(mux, MPEGMUX_STREAM_H265, nullptr, 0);
        const rtppay_handler r = {&Plain::palloc, &Plain::release, &Plain::onPacket};
        packer = rtppay_packer_create(99, "MP2P", 0, 1, &r, this);
    }
    ~Plain()
    {
        psmux_destroy(mux);
        rtppay_packer_destroy(packer);
    }
    void encode(const QByteArray &frame, const Encoder::EncodeOptions &o)
    {
        timestamp = uint32_t(o.timestamp);
        psmux_input(mux, stream, o.keyFrame ? MPEGMUX_FLAG_KEY : 0, o.pts, o.dts, frame.constData(),
                    size_t(frame.size()));
    }
};

// Packets and bytes of one GOP, as the plain C path makes them.
Counts reference()
{
    static const Counts c = [] {
        Plain p;
        for (int i = 0; i < kGop; ++i) {
            p.encode(frames().data[size_t(i)], frames().options(i));
        }
        return p.counts;
    }();
    return c;
}

void finish(benchmark::State &state, const Counts &counts, int64_t gops)
{
    const Counts ref = reference();
    if (counts.packets != ref.packets * gops || counts.bytes != ref.bytes * gops) {
        state.SkipWithError("the output differs from the plain C path");
        return;
    }
    state.SetItemsProcessed(gops * kGop);
    state.SetBytesProcessed(counts.bytes);
    state.counters["packets/frame"] = double(ref.packets) / kGop;
}

void BM_PlainC(benchmark::State &state)
{
    Plain p;
    int64_t n = 0;
    for (auto _ : state) {
        for (int i = 0; i < kGop; ++i, ++n) {
            p.encode(frames().data[size_t(i)], frames().options(n));
        }
    }
    finish(state, p.counts, n / kGop);
}

void BM_Chain(benchmark::State &state)
{
    RTPEncoderFactory factory;
    factory.registerEncoder(MediaSender::MEDIA_VIDEO, "PS", [] { return new H265PSEncoder; });
    std::unique_ptr<Encoder> chain(factory.create(MediaSender::MEDIA_VIDEO, "PS"));
    Counts counts;
    QObject::connect(chain.get(), &Encoder::packet, [&](const QByteArray &p, const Encoder::EncodeOptions &) {
        counts.packets++;
        counts.bytes += p.size();
    });
    int64_t n = 0;
    for (auto _ : state) {
        for (int i = 0; i < kGop; ++i, ++n) {
            chain->encode(frames().data[size_t(i)], frames().options(n));
        }
    }
    finish(state, counts, n / kGop);
}

void BM_UdpSender(benchmark::State &state)
{
    QUdpSocket sink;
    sink.bind(QHostAddress(QHostAddress::LocalHost), 0);
    const QByteArray offer = "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=Play\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                             "m=video " +
                             QByteArray::number(sink.localPort()) + " RTP/AVP 96\r\na=rtpmap:96 PS/90000\r\n";
    auto *remote = new SessionDescription;
    SdpLexer lexer(offer.constData(), offer.size());
    parseSessionDescription(lexer, *remote, SdpParseOptions());
    RTPEncoderFactory factory;
    factory.registerEncoder(MediaSender::MEDIA_VIDEO, "PS", [] { return new H265PSEncoder; });
    UdpMediaSender sender(remote, &factory);
    SIPConnection::Options options;
    options.setLocalAddress("127.0.0.1");
    sender.setLocalSessionDescription(sender.prepare(options));
    sender.start();
    Counts counts;
    QObject::connect(sender.mediaEncoder(MediaSender::MEDIA_VIDEO), &Encoder::packet,
                     [&](const QByteArray &p, const Encoder::EncodeOptions &) {
                         counts.packets++;
                         counts.bytes += p.size();
                     });
    int64_t n = 0;
    for (auto _ : state) {
        for (int i = 0; i < kGop; ++i, ++n) {
            sender.send(MediaSender::MEDIA_VIDEO, frames().data[size_t(i)], frames().options(n));
        }
    }
    if (sender.lastError() != MediaSender::NoError) {
        state.SkipWithError(sender.errorString().toStdString().c_str());
        return;
    }
    finish(state, counts, n / kGop);
}

} // namespace

BENCHMARK(BM_PlainC)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Chain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UdpSender)->Unit(benchmark::kMillisecond);

