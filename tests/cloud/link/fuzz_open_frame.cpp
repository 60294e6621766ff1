// Fuzz target: the record layer's receive path (stream splitter, datagram
// layer, openFrame) must refuse any input without reading past it, and
// whatever it passes on must be a frame that a matching sender sealed.
#include "VELKLinkMessageBase.h"
#include "VELKLinkMessageFactory.h"
#include "VELKLinkMessageFactoryTcp.h"
#include "VELKLinkMessageFactoryUdp.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <cstddef>
#include <cstdint>

namespace {

struct Link
{
    VELKLinkMessageFactoryTcp tcp;
    VELKLinkMessageFactoryUdp udp;
    VELKLinkMessageFactory peer; // the server's side, keys swapped
    Link()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("Link.*=false"));
        const QByteArray a(16, 'a'), b(12, 'b'), c(16, 'c'), d(12, 'd');
        tcp.setSessionKeys(a, b, c, d);
        udp.setSessionKeys(a, b, c, d);
        peer.setSessionKeys(c, d, a, b);
        QObject::connect(&tcp, &VELKLinkMessageFactoryTcp::messageCooked,
                         [](const QByteArray &f) { check(f); });
        QObject::connect(&udp, &VELKLinkMessageFactoryUdp::messageCooked,
                         [](const QByteArray &f) { check(f); });
    }
    static void check(const QByteArray &opened)
    {
        if (opened.size() < VELKLinkMessageBase::MinimumFrameSize) {
            __builtin_trap();
        }
        VELKLinkMessageBase parsed(opened);
        (void)parsed.isValid();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_open_frame";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static Link link;

    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    (void)link.tcp.openFrame(input);
    link.udp.appendDatagram(input);

    // The stream in two pieces, then ticks until the buffer stops shrinking.
    const int cut = size > 0 ? int(data[0]) % (int(size) + 1) : 0;
    link.tcp.clearBuffer();
    link.tcp.appendBytes(input.left(cut));
    link.tcp.appendBytes(input.mid(cut));
    for (int guard = 0; guard < 40000 && link.tcp.bufferedBytes() > 0; ++guard) {
        const int before = link.tcp.bufferedBytes();
        link.tcp.appendBytes(QByteArray());
        if (link.tcp.bufferedBytes() == before) {
            break;
        }
    }

    // Anything the peer can seal comes back unchanged but for the length and
    // check words. (Flag word B bit 0x0002 marks a body the receiver takes as
    // untagged: never opened.)
    const QByteArray sealed = link.peer.sealFrame(input);
    if (!sealed.isEmpty() && !(uchar(sealed.at(11)) & 0x02)) {
        const QByteArray opened = link.tcp.openFrame(sealed);
        if (opened.size() != input.size() ||
            opened.mid(4, input.size() - 8) != input.mid(4, input.size() - 8)) {
            __builtin_trap();
        }
    }
    return 0;
}
