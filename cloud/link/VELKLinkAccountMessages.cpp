#include "VELKLinkAccountMessages.h"

#include "VELKLinkCommonInterface.h"
#include "VELKLinkDataStruct.h"

using namespace VELKLinkBytes;

namespace {

constexpr int CidSize = 20;
constexpr int PasswordField = 16;
constexpr int PhoneNumberField = 11;
constexpr int EmailAddressField = 48;

QByteArray timestampOnlyBody(quint64 timestamp)
{
    QByteArray body;
    appendTimestamp(body, timestamp);
    return body;
}

// items length (2) | type (1) | n (1) | text (UTF-8)
void appendSingleItem(QByteArray &out, quint8 type, const QByteArray &utf8)
{
    appendU16(out, quint16(utf8.size() + 2));
    appendU8(out, type);
    appendU8(out, quint8(utf8.size()));
    out.append(utf8);
}

QByteArray accountBindingBody(quint64 timestamp, const QString &newInfo, quint32 captcha)
{
    const bool email = newInfo.contains(QLatin1Char('@'));
    const QByteArray bytes = newInfo.toLatin1();
    QByteArray body;
    appendTimestamp(body, timestamp);
    appendU8(body, email ? 2 : 1);
    appendU16(body, VELKLinkCommonInterface().defaultAreaNumber());
    if (email) {
        appendU8(body, 0);
        body.append(QByteArray(PhoneNumberField, ' '));
        appendU8(body, quint8(bytes.size()));
        appendFixed(body, bytes, EmailAddressField);
    } else {
        appendU8(body, quint8(bytes.size()));
        appendFixed(body, bytes, PhoneNumberField);
        appendU8(body, 0);
        body.append(QByteArray(EmailAddressField, ' '));
    }
    appendU32(body, captcha);
    return body;
}

QByteArray channelQueryBody(quint64 timestamp, const QByteArray &trmlCID, quint8 channel)
{
    QByteArray body;
    appendTimestamp(body, timestamp);
    body.append(trmlCID);
    appendU8(body, channel);
    return body;
}

QByteArray cidQueryBody(quint64 timestamp, const QByteArray &trmlCID)
{
    QByteArray body;
    appendTimestamp(body, timestamp);
    body.append(trmlCID);
    return body;
}

void fail(VELKLinkMessageBase &m, const QString &text)
{
    m.valid = false;
    m.errorText = text;
}

QString mismatchText(int actual, int expected)
{
    return QStringLiteral("消息体长度不匹配，实际长度为%1字节，期望长度为%2字节").arg(actual).arg(expected);
}

// Exact-size replies: false (with the text) when the size differs.
bool exactSize(VELKLinkMessageBase &m, int expected, const QString &text)
{
    if (!m.valid) {
        return false;
    }
    if (m.body.size() != expected) {
        fail(m, text);
        return false;
    }
    return true;
}

quint8 byteAt(const QByteArray &bytes, int offset)
{
    return quint8(bytes.at(offset));
}

} // namespace

// ---- requests -----------------------------------------------------------------------

VELKLinkTcpMessage0x00A0::VELKLinkTcpMessage0x00A0(QObject *parent)
    : VELKLinkMessageBase(0x00A0, true, parent)
{
}
VELKLinkTcpMessage0x00A0::~VELKLinkTcpMessage0x00A0() = default;

QByteArray VELKLinkTcpMessage0x00A0::bodyToBigEndianArray()
{
    const QByteArray oldBytes = oldPassword.toLatin1();
    const QByteArray newBytes = newPassword.toLatin1();
    QByteArray body;
    appendTimestamp(body, timestamp);
    appendU8(body, quint8(oldBytes.size()));
    appendFixed(body, oldBytes, PasswordField);
    appendU8(body, quint8(newBytes.size()));
    appendFixed(body, newBytes, PasswordField);
    return body;
}

VELKLinkTcpMessage0x00A1::VELKLinkTcpMessage0x00A1(QObject *parent)
    : VELKLinkMessageBase(0x00A1, true, parent)
{
}
VELKLinkTcpMessage0x00A1::~VELKLinkTcpMessage0x00A1() = default;

QByteArray VELKLinkTcpMessage0x00A1::bodyToBigEndianArray()
{
    const QByteArray utf8 = nickname.isEmpty() ? QByteArrayLiteral("empty") : nickname.toUtf8();
    QByteArray body;
    appendTimestamp(body, timestamp);
    appendSingleItem(body, 1, utf8); // UserInfoExtensionsTypeNickname
    return body;
}

VELKLinkTcpMessage0x00A2::VELKLinkTcpMessage0x00A2(QObject *parent)
    : VELKLinkMessageBase(0x00A2, true, parent)
{
}
VELKLinkTcpMessage0x00A2::~VELKLinkTcpMessage0x00A2() = default;

QByteArray VELKLinkTcpMessage0x00A2::bodyToBigEndianArray()
{
    QByteArray body;
    appendTimestamp(body, timestamp);
    appendFixed(body, trmlCID, CidSize);
    appendU8(body, bindingType);
    body.append(teamCID);
    return body;
}

VELKLinkTcpMessage0x00A4::VELKLinkTcpMessage0x00A4(QObject *parent)
    : VELKLinkMessageBase(0x00A4, true, parent)
{
}
VELKLinkTcpMessage0x00A4::~VELKLinkTcpMessage0x00A4() = default;

QByteArray VELKLinkTcpMessage0x00A4::bodyToBigEndianArray()
{
    QByteArray body;
    appendTimestamp(body, timestamp);
    appendFixed(body, trmlCID, CidSize);
    appendU8(body, bindingType);
    if (bindingType == 2) {
        appendFixed(body, teamCID, CidSize);
    }
    return body;
}

VELKLinkTcpMessage0x00A5::VELKLinkTcpMessage0x00A5(QObject *parent)
    : VELKLinkMessageBase(0x00A5, true, parent)
{
}
VELKLinkTcpMessage0x00A5::~VELKLinkTcpMessage0x00A5() = default;

QByteArray VELKLinkTcpMessage0x00A5::bodyToBigEndianArray()
{
    QByteArray body;
    appendTimestamp(body, timestamp);
    appendFixed(body, trmlCID.left(CidSize).toLatin1(), CidSize);
    // DeviceInfoOptionTypeRemark; the remark is cut to its byte limit at a
    // character boundary (its length travels in one byte).
    appendSingleItem(body, 4, VELKLinkBytes::utf8Prefix(remark, VELKLinkDataStruct::ConsoleRemarkMaxLen));
    return body;
}

VELKLinkTcpMessage0x00A6::VELKLinkTcpMessage0x00A6(QObject *parent)
    : VELKLinkMessageBase(0x00A6, true, parent)
{
}
VELKLinkTcpMessage0x00A6::~VELKLinkTcpMessage0x00A6() = default;

QByteArray VELKLinkTcpMessage0x00A6::bodyToBigEndianArray()
{
    return accountBindingBody(timestamp, newInfo, captcha);
}

VELKLinkTcpMessage0x00A7::VELKLinkTcpMessage0x00A7(QObject *parent)
    : VELKLinkMessageBase(0x00A7, true, parent)
{
}
VELKLinkTcpMessage0x00A7::~VELKLinkTcpMessage0x00A7() = default;

QByteArray VELKLinkTcpMessage0x00A7::bodyToBigEndianArray()
{
    return accountBindingBody(timestamp, newInfo, captcha);
}

VELKLinkTcpMessage0x00B0::VELKLinkTcpMessage0x00B0(QObject *parent)
    : VELKLinkMessageBase(0x00B0, true, parent)
{
}
VELKLinkTcpMessage0x00B0::~VELKLinkTcpMessage0x00B0() = default;

QByteArray VELKLinkTcpMessage0x00B0::bodyToBigEndianArray()
{
    return timestampOnlyBody(timestamp);
}

VELKLinkTcpMessage0x00B1::VELKLinkTcpMessage0x00B1(QObject *parent)
    : VELKLinkMessageBase(0x00B1, true, parent)
{
}
VELKLinkTcpMessage0x00B1::~VELKLinkTcpMessage0x00B1() = default;

QByteArray VELKLinkTcpMessage0x00B1::bodyToBigEndianArray()
{
    QByteArray body;
    appendTimestamp(body, timestamp);
    appendU8(body, bindingType);
    body.append(teamCID);
    return body;
}

VELKLinkTcpMessage0x00B2::VELKLinkTcpMessage0x00B2(QObject *parent)
    : VELKLinkMessageBase(0x00B2, true, parent)
{
}
VELKLinkTcpMessage0x00B2::~VELKLinkTcpMessage0x00B2() = default;

QByteArray VELKLinkTcpMessage0x00B2::bodyToBigEndianArray()
{
    QByteArray body;
    appendTimestamp(body, timestamp);
    appendU32(body, value);
    appendU8(body, flag);
    return body;
}

VELKLinkTcpMessage0x00B3::VELKLinkTcpMessage0x00B3(QObject *parent)
    : VELKLinkMessageBase(0x00B3, true, parent)
{
}
VELKLinkTcpMessage0x00B3::~VELKLinkTcpMessage0x00B3() = default;

QByteArray VELKLinkTcpMessage0x00B3::bodyToBigEndianArray()
{
    return channelQueryBody(timestamp, trmlCID, cameraChannel);
}

VELKLinkTcpMessage0x00B4::VELKLinkTcpMessage0x00B4(QObject *parent)
    : VELKLinkMessageBase(0x00B4, true, parent)
{
}
VELKLinkTcpMessage0x00B4::~VELKLinkTcpMessage0x00B4() = default;

QByteArray VELKLinkTcpMessage0x00B4::bodyToBigEndianArray()
{
    return channelQueryBody(timestamp, trmlCID, cameraChannel);
}

VELKLinkTcpMessage0x00BB::VELKLinkTcpMessage0x00BB(QObject *parent)
    : VELKLinkMessageBase(0x00BB, true, parent)
{
}
VELKLinkTcpMessage0x00BB::~VELKLinkTcpMessage0x00BB() = default;

QByteArray VELKLinkTcpMessage0x00BB::bodyToBigEndianArray()
{
    return channelQueryBody(timestamp, trmlCID, cameraChannel);
}

VELKLinkTcpMessage0x00B6::VELKLinkTcpMessage0x00B6(QObject *parent)
    : VELKLinkMessageBase(0x00B6, true, parent)
{
}
VELKLinkTcpMessage0x00B6::~VELKLinkTcpMessage0x00B6() = default;

QByteArray VELKLinkTcpMessage0x00B6::bodyToBigEndianArray()
{
    return cidQueryBody(timestamp, trmlCID);
}

VELKLinkTcpMessage0x00B7::VELKLinkTcpMessage0x00B7(QObject *parent)
    : VELKLinkMessageBase(0x00B7, true, parent)
{
}
VELKLinkTcpMessage0x00B7::~VELKLinkTcpMessage0x00B7() = default;

QByteArray VELKLinkTcpMessage0x00B7::bodyToBigEndianArray()
{
    return cidQueryBody(timestamp, trmlCID);
}

VELKLinkTcpMessage0x00B8::VELKLinkTcpMessage0x00B8(QObject *parent)
    : VELKLinkMessageBase(0x00B8, true, parent)
{
}
VELKLinkTcpMessage0x00B8::~VELKLinkTcpMessage0x00B8() = default;

QByteArray VELKLinkTcpMessage0x00B8::bodyToBigEndianArray()
{
    QByteArray body;
    appendTimestamp(body, timestamp);
    appendU8(body, bindingType);
    body.append(teamCID);
    appendU16(body, queryOffset);
    return body;
}

VELKLinkTcpMessage0x00B9::VELKLinkTcpMessage0x00B9(QObject *parent)
    : VELKLinkMessageBase(0x00B9, true, parent)
{
}
VELKLinkTcpMessage0x00B9::~VELKLinkTcpMessage0x00B9() = default;

QByteArray VELKLinkTcpMessage0x00B9::bodyToBigEndianArray()
{
    return cidQueryBody(timestamp, trmlCID.toUtf8());
}

VELKLinkTcpMessage0x00BC::VELKLinkTcpMessage0x00BC(QObject *parent)
    : VELKLinkMessageBase(0x00BC, true, parent)
{
}
VELKLinkTcpMessage0x00BC::~VELKLinkTcpMessage0x00BC() = default;

QByteArray VELKLinkTcpMessage0x00BC::bodyToBigEndianArray()
{
    return cidQueryBody(timestamp, trmlCID.toUtf8());
}

// ---- 0x80A2 / 0x80A4 / 0x80A5 ---------------------------------------------------------

VELKLinkTcpMessage0x80A2::VELKLinkTcpMessage0x80A2(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    if (!valid) {
        return;
    }
    if (body.size() < 30) {
        fail(*this, mismatchText(body.size(), 30));
        return;
    }
    output.timestamp = readU64(body, 0);
    output.trmlCID = body.mid(8, CidSize);
    output.bindingType = byteAt(body, 28);
    if (output.bindingType == 2) {
        if (body.size() < 50) {
            fail(*this, QStringLiteral("消息体错误，可能不包含团队cid选项"));
            return;
        }
        output.teamCID = body.mid(29, CidSize);
    }
    output.result = byteAt(body, body.size() - 1);
}
VELKLinkTcpMessage0x80A2::~VELKLinkTcpMessage0x80A2() = default;

VELKLinkTcpMessage0x80A4::VELKLinkTcpMessage0x80A4(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    if (!valid) {
        return;
    }
    if (body.size() < 30) {
        fail(*this, mismatchText(body.size(), 30));
        return;
    }
    output.timestamp = readU64(body, 0);
    output.trmlCID = body.mid(8, CidSize);
    output.bindingType = byteAt(body, 28);
    if (output.bindingType == 2) {
        if (body.size() != 50) {
            fail(*this, mismatchText(body.size(), 50));
            return;
        }
        output.teamCID = body.mid(29, CidSize);
        output.result = byteAt(body, 49);
    } else {
        output.result = byteAt(body, 29);
    }
}
VELKLinkTcpMessage0x80A4::~VELKLinkTcpMessage0x80A4() = default;

VELKLinkTcpMessage0x80A5::VELKLinkTcpMessage0x80A5(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    if (exactSize(*this, 29,
                  QStringLiteral("消息体长度不匹配，实际长度为%1字节，期望长度为29字节").arg(body.size()))) {
        output.timestamp = readU64(body, 0);
        output.trmlCID = body.mid(8, CidSize);
        output.result = byteAt(body, 28) == 1;
    }
}
VELKLinkTcpMessage0x80A5::~VELKLinkTcpMessage0x80A5() = default;

// ---- 0x80B0 ---------------------------------------------------------------------------

VELKLinkTcpMessage0x80B0::VELKLinkTcpMessage0x80B0(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    if (!valid) {
        return;
    }
    if (body.size() < 10) {
        fail(*this, QStringLiteral("消息体长度有误"));
        return;
    }
    output.timestamp = readU64(body, 0);
    const int n = readU16(body, 8);
    if (body.size() != n + 10) {
        fail(*this, QStringLiteral("用户信息项实际长度（%1字节）与指定长度（%2字节）不符")
                        .arg(body.size() - 10)
                        .arg(n));
        return;
    }
    int at = 10;
    while (at < body.size()) {
        const int left = body.size() - at;
        if (left < 2) {
            fail(*this, QStringLiteral("用户信息数据有误"));
            return;
        }
        const int length = byteAt(body, at + 1);
        if (left < length + 2) {
            fail(*this, QStringLiteral("用户信息项数据缺失"));
            return;
        }
        items.append(Item{byteAt(body, at), body.mid(at + 2, length)});
        at += length + 2;
    }
    output.nickname = extractNickname();
    output.userCID = extractUserCID();
    output.phoneNumber = extractPhoneNumber();
    output.emailAddress = extractEmailAddress();
    output.numberOfTrml = extractNumberOfTrml();
    output.numberOfCreatedTeam = extractNumberOfCreatedTeam();
    output.numberOfJoinedTeam = extractNumberOfJoinedTeam();
}
VELKLinkTcpMessage0x80B0::~VELKLinkTcpMessage0x80B0() = default;

const VELKLinkTcpMessage0x80B0::Item *VELKLinkTcpMessage0x80B0::firstItem(quint8 type) const
{
    for (const Item &item : items) {
        if (item.type == type) {
            return &item;
        }
    }
    return nullptr;
}

QString VELKLinkTcpMessage0x80B0::extractNickname() const
{
    const Item *item = firstItem(1);
    return item ? QString::fromUtf8(item->value) : QString();
}

QString VELKLinkTcpMessage0x80B0::extractUserCID() const
{
    const Item *item = firstItem(4);
    return item ? QString::fromLatin1(item->value) : QString();
}

// value: 2 bytes not read | digit count | digits. The count is bounded by the
// item: a count running past it yields the digits that are there.
QString VELKLinkTcpMessage0x80B0::extractPhoneNumber() const
{
    const Item *item = firstItem(2);
    if (!item || item->value.size() < 3) {
        return QString();
    }
    return QString::fromLatin1(item->value.mid(3, byteAt(item->value, 2)));
}

QString VELKLinkTcpMessage0x80B0::extractEmailAddress() const
{
    const Item *item = firstItem(3);
    return item ? QString::fromUtf8(item->value) : QString();
}

quint16 VELKLinkTcpMessage0x80B0::extractCount(quint8 type) const
{
    const Item *item = firstItem(type);
    return item && item->value.size() >= 2 ? readU16(item->value, 0) : 0;
}

quint16 VELKLinkTcpMessage0x80B0::extractNumberOfTrml() const
{
    return extractCount(5);
}

quint16 VELKLinkTcpMessage0x80B0::extractNumberOfCreatedTeam() const
{
    return extractCount(6);
}

quint16 VELKLinkTcpMessage0x80B0::extractNumberOfJoinedTeam() const
{
    return extractCount(7);
}

// ---- 0x80B1 ---------------------------------------------------------------------------

VELKLinkTcpMessage0x80B1::VELKLinkTcpMessage0x80B1(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    if (!valid) {
        return;
    }
    if (body.size() < 9) {
        fail(*this,
             QStringLiteral("消息体数据长度有误，实际长度为%1字节，期望长度为11字节").arg(body.size()));
        return;
    }
    output.timestamp = readU64(body, 0);
    output.bindingType = byteAt(body, 8);
    if (output.bindingType == 2) {
        if (body.size() != 31) {
            fail(*this, tr("消息体数据有误，可能缺少团队cid选项"));
            return;
        }
        output.teamCID = body.mid(9, CidSize);
        output.numberOfTrml = readU16(body, 29);
    } else {
        if (body.size() != 11) {
            fail(*this, tr("消息体数数据有误"));
            return;
        }
        output.numberOfTrml = readU16(body, 9);
    }
}
VELKLinkTcpMessage0x80B1::~VELKLinkTcpMessage0x80B1() = default;

// ---- 0x80B2 ---------------------------------------------------------------------------

VELKLinkTcpMessage0x80B2::VELKLinkTcpMessage0x80B2(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    if (!valid) {
        return;
    }
    if (body.size() < 10) {
        fail(*this, QStringLiteral("消息体长度有误"));
        return;
    }
    _timestamp = readU64(body, 0);
    _infoListBytes = readU16(body, 8);
    if (body.size() != _infoListBytes + 10) {
        fail(*this, QStringLiteral("消息体数据长度有误，实际长度为%1字节，期望长度为%2字节")
                        .arg(body.size())
                        .arg(_infoListBytes + 10));
        return;
    }
    _infoList = body.mid(10);
    int at = 0;
    while (at < _infoList.size()) {
        const int left = _infoList.size() - at;
        if (left < 22) {
            fail(*this, QStringLiteral("消息长度有误"));
            return;
        }
        const int recordSize = 22 + readU16(_infoList, at + 20);
        if (left < recordSize) {
            valid = false;
            return;
        }
        bool ok = false;
        const VELKDevice device = extractDeviceInfo(_infoList.mid(at, recordSize), &ok);
        if (!ok) {
            fail(*this, QStringLiteral("提取设备信息错误"));
            return;
        }
        _devices.append(device);
        at += recordSize;
    }
}
VELKLinkTcpMessage0x80B2::~VELKLinkTcpMessage0x80B2() = default;

VELKLinkTcpMessage0x80B2::VELKDevice VELKLinkTcpMessage0x80B2::extractDeviceInfo(QByteArray record, bool *ok)
{
    VELKDevice device;
    device.cid = QString::fromLatin1(record.left(CidSize));
    *ok = true;
    int at = 22;
    while (at < record.size()) {
        if (record.size() - at < 2) {
            *ok = false;
            break;
        }
        const quint8 type = byteAt(record, at);
        const int length = byteAt(record, at + 1);
        if (record.size() - at - 2 < length) {
            *ok = false;
            break;
        }
        const QByteArray value = record.mid(at + 2, length);
        switch (type) {
        case 2:
            device.brand = QString::fromUtf8(value);
            break;
        case 3:
            device.type = QString::fromUtf8(value);
            break;
        case 4:
            device.remark = QString::fromUtf8(value);
            break;
        case 5:
            device.onlineState = !value.isEmpty() && value.at(0) == 1;
            break;
        default:
            *ok = false;
            break;
        }
        at += length + 2;
    }
    return device;
}

// ---- 0x80B3 / 0x80B4 / 0x80B6 / 0x80B7 --------------------------------------------------

VELKLinkTcpMessage0x80B3::VELKLinkTcpMessage0x80B3(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    if (exactSize(*this, 31,
                  QStringLiteral("消息体长度不匹配，实际长度为%1字节，期望长度为31字节").arg(body.size()))) {
        output.timestamp = readU64(body, 0);
        output.trmlCID = body.mid(8, CidSize);
        output.cameraChannel = byteAt(body, 28);
        output.result = byteAt(body, 29);
        output.videoQuality = byteAt(body, 30);
    }
}
VELKLinkTcpMessage0x80B3::~VELKLinkTcpMessage0x80B3() = default;

VELKLinkTcpMessage0x80B4::VELKLinkTcpMessage0x80B4(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    if (exactSize(
            *this, 40,
            QStringLiteral("消息体数据有误，实际长度长度为%1字节，期待长度40为字节").arg(body.size()))) {
        output.timestamp = readU64(body, 0);
        output.trmlCID = QString::fromLatin1(body.mid(8, CidSize));
        output.cameraChannel = byteAt(body, 28);
        output.result = byteAt(body, 29);
        output.recordingFormat = byteAt(body, 30);
        output.recordingQuality = byteAt(body, 31);
        output.extraValue = readU64(body, 32);
    }
}
VELKLinkTcpMessage0x80B4::~VELKLinkTcpMessage0x80B4() = default;

VELKLinkTcpMessage0x80B6::VELKLinkTcpMessage0x80B6(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    if (exactSize(*this, 44,
                  QStringLiteral("消息体长度不匹配，实际长度为%1字节，期望长度为44字节").arg(body.size()))) {
        output.timestamp = readU64(body, 0);
        output.trmlCID = body.mid(8, CidSize);
        output.sdCardCapacity = readU64(body, 28);
        output.sdCardRemaining = readU64(body, 36);
    }
}
VELKLinkTcpMessage0x80B6::~VELKLinkTcpMessage0x80B6() = default;

VELKLinkTcpMessage0x80B7::VELKLinkTcpMessage0x80B7(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    if (exactSize(
            *this, 29,
            QStringLiteral("消息体数据有误，实际长度长度为%1字节，期待长度29为字节").arg(body.size()))) {
        output.timestamp = readU64(body, 0);
        output.trmlCID = body.mid(8, CidSize);
        output.onlineStatus = byteAt(body, 28);
    }
}
VELKLinkTcpMessage0x80B7::~VELKLinkTcpMessage0x80B7() = default;

// ---- 0x80B8 ---------------------------------------------------------------------------

VELKLinkTcpMessage0x80B8::VELKLinkTcpMessage0x80B8(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    if (!valid) {
        return;
    }
    if (body.size() < 9) {
        fail(*this, QStringLiteral("消息体长度为%1字节，数据缺失").arg(body.size()));
        return;
    }
    output.timestamp = readU64(body, 0);
    output.bindingType = byteAt(body, 8);
    int head = 9;
    int minimum = 13;
    if (output.bindingType == 2) {
        output.teamCID = body.mid(9, CidSize);
        head = 29;
        minimum = 33;
    }
    if (body.size() < minimum) {
        return;
    }
    output.queryOffset = readU16(body, head);
    output.listLength = readU16(body, head + 2);
    if (body.size() != minimum + output.listLength) {
        fail(*this, QStringLiteral("消息体数据有误，实际长度长度为%1字节，期待长度为%2字节")
                        .arg(body.size())
                        .arg(minimum + output.listLength));
        return;
    }
    output.list = body.mid(head + 4);
    extractTrmlBaseInfo(output.list);
}
VELKLinkTcpMessage0x80B8::~VELKLinkTcpMessage0x80B8() = default;

void VELKLinkTcpMessage0x80B8::extractTrmlBaseInfo(QByteArray list)
{
    int at = 0;
    while (at < list.size()) {
        const int left = list.size() - at;
        if (left < 21) {
            fail(*this, QStringLiteral("Lack of data(%1 < (29+1+24))").arg(left));
            return;
        }
        const int k = byteAt(list, at + 20);
        if (left < k + 21) {
            fail(*this, QStringLiteral("The bytes of terminal remark is error, except: %1, actually: %2")
                            .arg(k + 21)
                            .arg(left));
            return;
        }
        records.append(
            TrmlBaseInfo{list.mid(at, CidSize), quint8(k), QString::fromUtf8(list.mid(at + 21, k))});
        at += k + 21;
    }
}

// ---- 0x80B9 ---------------------------------------------------------------------------

VELKLinkTcpMessage0x80B9::VELKLinkTcpMessage0x80B9(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    if (!valid) {
        return;
    }
    if (body.size() < 30) {
        fail(*this, QStringLiteral("消息体长度为%1字节，数据缺失").arg(body.size()));
        return;
    }
    output.timestamp = readU64(body, 0);
    output.trmlCID = body.mid(8, CidSize);
    output.optionLength = readU16(body, 28);
    if (body.size() != output.optionLength + 30) {
        fail(*this, QStringLiteral("消息体数据有误，实际长度长度为%1字节，期待长度为%2字节")
                        .arg(body.size())
                        .arg(output.optionLength + 30));
        return;
    }
    output.options = body.mid(30);
    extractTrmlDetail(output.options);
}
VELKLinkTcpMessage0x80B9::~VELKLinkTcpMessage0x80B9() = default;

void VELKLinkTcpMessage0x80B9::extractTrmlDetail(QByteArray options)
{
    int at = 0;
    while (at < options.size()) {
        const int left = options.size() - at;
        const int length = left >= 2 ? byteAt(options, at + 1) : 0;
        // An item whose length runs past the options counts as missing data.
        if (left < 2 || left - 2 < length) {
            fail(*this, QStringLiteral("终端信息项数据缺失"));
            return;
        }
        const quint8 type = byteAt(options, at);
        const QByteArray value = options.mid(at + 2, length);
        switch (type) {
        case 2:
            output.brand = QString::fromUtf8(value);
            break;
        case 3:
            output.model = QString::fromUtf8(value);
            break;
        case 4:
            output.remark = QString::fromUtf8(value);
            break;
        case 5:
            output.numOfChannel = value.isEmpty() ? 0 : byteAt(value, 0);
            break;
        default:
            fail(*this, QStringLiteral("未知终端信息项(0x%1)").arg(uint(type), 2, 16, QLatin1Char('0')));
            return;
        }
        at += length + 2;
    }
}

// ---- 0x80BB ---------------------------------------------------------------------------

VELKLinkTcpMessage0x80BB::VELKLinkTcpMessage0x80BB(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    if (!valid) {
        return;
    }
    if (body.size() < 31) {
        fail(*this, QStringLiteral("消息体长度为%1字节，数据缺失").arg(body.size()));
        return;
    }
    output.timestamp = readU64(body, 0);
    output.trmlCID = body.mid(8, CidSize);
    output.cameraChannel = byteAt(body, 28);
    output.cameraState = byteAt(body, 29);
    const int nv = byteAt(body, 30);
    if (body.size() < nv + 32) {
        fail(*this, QStringLiteral("支持的视频质量列表字节数指定错误"));
        return;
    }
    for (int i = 0; i < nv; ++i) {
        output.supportedVideoQuality.append(byteAt(body, 31 + i));
    }
    const int nr = byteAt(body, 31 + nv);
    if (body.size() != nv + 32 + nr) {
        fail(*this, QStringLiteral("支持的录像质量列表字节数指定错误"));
        return;
    }
    for (int i = 0; i < nr; ++i) {
        output.supportedRecordingQuality.append(byteAt(body, 32 + nv + i));
    }
}
VELKLinkTcpMessage0x80BB::~VELKLinkTcpMessage0x80BB() = default;

// ---- 0x80BC ---------------------------------------------------------------------------

VELKLinkTcpMessage0x80BC::VELKLinkTcpMessage0x80BC(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    if (!valid) {
        return;
    }
    if (body.size() < 30) {
        fail(*this, QStringLiteral("Lack of data"));
        return;
    }
    output.timestamp = readU64(body, 0);
    output.trmlCID = body.mid(8, CidSize);
    output.listLength = readU16(body, 28);
    if (body.size() != output.listLength + 30) {
        fail(*this,
             QStringLiteral("The informaton of IMEI has the wrong bytes(%1), expected length is(%2 bytes)")
                 .arg(body.size() - 30)
                 .arg(output.listLength + 30));
        return;
    }
    output.list = body.mid(30);
    extractIMEIInfo(output.list);
}
VELKLinkTcpMessage0x80BC::~VELKLinkTcpMessage0x80BC() = default;

void VELKLinkTcpMessage0x80BC::extractIMEIInfo(QByteArray list)
{
    for (int at = 0; at < list.size(); at += 9) {
        if (list.size() - at < 9) {
            fail(*this, QStringLiteral("imei数据类表错误，数据缺失"));
            return;
        }
        output.imeis.append(readU64(list, at + 1));
    }
}
