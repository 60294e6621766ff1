#pragma once
// What the media senders and their transports share inside this library:
// not part of its interface.
#include "mediasender.h"

#include <QByteArray>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QString>

Q_DECLARE_LOGGING_CATEGORY(lcMediaEncoder)

namespace sip::media {

// The SDP media type of a medium: "audio" or "video".
QByteArray mediaType(MediaSender::Media media);
// "a.b.c.d:port", or "[v6]:port" for an IPv6 address.
QString endpoint(const QHostAddress &address, quint16 port);
// The address a transport's socket binds to: `local`, or "any" of the
// remote address's family when `local` is null.
QHostAddress bindAddress(const QHostAddress &local, const QHostAddress &remote);

} // namespace sip::media
