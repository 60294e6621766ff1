#pragma once
// Frames for the cloud library's tests: plain (opened) frames as replies
// reach their parsers, and the body of a serialised request.
#include "VELKLinkMessageBase.h"

#include <QByteArray>

namespace cloudtest {

inline QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// A plain frame: header with the true length, the body, check word 0 and
// the end marker.
inline QByteArray frame(quint16 id, const QByteArray &body,
                        quint16 ident = VELKLinkMessageBase::TcpProtocolIdentifier,
                        quint16 end = VELKLinkMessageBase::EndMarker)
{
    QByteArray f;
    VELKLinkBytes::appendU16(f, ident);
    VELKLinkBytes::appendU16(f, quint16(VELKLinkMessageBase::MinimumFrameSize + body.size()));
    VELKLinkBytes::appendU16(f, id);
    VELKLinkBytes::appendU16(f, 7);
    VELKLinkBytes::appendU16(f, 0);
    VELKLinkBytes::appendU16(f, 0);
    f.append(body);
    VELKLinkBytes::appendU16(f, 0);
    VELKLinkBytes::appendU16(f, end);
    return f;
}

// The body of a plain frame.
inline QByteArray bodyOf(const QByteArray &plain)
{
    return plain.mid(VELKLinkMessageBase::HeaderSize, plain.size() - VELKLinkMessageBase::MinimumFrameSize);
}

// The body a request serialises to.
inline QByteArray bodyOf(VELKLinkMessageBase &request)
{
    return bodyOf(request.toBigEndianArray());
}

} // namespace cloudtest
