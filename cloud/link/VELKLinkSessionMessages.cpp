#include "VELKLinkSessionMessages.h"

#include "VELKLinkCommonInterface.h"
#include "VELKLinkGlobal.h"

using namespace VELKLinkBytes;

namespace {

constexpr int PhoneNumberField = 11;
constexpr int EmailAddressField = 48;
constexpr int PasswordField = 16;
constexpr int TokenField = 20;
constexpr quint16 AreaNumber = 86;

// timestamp | application key | version length | version | device id
void appendSignInHead(QByteArray &out, quint64 timestamp)
{
    VELKLinkCommonInterface common;
    appendTimestamp(out, timestamp);
    out.append(VELKLinkGlobal::applicationKeyBytes());
    const QByteArray version = common.versionNumber();
    appendU8(out, quint8(version.size()));
    out.append(version);
    appendU64(out, common.deviceID());
}

// timestamp | captchaType | area 86 | phone length | phone (11) | e-mail
// length | e-mail (48), as the verification code requests write them.
void appendCaptchaAccount(QByteArray &out, quint64 timestamp, quint8 captchaType, quint8 phoneLength,
                          const QByteArray &phone, quint8 emailLength, const QByteArray &email)
{
    appendTimestamp(out, timestamp);
    appendU8(out, captchaType);
    appendU16(out, AreaNumber);
    appendU8(out, phoneLength);
    appendFixed(out, phone, PhoneNumberField);
    appendU8(out, emailLength);
    appendFixed(out, email, EmailAddressField);
}

QByteArray timestampOnlyBody(quint64 timestamp)
{
    QByteArray body;
    appendTimestamp(body, timestamp);
    return body;
}

enum class SizeText
{
    Chinese, // "消息体长度不匹配，实际长度为%1字节，期望长度为N字节"
    English  // "The actual length(%1 bytes) of message body does not equal the expected length(%2 bytes)"
};

// The common steps of every reply: the frame parse must have passed and the
// body must have exactly `expected` bytes.
bool bodyHasSize(VELKLinkMessageBase &m, int expected, SizeText text)
{
    if (!m.valid) {
        return false;
    }
    if (m.body.size() == expected) {
        return true;
    }
    m.valid = false;
    if (text == SizeText::Chinese) {
        m.errorText = QStringLiteral("消息体长度不匹配，实际长度为%1字节，期望长度为%2字节")
                          .arg(m.body.size())
                          .arg(expected);
    } else {
        m.errorText =
            QStringLiteral(
                "The actual length(%1 bytes) of message body does not equal the expected length(%2 bytes)")
                .arg(m.body.size())
                .arg(expected);
    }
    return false;
}

} // namespace

// ---- 0x0081 / 0x8081 --------------------------------------------------------------

VELKLinkTcpMessage0x0081::VELKLinkTcpMessage0x0081(QObject *parent)
    : VELKLinkMessageBase(0x0081, true, parent)
{
}

QByteArray VELKLinkTcpMessage0x0081::bodyToBigEndianArray()
{
    QByteArray body;
    appendU16(body, requestId);
    appendU8(body, result);
    appendU16(body, parameter);
    return body;
}

VELKLinkTcpMessage0x8081::VELKLinkTcpMessage0x8081(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    if (bodyHasSize(*this, 5, SizeText::Chinese)) {
        output.requestId = readU16(body, 0);
        output.result = quint8(body.at(2));
        output.parameter = readU16(body, 3);
    }
}

// ---- 0x0082 / 0x8082 --------------------------------------------------------------

VELKLinkTcpMessage0x0082::VELKLinkTcpMessage0x0082(QObject *parent)
    : VELKLinkMessageBase(0x0082, true, parent)
{
}

QByteArray VELKLinkTcpMessage0x0082::bodyToBigEndianArray()
{
    return timestampOnlyBody(timestamp);
}

VELKLinkTcpMessage0x8082::VELKLinkTcpMessage0x8082(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    if (bodyHasSize(*this, 8, SizeText::Chinese)) {
        output.timestamp = readU64(body, 0);
    }
}

// ---- 0x8085 / 0x8086 --------------------------------------------------------------

VELKLinkTcpMessage0x8085::VELKLinkTcpMessage0x8085(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    if (bodyHasSize(*this, 30, SizeText::English)) {
        output.timestamp = readU64(body, 0);
        output.trmlCID = QString::fromLatin1(body.mid(8, 20));
        output.requestId = readU16(body, 28);
    }
}

VELKLinkTcpMessage0x8086::VELKLinkTcpMessage0x8086(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    if (bodyHasSize(*this, 9, SizeText::English)) {
        output.timestamp = readU64(body, 0);
        output.status = quint8(body.at(8));
    }
}

// ---- 0x0092 / 0x8092 --------------------------------------------------------------

VELKLinkTcpMessage0x0092::VELKLinkTcpMessage0x0092(QObject *parent)
    : VELKLinkMessageBase(0x0092, true, parent)
{
}

QByteArray VELKLinkTcpMessage0x0092::bodyToBigEndianArray()
{
    const bool email = account.contains(QLatin1Char('@'));
    QByteArray body;
    appendSignInHead(body, timestamp);
    appendU8(body, email ? 2 : 1);
    appendU16(body, VELKLinkCommonInterface().defaultAreaNumber());
    if (email) {
        appendU8(body, 0);
        body.append(QByteArray(PhoneNumberField, ' '));
        appendU8(body, quint8(account.size()));
        appendFixed(body, account.toLatin1(), EmailAddressField);
    } else {
        appendU8(body, quint8(account.size()));
        appendFixed(body, account.toLatin1(), PhoneNumberField);
        appendU8(body, 0);
        body.append(QByteArray(EmailAddressField, ' '));
    }
    appendU8(body, quint8(password.size()));
    appendFixed(body, password.toLatin1(), PasswordField);
    if (loginType == 2 || loginType == 3) {
        appendU16(body, 9);
        appendU8(body, 6); // captcha
        appendU8(body, 4);
        appendU32(body, captcha);
        appendU8(body, 5); // login type
        appendU8(body, 1);
        appendU8(body, loginType);
    } else {
        appendU16(body, 0);
    }
    return body;
}

VELKLinkTcpMessage0x8092::VELKLinkTcpMessage0x8092(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    if (bodyHasSize(*this, 69, SizeText::English)) {
        output.timestamp = readU64(body, 0);
        output.result = quint8(body.at(8));
        output.exToken = body.mid(9, 20);
        output.auToken = body.mid(29, 20);
        output.userCID = body.mid(49, 20);
    }
}

// ---- 0x0093, 0x0094, 0x0095 ------------------------------------------------------------

VELKLinkTcpMessage0x0093::VELKLinkTcpMessage0x0093(QObject *parent)
    : VELKLinkMessageBase(0x0093, true, parent)
{
}

QByteArray VELKLinkTcpMessage0x0093::bodyToBigEndianArray()
{
    QByteArray body;
    appendSignInHead(body, timestamp);
    body.append(token.toLatin1());
    appendU16(body, 3);
    appendU8(body, 5); // login type: normal
    appendU8(body, 1);
    appendU8(body, 1);
    return body;
}

VELKLinkTcpMessage0x0094::VELKLinkTcpMessage0x0094(QObject *parent)
    : VELKLinkMessageBase(0x0093, true, parent)
{
}

QByteArray VELKLinkTcpMessage0x0094::bodyToBigEndianArray()
{
    return timestampOnlyBody(timestamp);
}

VELKLinkTcpMessage0x0095::VELKLinkTcpMessage0x0095(QObject *parent)
    : VELKLinkMessageBase(0x0095, true, parent)
{
}

QByteArray VELKLinkTcpMessage0x0095::bodyToBigEndianArray()
{
    return timestampOnlyBody(timestamp);
}

// ---- 0x0099 / 0x8099, 0x009A / 0x809A ---------------------------------------------------

VELKLinkTcpMessage0x0099::VELKLinkTcpMessage0x0099(QObject *parent)
    : VELKLinkMessageBase(0x0099, true, parent)
{
}

QByteArray VELKLinkTcpMessage0x0099::bodyToBigEndianArray()
{
    QByteArray body;
    if (account.contains(QLatin1Char('@'))) {
        const QByteArray email = account.toUtf8();
        appendCaptchaAccount(body, timestamp, captchaType, 0, QByteArray(), quint8(email.size()), email);
    } else {
        const QByteArray phone = account.toLatin1();
        appendCaptchaAccount(body, timestamp, captchaType, quint8(phone.size()), phone, 0, QByteArray());
    }
    return body;
}

VELKLinkTcpMessage0x8099::VELKLinkTcpMessage0x8099(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    if (bodyHasSize(*this, 9, SizeText::Chinese)) {
        output.timestamp = readU64(body, 0);
        output.result = quint8(body.at(8));
    }
}

VELKLinkTcpMessage0x009A::VELKLinkTcpMessage0x009A(QObject *parent)
    : VELKLinkMessageBase(0x009A, true, parent)
{
}

QByteArray VELKLinkTcpMessage0x009A::bodyToBigEndianArray()
{
    QByteArray body;
    const QByteArray bytes = account.toLatin1();
    if (account.contains(QLatin1Char('@'))) {
        appendCaptchaAccount(body, timestamp, captchaType, 0, QByteArray(),
                             quint8(qMin(bytes.size(), EmailAddressField)), bytes);
    } else {
        appendCaptchaAccount(body, timestamp, captchaType, quint8(qMin(bytes.size(), PhoneNumberField)),
                             bytes, 0, QByteArray());
    }
    appendU32(body, captcha);
    return body;
}

VELKLinkTcpMessage0x809A::VELKLinkTcpMessage0x809A(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    if (bodyHasSize(*this, 9, SizeText::Chinese)) {
        output.timestamp = readU64(body, 0);
        output.result = body.at(8) != 0;
    }
}

// ---- 0x009B / 0x809B ---------------------------------------------------------------------

VELKLinkTcpMessage0x009B::VELKLinkTcpMessage0x009B(QObject *parent)
    : VELKLinkMessageBase(0x009B, true, parent)
{
}

QByteArray VELKLinkTcpMessage0x009B::bodyToBigEndianArray()
{
    return timestampOnlyBody(timestamp);
}

VELKLinkTcpMessage0x809B::VELKLinkTcpMessage0x809B(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    if (bodyHasSize(*this, 29, SizeText::Chinese)) {
        output.timestamp = readU64(body, 0);
        output.result = body.at(8) != 0;
        output.exToken = body.mid(9, 20);
    }
}

// ---- UDP ------------------------------------------------------------------------------------

VELKLinkUdpMessage0x0082::VELKLinkUdpMessage0x0082(QObject *parent)
    : VELKLinkMessageBase(0x0082, false, parent)
{
}

QByteArray VELKLinkUdpMessage0x0082::bodyToBigEndianArray()
{
    return currentTimestampToBigEndianArray();
}

VELKLinkUdpMessage0x8082::VELKLinkUdpMessage0x8082(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    if (bodyHasSize(*this, 8, SizeText::Chinese)) {
        timestamp = readU64(body, 0);
    }
}

VELKLinkUdpMessage0x0093::VELKLinkUdpMessage0x0093(QObject *parent)
    : VELKLinkMessageBase(0x0093, false, parent)
{
}

QByteArray VELKLinkUdpMessage0x0093::bodyToBigEndianArray()
{
    QByteArray body;
    appendSignInHead(body, timestamp);
    appendFixed(body, auToken, TokenField);
    appendU16(body, 0);
    return body;
}

VELKLinkUdpMessage0x8092::VELKLinkUdpMessage0x8092(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    if (bodyHasSize(*this, 29, SizeText::Chinese)) {
        output.timestamp = readU64(body, 0);
        output.result = quint8(body.at(8));
        output.token = body.mid(9, 20);
    }
}
