#pragma once
// Frames and helpers shared by the service channel's tests.
#include "ASLinkServices.h"
#include "VELKLinkMessageBase.h"

#include <QByteArray>
#include <QMutex>
#include <QThread>

#include <functional>

namespace servicetest {

constexpr quint16 AutoRecordingRequest = 0x00C2;
constexpr quint16 AutoRecordingReply = 0x80C2;
constexpr quint16 OfflineNotice = 0x8085;
constexpr quint16 SignInReply = 0x8092;

// The 20 CID bytes of a test terminal.
inline QByteArray cid()
{
    return QByteArrayLiteral("T-TEST-CAMERA-000001");
}

// A plain frame as a link hands it on: the header with the true length, the
// serial and the answered serial (flag word A), the body, check word 0 and
// the end marker.
inline QByteArray frame(quint16 id, quint16 answeredSerial, const QByteArray &body, bool udp = false,
                        quint16 serial = 0x1234)
{
    QByteArray f;
    VELKLinkBytes::appendU16(f, udp ? VELKLinkMessageBase::UdpProtocolIdentifier
                                    : VELKLinkMessageBase::TcpProtocolIdentifier);
    VELKLinkBytes::appendU16(f, quint16(VELKLinkMessageBase::MinimumFrameSize + body.size()));
    VELKLinkBytes::appendU16(f, id);
    VELKLinkBytes::appendU16(f, serial);
    VELKLinkBytes::appendU16(f, answeredSerial);
    VELKLinkBytes::appendU16(f, 0);
    f.append(body);
    VELKLinkBytes::appendU16(f, 0);
    VELKLinkBytes::appendU16(f, VELKLinkMessageBase::EndMarker);
    return f;
}

// timestamp | CID | channel | record | format | quality | condition | result
inline QByteArray autoRecordingBody(quint8 result, quint8 channel = 1)
{
    QByteArray body;
    VELKLinkBytes::appendU64(body, 1700000000000ull);
    body.append(cid());
    body.append(char(channel)).append(char(1)).append(char(1)).append(char(130)).append(char(2));
    body.append(char(result));
    return body;
}

// timestamp | CID | id of the request not passed on
inline QByteArray offlineBody(quint16 requestId)
{
    QByteArray body;
    VELKLinkBytes::appendU64(body, 1700000000000ull);
    body.append(cid());
    VELKLinkBytes::appendU16(body, requestId);
    return body;
}

// TCP: timestamp | result | exToken (20) | auToken (20) | user CID (20);
// UDP: timestamp | result | token (20).
inline QByteArray signInBody(quint8 result, bool udp = false)
{
    QByteArray body;
    VELKLinkBytes::appendU64(body, 1700000000000ull);
    body.append(char(result));
    body.append(QByteArray(udp ? 20 : 60, 'k'));
    return body;
}

inline quint16 serialOf(const QByteArray &frame)
{
    return frame.size() >= 8 ? VELKLinkBytes::readU16(frame, 6) : 0;
}

inline quint16 idOf(const QByteArray &frame)
{
    return VELKLinkMessageBase::messageIdOf(frame);
}

} // namespace servicetest
