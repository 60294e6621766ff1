/*
 * Builds the bodies of the session requests and parses those of the session replies. A request
 * appends its fields in wire order in bodyToBigEndianArray(). A reply does all its work in the
 * constructor: the base class takes the frame, then a VELKLinkReader bound to the reply checks the
 * exact body size and reads the fields in order. A wrong size marks the reply invalid and leaves
 * its fields zero or empty, so validity has to be checked before the values are used.
 */
#include "VELKLinkSessionMessages.h"

#include "VELKLinkCommonInterface.h"
#include "VELKLinkGlobal.h"
#include "VELKLinkReader.h"

using namespace VELKLinkBytes;

namespace {

using DS = VELKLinkDataStruct;

constexpr int PhoneNumberField = 11;
constexpr int EmailAddressField = 48;
constexpr int PasswordField = 16;
// This width is part of two fixed reply sizes below: 69 bytes hold two tokens and 29 bytes hold
// one. Changing it means changing those sums as well.
constexpr int TokenField = 20;
constexpr quint16 AreaNumber = 86;

// timestamp | application key | version length | version | device id
void appendSignInHead(QByteArray &out, quint64 timestamp)
{
    VELKLinkCommonInterface common;
    appendTimestamp(out, timestamp);
    out.append(VELKLinkGlobal::applicationKeyBytes());
    const QByteArray version = common.versionNumber();
    // The device id follows the version with no separator, so this byte is what tells where the
    // version ends. It can express at most 255 bytes.
    appendU8(out, quint8(version.size()));
    out.append(version);
    appendU64(out, common.deviceID());
}

// timestamp | captchaType | area 86 | phone length | phone (11) | e-mail
// length | e-mail (48), as the verification code requests write them.
void appendCaptchaAccount(QByteArray &out, quint64 timestamp, quint8 captchaType, quint8 phoneLength,
                          const QByteArray &phone, quint8 emailLength, const QByteArray &email)
{
    // These fields come to 72 bytes whatever the account is: 8 + 1 + 2 + 1 + 11 + 1 + 48. The
    // length bytes tell how much of each fixed field is text.
    appendTimestamp(out, timestamp);
    appendU8(out, captchaType);
    appendU16(out, AreaNumber);
    appendU8(out, phoneLength);
    appendFixed(out, phone, PhoneNumberField);
    appendU8(out, emailLength);
    appendFixed(out, email, EmailAddressField);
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
    // With requestId 0x0092, result 1 and parameter 0 the body is 00 92 01 00 00.
    appendU16(body, requestId);
    appendU8(body, result);
    appendU16(body, parameter);
    return body;
}

VELKLinkTcpMessage0x8081::VELKLinkTcpMessage0x8081(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    // The reader works on this reply's own body and validity, which the base constructor has
    // already set. If the frame was refused there, the reader starts stopped and the frame's error
    // text survives.
    VELKLinkReader r(*this);
    // The result needs no test here: after a failed check the reads below do nothing and yield 0.
    // The same holds for the other replies.
    r.expectSize(5);
    output.requestId = r.u16();
    output.result = r.u8();
    output.parameter = r.u16();
}

// ---- 0x0082 / 0x8082 --------------------------------------------------------------

VELKLinkTcpMessage0x0082::VELKLinkTcpMessage0x0082(QObject *parent)
    : VELKLinkMessageBase(0x0082, true, parent)
{
}

QByteArray VELKLinkTcpMessage0x0082::bodyToBigEndianArray()
{
    return timestampBody(timestamp);
}

VELKLinkTcpMessage0x8082::VELKLinkTcpMessage0x8082(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    VELKLinkReader r(*this);
    r.expectSize(8);
    output.timestamp = r.u64();
}

// ---- 0x8085 / 0x8086 --------------------------------------------------------------

VELKLinkTcpMessage0x8085::VELKLinkTcpMessage0x8085(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    VELKLinkReader r(*this);
    r.expectSize(30, VELKLinkReader::notEqualText());
    output.timestamp = r.u64();
    // The text ends at the first zero byte, so it may be shorter than 20 characters. The reader
    // still moves 20 bytes on, and requestId is read from offset 28.
    output.trmlCID = r.latin1(VELKLinkReader::CidSize);
    output.requestId = r.u16();
}

VELKLinkTcpMessage0x8086::VELKLinkTcpMessage0x8086(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    VELKLinkReader r(*this);
    r.expectSize(9, VELKLinkReader::notEqualText());
    output.timestamp = r.u64();
    output.status = r.u8();
}

// ---- 0x0092 / 0x8092 --------------------------------------------------------------

VELKLinkTcpMessage0x0092::VELKLinkTcpMessage0x0092(QObject *parent)
    : VELKLinkMessageBase(0x0092, true, parent)
{
}

QByteArray VELKLinkTcpMessage0x0092::bodyToBigEndianArray()
{
    // This one test decides the account type byte and which of the two account fields is filled;
    // the other gets length 0 and spaces.
    const bool email = account.contains(QLatin1Char('@'));
    QByteArray body;
    appendSignInHead(body, timestamp);
    appendU8(body, email ? DS::UserBindingTypeEmailAddress : DS::UserBindingTypePhoneNumber);
    appendU16(body, VELKLinkCommonInterface().defaultAreaNumber());
    if (email) {
        appendU8(body, 0);
        // The blank field keeps its full 11 bytes, so the e-mail length stands at the same
        // distance from the account type in both branches.
        body.append(QByteArray(PhoneNumberField, ' '));
        appendU8(body, quint8(account.size()));
        appendFixed(body, account.toLatin1(), EmailAddressField);
    } else {
        // An 11-digit number gives the length 0B and fills its field exactly.
        appendU8(body, quint8(account.size()));
        appendFixed(body, account.toLatin1(), PhoneNumberField);
        appendU8(body, 0);
        body.append(QByteArray(EmailAddressField, ' '));
    }
    appendU8(body, quint8(password.size()));
    appendFixed(body, password.toLatin1(), PasswordField);
    // The captcha is sent for these two login types only; for others a value set in the field is
    // ignored.
    if (loginType == DS::LoginTypeRegister || loginType == DS::LoginTypeResetPassword) {
        // items length | captcha item (type, 4, code) | login type item (type, 1, kind)
        appendU16(body, 9);
        // The first item takes 1 + 1 + 4 = 6 bytes and the second 1 + 1 + 1 = 3, which makes the 9
        // written above. A new item has to be added to that sum.
        appendU8(body, DS::LoginExtensionTypeCaptcha);
        appendU8(body, 4);
        appendU32(body, captcha);
        appendU8(body, DS::LoginExtensionTypeLoginType);
        appendU8(body, 1);
        appendU8(body, loginType);
    } else {
        // The length word is written even when no items follow, so the body ends with it in either
        // case.
        appendU16(body, 0);
    }
    return body;
}

VELKLinkTcpMessage0x8092::VELKLinkTcpMessage0x8092(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    VELKLinkReader r(*this);
    // 8 + 1 + 20 + 20 + 20 = 69. The last three fields have equal widths, so the size check cannot
    // notice if their reads are swapped; the order below has to follow the layout.
    r.expectSize(69, VELKLinkReader::notEqualText());
    output.timestamp = r.u64();
    // Kept as the raw byte because success is bit 0x80: 0x80 and 0x81 both mean success, 0x01 does
    // not, so a test for non-zero would misread it.
    output.result = r.u8();
    output.exToken = r.bytes(TokenField);
    output.auToken = r.bytes(TokenField);
    output.userCID = r.cid();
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
    // The token goes in at its own length, without a length byte or padding, unlike the UDP
    // sign-in, which fixes it at 20 bytes. The position of the items after it depends on its size.
    body.append(token.toLatin1());
    // items length | login type item (type, 1, normal)
    appendU16(body, 3);
    appendU8(body, DS::LoginExtensionTypeLoginType);
    appendU8(body, 1);
    appendU8(body, DS::LoginTypeNormal);
    return body;
}

VELKLinkTcpMessage0x0094::VELKLinkTcpMessage0x0094(QObject *parent)
    : VELKLinkMessageBase(0x0093, true, parent)
{
}

QByteArray VELKLinkTcpMessage0x0094::bodyToBigEndianArray()
{
    return timestampBody(timestamp);
}

VELKLinkTcpMessage0x0095::VELKLinkTcpMessage0x0095(QObject *parent)
    : VELKLinkMessageBase(0x0095, true, parent)
{
}

QByteArray VELKLinkTcpMessage0x0095::bodyToBigEndianArray()
{
    return timestampBody(timestamp);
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
        // Length and field are both taken from the UTF-8 bytes, so a character such as ü counts as
        // 2, just as it is sent.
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
    VELKLinkReader r(*this);
    r.expectSize(9);
    output.timestamp = r.u64();
    output.result = r.u8();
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
        // The cap keeps the length in step with the cut field: an address of 60 bytes is sent as
        // length 48 with its first 48 bytes.
        appendCaptchaAccount(body, timestamp, captchaType, 0, QByteArray(),
                             quint8(qMin(bytes.size(), EmailAddressField)), bytes);
    } else {
        // Likewise a 13-byte number is sent as length 11 with its first 11 bytes.
        appendCaptchaAccount(body, timestamp, captchaType, quint8(qMin(bytes.size(), PhoneNumberField)),
                             bytes, 0, QByteArray());
    }
    // Follows the 72 bytes of the account part, which makes the body 76 bytes long.
    appendU32(body, captcha);
    return body;
}

VELKLinkTcpMessage0x809A::VELKLinkTcpMessage0x809A(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    VELKLinkReader r(*this);
    r.expectSize(9);
    output.timestamp = r.u64();
    // A failed read yields 0 and so false as well; only the reply's validity tells a refusal from
    // a malformed body.
    output.result = r.u8() != 0;
}

// ---- 0x009B / 0x809B ---------------------------------------------------------------------

VELKLinkTcpMessage0x009B::VELKLinkTcpMessage0x009B(QObject *parent)
    : VELKLinkMessageBase(0x009B, true, parent)
{
}

QByteArray VELKLinkTcpMessage0x009B::bodyToBigEndianArray()
{
    return timestampBody(timestamp);
}

VELKLinkTcpMessage0x809B::VELKLinkTcpMessage0x809B(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    VELKLinkReader r(*this);
    r.expectSize(29);
    output.timestamp = r.u64();
    output.result = r.u8() != 0;
    // Read whatever the result says, so a non-empty exToken does not by itself mean that the
    // renewal succeeded.
    output.exToken = r.bytes(TokenField);
}

// ---- UDP ------------------------------------------------------------------------------------

VELKLinkUdpMessage0x0082::VELKLinkUdpMessage0x0082(QObject *parent)
    : VELKLinkMessageBase(0x0082, false, parent)
{
}

QByteArray VELKLinkUdpMessage0x0082::bodyToBigEndianArray()
{
    // The time is taken when the body is built; this class has no timestamp field for a caller to
    // set.
    return currentTimestampToBigEndianArray();
}

VELKLinkUdpMessage0x8082::VELKLinkUdpMessage0x8082(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    VELKLinkReader r(*this);
    // The size check is what matters to callers, since it decides validity while the timestamp
    // stays private.
    r.expectSize(8);
    timestamp = r.u64();
}

VELKLinkUdpMessage0x0093::VELKLinkUdpMessage0x0093(QObject *parent)
    : VELKLinkMessageBase(0x0093, false, parent)
{
}

QByteArray VELKLinkUdpMessage0x0093::bodyToBigEndianArray()
{
    QByteArray body;
    appendSignInHead(body, timestamp);
    // A shorter token is filled with zeros to 20 bytes, which keeps the closing word at a fixed
    // distance from the device id.
    appendFixed(body, auToken, TokenField);
    // Stands where the TCP token sign-in writes its items length; here it is 0 and nothing
    // follows.
    appendU16(body, 0);
    return body;
}

VELKLinkUdpMessage0x8092::VELKLinkUdpMessage0x8092(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    VELKLinkReader r(*this);
    r.expectSize(29);
    output.timestamp = r.u64();
    output.result = r.u8();
    output.token = r.bytes(TokenField);
}
