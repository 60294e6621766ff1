#include "LegacyLinkMessageFactory.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QtEndian>

namespace legacy {

namespace {
Q_LOGGING_CATEGORY(lcFactory, "Link.Client.Factory")
}

VELKLinkMessageFactory::VELKLinkMessageFactory(QObject *parent) : QObject(parent) {}

bool VELKLinkMessageFactory::dispatch(const v1::VELKLinkMessage &message)
{
    const auto handler = handlers.constFind(message.messageId);
    if (handler == handlers.constEnd()) {
        qCWarning(lcFactory).noquote()
            << "Receiving an unknow message!"
            << QStringLiteral("0x%1").arg(message.messageId, 4, 16, QLatin1Char('0'));
        return false;
    }
    (*handler)(message);
    return true;
}

VELKLinkMessageFactoryTcp::VELKLinkMessageFactoryTcp(QObject *parent) : VELKLinkMessageFactory(parent)
{
    // The sign-in answer: a result byte, 0 on success.
    handlers.insert(LoginAnswer, [this](const v1::VELKLinkMessage &message) {
        if (message.body.isEmpty()) {
            emit loginFailed(VELKLinkGlobal::loginFailureText(-1));
            return;
        }
        const int result = quint8(message.body.at(0));
        if (result == VELKLinkGlobal::LoginResultSucceed) {
            emit loginSuccessfully();
        } else {
            emit loginFailed(VELKLinkGlobal::loginFailureText(result));
        }
    });
    // A refused key exchange: its description code.
    handlers.insert(KeyExchangeRefusal, [](const v1::VELKLinkMessage &message) {
        const int code = message.body.isEmpty() ? -1 : quint8(message.body.at(0));
        qCWarning(lcFactory).noquote()
            << "Key exchanged failed:" << VELKLinkGlobal::keyExchangeFailureText(code);
    });
}

VELKLinkMessageFactoryUdp::VELKLinkMessageFactoryUdp(QObject *parent) : VELKLinkMessageFactory(parent)
{
    // The server's heartbeat answer echoes the time stamp (ms, 8 bytes) it
    // was sent with.
    handlers.insert(HeartbeatAnswer, [this](const v1::VELKLinkMessage &message) {
        emit serverIsOnline();
        if (message.body.size() >= 8) {
            const qint64 sent = qFromBigEndian<qint64>(message.body.constData());
            emit updateDelayed(QDateTime::currentMSecsSinceEpoch() - sent);
        }
    });
}

bool VELKLinkMessageFactoryUdp::mavlinkPayloadAccepted(int size)
{
    if (size < VELKLinkGlobal::MavlinkBytesMinimum || size > VELKLinkGlobal::MavlinkBytesMaximum) {
        qCWarning(lcFactory)
            << "The length of mavlink data is error!(More than 280 bytes or less than 8 bytes), "
               "The data will be Ignored.";
        return false;
    }
    return true;
}

bool VELKLinkMessageFactoryUdp::videoPayloadAccepted(int size)
{
    if (size > VELKLinkGlobal::VideoBytesMaximum) {
        qCWarning(lcFactory)
            << "The length of video data is error!(More than 1400 bytes), The data will be Ignored.";
        return false;
    }
    return true;
}

} // namespace legacy
