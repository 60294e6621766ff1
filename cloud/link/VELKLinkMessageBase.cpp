#include "VELKLinkMessageBase.h"

#include <QDateTime>
#include <QRandomGenerator>

using namespace VELKLinkBytes;

// The start value is pseudo-random so that two runs of the program do not
// begin with the same serials.
std::atomic<quint16> VELKLinkMessageBase::globalSerialNumber{
    quint16(QRandomGenerator::global()->generate() % 0xFFFF)};

VELKLinkMessageBase::VELKLinkMessageBase(quint16 id, bool tcp, QObject *parent)
    : QObject(parent),
      protocolIdentifier(tcp ? TcpProtocolIdentifier : UdpProtocolIdentifier),
      messageId(id),
      endMarker(EndMarker),
      valid(true),
      tcp(tcp)
{
}

VELKLinkMessageBase::VELKLinkMessageBase(const QByteArray &frame, QObject *parent) : QObject(parent)
{
    valid = false;
    errorText = QStringLiteral("unknow error");
    if (frame.size() < HeaderSize) {
        errorText = QStringLiteral("The length of the message is error!");
        return;
    }
    // The header is kept even when a later check fails: the TCP client reads
    // id and serial of its own outgoing frames, whose length word is still 0.
    protocolIdentifier = readU16(frame, 0);
    length = readU16(frame, 2);
    messageId = readU16(frame, 4);
    serialNumber = readU16(frame, 6);
    flagWordA = readU16(frame, 8);
    flagWordB = readU16(frame, 10);
    tcp = protocolIdentifier != UdpProtocolIdentifier;

    if (length != frame.size()) {
        errorText = QStringLiteral("message(0x%1) specified-length(%2 Bytes) does not equal actually length(%3 Bytes)")
                        .arg(messageId, 4, 16, QLatin1Char('0'))
                        .arg(length)
                        .arg(frame.size());
        return;
    }
    if (frame.size() < MinimumFrameSize) {
        // 12 to 15 bytes with a matching length word: no room for the trailer.
        errorText = QStringLiteral("The length of the message is error!");
        return;
    }
    body = frame.mid(HeaderSize, frame.size() - MinimumFrameSize);
    checkWord = readU16(frame, frame.size() - 4);
    endMarker = readU16(frame, frame.size() - 2);

    if ((protocolIdentifier == TcpProtocolIdentifier || protocolIdentifier == UdpProtocolIdentifier) &&
        endMarker == EndMarker) {
        valid = true;
        return;
    }
    errorText = QStringLiteral("Protocol identifiers do not match,(pif:0x%1)(pef:0x%2)")
                    .arg(protocolIdentifier, 4, 16, QLatin1Char('0'))
                    .arg(endMarker, 4, 16, QLatin1Char('0'));
}

VELKLinkMessageBase::~VELKLinkMessageBase() = default;

quint16 VELKLinkMessageBase::nextSerialNumber()
{
    // 0 is never sent: a counter at 0 gives 1. One compare-exchange loop keeps
    // the read and the advance together across threads.
    quint16 current = globalSerialNumber.load(std::memory_order_relaxed);
    quint16 serial;
    do {
        serial = current == 0 ? 1 : current;
    } while (!globalSerialNumber.compare_exchange_weak(current, quint16(serial + 1), std::memory_order_relaxed));
    return serial;
}

quint16 VELKLinkMessageBase::globalSerialCounter()
{
    return globalSerialNumber.load();
}

void VELKLinkMessageBase::setGlobalSerialCounter(quint16 value)
{
    globalSerialNumber.store(value);
}

QByteArray VELKLinkMessageBase::toBigEndianArray()
{
    const quint16 serial = nextSerialNumber();
    const QByteArray payload = bodyToBigEndianArray();
    serialNumber = serial;

    QByteArray frame;
    frame.reserve(MinimumFrameSize + payload.size());
    appendU16(frame, tcp ? TcpProtocolIdentifier : UdpProtocolIdentifier);
    appendU16(frame, 0);
    appendU16(frame, messageId);
    appendU16(frame, serial);
    appendU16(frame, 0);
    appendU16(frame, 0);
    frame.append(payload);
    appendU16(frame, 0);
    appendU16(frame, EndMarker);
    return frame;
}

QByteArray VELKLinkMessageBase::bodyToBigEndianArray()
{
    return QByteArray();
}

quint64 VELKLinkMessageBase::timestamp()
{
    return quint64(QDateTime::currentMSecsSinceEpoch());
}

quint16 VELKLinkMessageBase::messageIdOf(const QByteArray &frame)
{
    return frame.size() < HeaderSize ? 0 : readU16(frame, 4);
}

QByteArray VELKLinkMessageBase::currentTimestampToBigEndianArray()
{
    QByteArray out;
    appendU64(out, timestamp());
    return out;
}
