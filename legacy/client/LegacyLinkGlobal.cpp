/*
 * Turns the link's numeric failure codes into user texts and keeps the process-wide connection
 * settings. The settings sit in file-level variables behind one mutex, and their setters and
 * getters may run on different threads. A getter returns a copy, so the caller works on it without
 * the lock.
 */
#include "LegacyLinkGlobal.h"

#include <QFile>
#include <QMutex>

#include <iterator>

namespace legacy {

QString VELKLinkGlobal::keyExchangeFailureText(int code)
{
    // An unlisted code gives an empty string, which lets the caller print the number instead.
    switch (code) {
    case KeyExFailedDescriptionHandshakeFailure:
        return QStringLiteral("无法协商出密钥");
    case KeyExFailedDescriptionBadCerificate:
        return QStringLiteral("证书已损坏，包含未正确验证的签名等");
    case KeyExFailedDescriptionNsufficientSecurity:
        return QStringLiteral("密钥协商失败");
    case KeyExFailedDescriptionInappropriateFallback:
        return QStringLiteral("无效的重连");
    case KeyExFailedDescriptionMissingExtension:
        return QStringLiteral("缺失扩展项");
    default:
        return QString();
    }
}

QString VELKLinkGlobal::loginFailureText(int code)
{
    // The order must follow LinkEnumLoginResult from 1 to 10, since the code picks the text by
    // position.
    static const char *const texts[] = {
        "密码或账号错误",
        "登录失败次数过多",
        "注册错误",
        "手机注册失败",
        "邮箱注册失败",
        "注册验证码不匹配",
        "修改密码验证码不匹配",
        "忘记密码修改密码失败",
        "断线重连失败",
        "自动登录失败，令牌失效，请尝试手动登录",
    };
    // Code 1 takes texts[0] and code 10 takes texts[9]; 0, 11 and negative codes get the
    // unknown-error text with their number. Test for success (0) before calling.
    if (code >= 1 && code <= int(std::size(texts))) {
        return QString::fromUtf8(texts[code - 1]);
    }
    return QStringLiteral("未知错误, 错误代码") + QString::number(code);
}

namespace {
QMutex editionMutex;
QByteArray applicationKeyValue;
QString serverHostValue = QStringLiteral("127.0.0.1");
quint16 serverPortValue = VELKLinkEditionControl::DefaultServerPort;
QByteArray serverCertificateValue;
} // namespace

void VELKLinkEditionControl::setApplicationKey(const QByteArray &key)
{
    QMutexLocker lock(&editionMutex);
    applicationKeyValue = key;
}

QByteArray VELKLinkEditionControl::applicationKey()
{
    QMutexLocker lock(&editionMutex);
    return applicationKeyValue;
}

void VELKLinkEditionControl::setServerHost(const QString &host)
{
    QMutexLocker lock(&editionMutex);
    serverHostValue = host;
}

QString VELKLinkEditionControl::serverHost()
{
    QMutexLocker lock(&editionMutex);
    return serverHostValue;
}

void VELKLinkEditionControl::setServerPort(quint16 port)
{
    QMutexLocker lock(&editionMutex);
    serverPortValue = port;
}

quint16 VELKLinkEditionControl::serverPort()
{
    QMutexLocker lock(&editionMutex);
    return serverPortValue;
}

void VELKLinkEditionControl::setServerCertificate(const QByteArray &der)
{
    QMutexLocker lock(&editionMutex);
    serverCertificateValue = der;
}

QByteArray VELKLinkEditionControl::serverCertificate()
{
    {
        // The inner block releases the lock before the file is read, so slow input does not hold
        // up the other settings.
        QMutexLocker lock(&editionMutex);
        if (!serverCertificateValue.isEmpty()) {
            return serverCertificateValue;
        }
    }
    QFile file(QStringLiteral(":/cer/velk-as-101-server.cer"));
    // A file that cannot be opened gives an empty array, so callers must expect one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray VELKLinkEditionControl::loginTypes()
{
    return QByteArray::fromHex("0102030405060708090a");
}

QByteArray VELKLinkEditionControl::videoQualities()
{
    return QByteArray::fromHex("81828384");
}

} // namespace legacy
