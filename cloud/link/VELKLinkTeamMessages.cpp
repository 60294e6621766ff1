#include "VELKLinkTeamMessages.h"

using namespace VELKLinkBytes;

namespace {

constexpr int CidSize = 20;
constexpr int TeamNameMax = 24;
constexpr int TeamNameMin = 2;
constexpr int PhoneNumberField = 11;
constexpr int EmailAddressField = 48;
constexpr quint16 AreaNumber = 86;

// timestamp | CID as given: the body of leave, dissolve, information,
// member count and the unused 0x00DB.
QByteArray timestampAndCid(quint64 timestamp, const QByteArray &cid)
{
    QByteArray body;
    appendTimestamp(body, timestamp);
    body.append(cid);
    return body;
}

quint8 byteAt(const QByteArray &bytes, int offset)
{
    return quint8(bytes.at(offset));
}

// Marks the message invalid with `text`; returns false for use in checks.
bool fail(VELKLinkMessageBase &m, const QString &text)
{
    m.valid = false;
    m.errorText = text;
    return false;
}

bool hasExactSize(VELKLinkMessageBase &m, int expected, const QString &text)
{
    if (m.body.size() == expected) {
        return true;
    }
    return fail(m, text);
}

QString notEqualText(int size, int expected)
{
    return QStringLiteral(
               "The actual length(%1 bytes) of the message body does not equal to expected length(%2 bytes)")
        .arg(size)
        .arg(expected);
}

// 0x80D0 and 0x80D1 after their first check: timestamp | CID | n | name | result.
void parseNameResult(VELKLinkMessageBase &m, VELKLinkTcpMessage0x80D0::OutputParameters &out)
{
    const QByteArray &b = m.body;
    out.timestamp = readU64(b, 0);
    out.teamCID = b.mid(8, CidSize);
    out.teamNameLength = byteAt(b, 28);
    if (b.size() != out.teamNameLength + 30) {
        fail(m, QStringLiteral("消息体长度不匹配"));
        return;
    }
    out.teamName = QString::fromUtf8(b.mid(29, out.teamNameLength));
    out.result = byteAt(b, 29 + out.teamNameLength);
}

} // namespace

namespace VELKLinkTeamText {

QByteArray utf8Prefix(const QString &text, int maxBytes)
{
    return VELKLinkBytes::utf8Prefix(text, maxBytes);
}

QByteArray teamNameBytes(const QString &name)
{
    return utf8Prefix(name, TeamNameMax);
}

} // namespace VELKLinkTeamText

// ---- requests -----------------------------------------------------------------------

VELKLinkTcpMessage0x00D0::VELKLinkTcpMessage0x00D0(QObject *parent)
    : VELKLinkMessageBase(0x00D0, true, parent)
{
}
VELKLinkTcpMessage0x00D0::~VELKLinkTcpMessage0x00D0() = default;

QByteArray VELKLinkTcpMessage0x00D0::bodyToBigEndianArray()
{
    QByteArray name = VELKLinkTeamText::teamNameBytes(teamName);
    if (name.size() < TeamNameMin) {
        name.append(QByteArray(TeamNameMin - name.size(), '\0'));
    }
    QByteArray body;
    appendTimestamp(body, timestamp);
    appendU8(body, quint8(name.size()));
    body.append(name);
    return body;
}

VELKLinkTcpMessage0x00D1::VELKLinkTcpMessage0x00D1(QObject *parent)
    : VELKLinkMessageBase(0x00D1, true, parent)
{
}
VELKLinkTcpMessage0x00D1::~VELKLinkTcpMessage0x00D1() = default;

QByteArray VELKLinkTcpMessage0x00D1::bodyToBigEndianArray()
{
    const QByteArray name = VELKLinkTeamText::teamNameBytes(teamName);
    QByteArray body;
    appendTimestamp(body, timestamp);
    body.append(teamCID);
    appendU8(body, quint8(name.size()));
    body.append(name);
    return body;
}

VELKLinkTcpMessage0x00D2::VELKLinkTcpMessage0x00D2(QObject *parent)
    : VELKLinkMessageBase(0x00D2, true, parent)
{
}
VELKLinkTcpMessage0x00D2::~VELKLinkTcpMessage0x00D2() = default;

QByteArray VELKLinkTcpMessage0x00D2::bodyToBigEndianArray()
{
    const QByteArray latin = account.toLatin1();
    const bool email = account.contains(QLatin1Char('@'));
    QByteArray body;
    appendTimestamp(body, timestamp);
    body.append(teamCID);
    appendU8(body, email ? 2 : 1);
    appendU16(body, AreaNumber);
    appendU8(body, email ? 0 : quint8(latin.size()));
    appendFixed(body, email ? QByteArray() : latin, PhoneNumberField);
    appendU8(body, email ? quint8(latin.size()) : 0);
    appendFixed(body, email ? latin : QByteArray(), EmailAddressField);
    return body;
}

VELKLinkTcpMessage0x00D3::VELKLinkTcpMessage0x00D3(QObject *parent)
    : VELKLinkMessageBase(0x00D3, true, parent)
{
}
VELKLinkTcpMessage0x00D3::~VELKLinkTcpMessage0x00D3() = default;

QByteArray VELKLinkTcpMessage0x00D3::bodyToBigEndianArray()
{
    QByteArray body;
    appendTimestamp(body, timestamp);
    appendU64(body, messageID);
    appendU8(body, operation);
    return body;
}

VELKLinkTcpMessage0x00D4::VELKLinkTcpMessage0x00D4(QObject *parent)
    : VELKLinkMessageBase(0x00D4, true, parent)
{
}
VELKLinkTcpMessage0x00D4::~VELKLinkTcpMessage0x00D4() = default;

QByteArray VELKLinkTcpMessage0x00D4::bodyToBigEndianArray()
{
    QByteArray body;
    appendTimestamp(body, timestamp);
    appendU64(body, value);
    return body;
}

VELKLinkTcpMessage0x00D5::VELKLinkTcpMessage0x00D5(QObject *parent)
    : VELKLinkMessageBase(0x00D5, true, parent)
{
}
VELKLinkTcpMessage0x00D5::~VELKLinkTcpMessage0x00D5() = default;

QByteArray VELKLinkTcpMessage0x00D5::bodyToBigEndianArray()
{
    QByteArray body = timestampAndCid(timestamp, teamCID);
    body.append(memberCID);
    return body;
}

VELKLinkTcpMessage0x00D6::VELKLinkTcpMessage0x00D6(QObject *parent)
    : VELKLinkMessageBase(0x00D6, true, parent)
{
}
VELKLinkTcpMessage0x00D6::~VELKLinkTcpMessage0x00D6() = default;
QByteArray VELKLinkTcpMessage0x00D6::bodyToBigEndianArray()
{
    return timestampAndCid(timestamp, teamCID);
}

VELKLinkTcpMessage0x00D7::VELKLinkTcpMessage0x00D7(QObject *parent)
    : VELKLinkMessageBase(0x00D7, true, parent)
{
}
VELKLinkTcpMessage0x00D7::~VELKLinkTcpMessage0x00D7() = default;
QByteArray VELKLinkTcpMessage0x00D7::bodyToBigEndianArray()
{
    return timestampAndCid(timestamp, teamCID);
}

VELKLinkTcpMessage0x00D8::VELKLinkTcpMessage0x00D8(QObject *parent)
    : VELKLinkMessageBase(0x00D8, true, parent)
{
}
VELKLinkTcpMessage0x00D8::~VELKLinkTcpMessage0x00D8() = default;
QByteArray VELKLinkTcpMessage0x00D8::bodyToBigEndianArray()
{
    QByteArray body;
    appendTimestamp(body, timestamp);
    return body;
}

VELKLinkTcpMessage0x00D9::VELKLinkTcpMessage0x00D9(QObject *parent)
    : VELKLinkMessageBase(0x00D9, true, parent)
{
}
VELKLinkTcpMessage0x00D9::~VELKLinkTcpMessage0x00D9() = default;
QByteArray VELKLinkTcpMessage0x00D9::bodyToBigEndianArray()
{
    QByteArray body;
    appendTimestamp(body, timestamp);
    appendU16(body, queryOffset);
    return body;
}

VELKLinkTcpMessage0x00DA::VELKLinkTcpMessage0x00DA(QObject *parent)
    : VELKLinkMessageBase(0x00DA, true, parent)
{
}
VELKLinkTcpMessage0x00DA::~VELKLinkTcpMessage0x00DA() = default;
QByteArray VELKLinkTcpMessage0x00DA::bodyToBigEndianArray()
{
    return timestampAndCid(timestamp, teamCID);
}

VELKLinkTcpMessage0x00DB::VELKLinkTcpMessage0x00DB(QObject *parent)
    : VELKLinkMessageBase(0x00DE, true, parent)
{
}
VELKLinkTcpMessage0x00DB::~VELKLinkTcpMessage0x00DB() = default;
QByteArray VELKLinkTcpMessage0x00DB::bodyToBigEndianArray()
{
    return timestampAndCid(timestamp, cid);
}

VELKLinkTcpMessage0x00DC::VELKLinkTcpMessage0x00DC(QObject *parent)
    : VELKLinkMessageBase(0x00DC, true, parent)
{
}
VELKLinkTcpMessage0x00DC::~VELKLinkTcpMessage0x00DC() = default;
QByteArray VELKLinkTcpMessage0x00DC::bodyToBigEndianArray()
{
    return timestampAndCid(timestamp, teamCID);
}

VELKLinkTcpMessage0x00DD::VELKLinkTcpMessage0x00DD(QObject *parent)
    : VELKLinkMessageBase(0x00DD, true, parent)
{
}
VELKLinkTcpMessage0x00DD::~VELKLinkTcpMessage0x00DD() = default;
QByteArray VELKLinkTcpMessage0x00DD::bodyToBigEndianArray()
{
    QByteArray body = timestampAndCid(timestamp, teamCID);
    appendU16(body, queryOffset);
    return body;
}

VELKLinkTcpMessage0x01D0::VELKLinkTcpMessage0x01D0(QObject *parent)
    : VELKLinkMessageBase(0x01D0, true, parent)
{
}
VELKLinkTcpMessage0x01D0::~VELKLinkTcpMessage0x01D0() = default;
QByteArray VELKLinkTcpMessage0x01D0::bodyToBigEndianArray()
{
    QByteArray body;
    appendTimestamp(body, timestamp);
    appendFixed(body, teamCID.toLatin1(), CidSize);
    appendFixed(body, trmlCID.toLatin1(), CidSize);
    return body;
}

VELKLinkTcpMessage0x01D1::VELKLinkTcpMessage0x01D1(QObject *parent)
    : VELKLinkMessageBase(0x01D1, true, parent)
{
}
VELKLinkTcpMessage0x01D1::~VELKLinkTcpMessage0x01D1() = default;
QByteArray VELKLinkTcpMessage0x01D1::bodyToBigEndianArray()
{
    QByteArray body = timestampAndCid(timestamp, teamCID);
    body.append(memberCID);
    body.append(trmlCID);
    appendU8(body, role);
    return body;
}

// ---- replies ------------------------------------------------------------------------

VELKLinkTcpMessage0x80D0::VELKLinkTcpMessage0x80D0(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    if (!valid) {
        return;
    }
    if (body.size() < 30) {
        fail(*this, QStringLiteral("消息体长度不匹配，实际长度为%1字节，期望长度为54字节").arg(body.size()));
        return;
    }
    parseNameResult(*this, output);
}
VELKLinkTcpMessage0x80D0::~VELKLinkTcpMessage0x80D0() = default;

VELKLinkTcpMessage0x80D1::VELKLinkTcpMessage0x80D1(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    if (!valid) {
        return;
    }
    if (body.size() < 29) {
        fail(*this, QStringLiteral("消息体数据有误"));
        return;
    }
    parseNameResult(*this, output);
}
VELKLinkTcpMessage0x80D1::~VELKLinkTcpMessage0x80D1() = default;

VELKLinkTcpMessage0x80D2::VELKLinkTcpMessage0x80D2(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    if (!valid) {
        return;
    }
    const QByteArray &b = body;
    if (b.size() < 93) {
        fail(*this, QStringLiteral("消息体长度不匹配，实际长度为%1字节，期望长度为118字节").arg(b.size()));
        return;
    }
    output.timestamp = readU64(b, 0);
    output.teamCID = b.mid(8, CidSize);
    output.accountType = byteAt(b, 28);
    output.areaNumber = readU16(b, 29);
    output.phoneNumberLength = byteAt(b, 31);
    if (output.phoneNumberLength > PhoneNumberField) {
        fail(*this, QStringLiteral("手机号码指定长度有误"));
        return;
    }
    output.phoneNumber = b.mid(32, output.phoneNumberLength);
    output.emailAddressLength = byteAt(b, 43);
    if (output.emailAddressLength > EmailAddressField) {
        fail(*this, QStringLiteral("邮箱指定长度有误"));
        return;
    }
    output.emailAddress = b.mid(44, output.emailAddressLength);
    output.nicknameLength = byteAt(b, 92);
    if (b.size() != output.nicknameLength + 94) {
        fail(*this, QStringLiteral("消息体长度不匹配"));
        return;
    }
    output.nickname = QString::fromUtf8(b.mid(93, output.nicknameLength));
    output.result = byteAt(b, 93 + output.nicknameLength);
}
VELKLinkTcpMessage0x80D2::~VELKLinkTcpMessage0x80D2() = default;

VELKLinkTcpMessage0x80D3::VELKLinkTcpMessage0x80D3(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    if (!valid) {
        return;
    }
    const QByteArray &b = body;
    if (b.size() < 30) {
        fail(*this, QStringLiteral("消息体长度不匹配，实际长度为%1字节").arg(b.size()));
        return;
    }
    output.timestamp = readU64(b, 0);
    output.teamCID = b.mid(8, CidSize);
    output.teamNameLength = byteAt(b, 28);
    if (b.size() <= output.teamNameLength + 29) {
        fail(*this, QStringLiteral("团队名称指定长度有误"));
        return;
    }
    output.teamName = b.mid(29, output.teamNameLength);
    output.result = byteAt(b, 29 + output.teamNameLength);
}
VELKLinkTcpMessage0x80D3::~VELKLinkTcpMessage0x80D3() = default;

VELKLinkTcpMessage0x80D4::VELKLinkTcpMessage0x80D4(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    if (valid &&
        hasExactSize(
            *this, 37,
            QStringLiteral("消息体长度不匹配，实际长度为%1字节，期望长度为37字节").arg(body.size()))) {
        output.timestamp = readU64(body, 0);
        output.cid = body.mid(8, CidSize);
        output.value = readU64(body, 28);
        output.code = byteAt(body, 36);
    }
}
VELKLinkTcpMessage0x80D4::~VELKLinkTcpMessage0x80D4() = default;

VELKLinkTcpMessage0x80D5::VELKLinkTcpMessage0x80D5(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    if (valid &&
        hasExactSize(
            *this, 49,
            QStringLiteral("消息体长度不匹配，实际长度为%1字节，期望长度为49字节").arg(body.size()))) {
        output.timestamp = readU64(body, 0);
        output.teamCID = body.mid(8, CidSize);
        output.memberCID = body.mid(28, CidSize);
        output.result = byteAt(body, 48);
    }
}
VELKLinkTcpMessage0x80D5::~VELKLinkTcpMessage0x80D5() = default;

namespace {
void parseTeamResult(VELKLinkMessageBase &m, VELKLinkTcpMessage0x80D6::OutputParameters &out)
{
    if (m.valid &&
        hasExactSize(
            m, 29,
            QStringLiteral("消息体长度不匹配，实际长度为%1字节，期望长度为29字节").arg(m.body.size()))) {
        out.timestamp = readU64(m.body, 0);
        out.teamCID = m.body.mid(8, CidSize);
        out.result = byteAt(m.body, 28);
    }
}

// 0x80DC and 0x80DF: timestamp | CID | u16, exactly 30 bytes.
template<typename Out>
bool parseCidCount(VELKLinkMessageBase &m, const QString &text, Out &timestamp, QByteArray &cid,
                   quint16 &count)
{
    if (!m.valid || !hasExactSize(m, 30, text)) {
        return false;
    }
    timestamp = readU64(m.body, 0);
    cid = m.body.mid(8, CidSize);
    count = readU16(m.body, 28);
    return true;
}
} // namespace

VELKLinkTcpMessage0x80D6::VELKLinkTcpMessage0x80D6(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    parseTeamResult(*this, output);
}
VELKLinkTcpMessage0x80D6::~VELKLinkTcpMessage0x80D6() = default;

VELKLinkTcpMessage0x80D7::VELKLinkTcpMessage0x80D7(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    parseTeamResult(*this, output);
}
VELKLinkTcpMessage0x80D7::~VELKLinkTcpMessage0x80D7() = default;

VELKLinkTcpMessage0x80D8::VELKLinkTcpMessage0x80D8(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    if (valid &&
        hasExactSize(
            *this, 10,
            QStringLiteral("消息体长度不匹配，实际长度为%1字节，期望长度为10字节").arg(body.size()))) {
        output.timestamp = readU64(body, 0);
        output.numberOfTeam = readU16(body, 8);
    }
}
VELKLinkTcpMessage0x80D8::~VELKLinkTcpMessage0x80D8() = default;

VELKLinkTcpMessage0x80D9::VELKLinkTcpMessage0x80D9(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    if (!valid) {
        return;
    }
    if (body.size() < 12) {
        fail(*this, QStringLiteral("lack of data(%1 bytes)").arg(body.size()));
        return;
    }
    output.timestamp = readU64(body, 0);
    output.offset = readU16(body, 8);
    output.optionLength = readU16(body, 10);
    if (body.size() != output.optionLength + 12) {
        fail(*this, notEqualText(body.size(), output.optionLength + 12));
        return;
    }
    output.options = body.mid(12);
    extractTeamListOption(output.options);
}
VELKLinkTcpMessage0x80D9::~VELKLinkTcpMessage0x80D9() = default;

void VELKLinkTcpMessage0x80D9::extractTeamListOption(QByteArray data)
{
    int pos = 0;
    while (pos < data.size()) {
        const int left = data.size() - pos;
        if (left <= CidSize) {
            fail(*this, QStringLiteral("team option lack of data"));
            return;
        }
        const quint8 n = byteAt(data, pos + CidSize);
        if (left < n + 21) {
            fail(*this, QStringLiteral("team option lacks of data"));
            return;
        }
        TeamListOption option;
        option.teamCID = data.mid(pos, CidSize);
        option.teamNameLength = n;
        option.teamName = QString::fromUtf8(data.mid(pos + 21, n));
        teams.append(option);
        pos += n + 21;
    }
}

VELKLinkTcpMessage0x80DA::VELKLinkTcpMessage0x80DA(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    if (!valid) {
        return;
    }
    if (body.size() < 31) {
        fail(*this, QStringLiteral("lack of data(%1 bytes)").arg(body.size()));
        return;
    }
    output.timestamp = readU64(body, 0);
    output.teamCID = body.mid(8, CidSize);
    output.flag = byteAt(body, 28);
    output.optionLength = readU16(body, 29);
    if (body.size() != output.optionLength + 31) {
        fail(*this, notEqualText(body.size(), output.optionLength + 31));
        return;
    }
    output.options = body.mid(31);
    extractTeamInfoOptions(output.options);
}
VELKLinkTcpMessage0x80DA::~VELKLinkTcpMessage0x80DA() = default;

void VELKLinkTcpMessage0x80DA::extractTeamInfoOptions(QByteArray data)
{
    int pos = 0;
    while (pos < data.size()) {
        const int left = data.size() - pos;
        if (left < 2) {
            fail(*this, QStringLiteral("团队列表选项数据有误"));
            return;
        }
        const quint8 type = byteAt(data, pos);
        const int length = byteAt(data, pos + 1);
        switch (type) {
        case 1:
        case 2:
        case 3: {
            if (left < length + 2) {
                fail(*this, type == 1   ? QStringLiteral("团队名称数据有误")
                            : type == 2 ? QStringLiteral("团队所有者CID数据有误")
                                        : QStringLiteral("团队所有者昵称数据有误"));
                return;
            }
            const QByteArray value = data.mid(pos + 2, length);
            if (type == 1) {
                info.teamName = QString::fromUtf8(value);
            } else if (type == 2) {
                info.ownerCID = QString::fromLatin1(value);
            } else {
                info.ownerNickname = QString::fromUtf8(value);
            }
            pos += length + 2;
            break;
        }
        case 4:
        case 5:
            // Counts are always 04 xx hi lo, whatever the length byte says.
            if (left < 4) {
                fail(*this, type == 4 ? QStringLiteral("团队成员个数数据有误")
                                      : QStringLiteral("团队终端个数数据有误"));
                return;
            }
            (type == 4 ? info.numberOfMember : info.numberOfTrml) = readU16(data, pos + 2);
            pos += 4;
            break;
        default:
            fail(*this, QStringLiteral("未知的团队信息项"));
            return;
        }
    }
}

VELKLinkTcpMessage0x80DC::VELKLinkTcpMessage0x80DC(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    parseCidCount(*this, QStringLiteral("lack of data(%1 bytes)").arg(body.size()), output.timestamp,
                  output.teamCID, output.numberOfMember);
}
VELKLinkTcpMessage0x80DC::~VELKLinkTcpMessage0x80DC() = default;

VELKLinkTcpMessage0x80DD::VELKLinkTcpMessage0x80DD(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    if (!valid) {
        return;
    }
    if (body.size() < 32) {
        fail(*this, QStringLiteral("lack of data(%1 bytes)").arg(body.size()));
        return;
    }
    output.timestamp = readU64(body, 0);
    output.teamCID = body.mid(8, CidSize);
    output.offset = readU16(body, 28);
    const int length = readU16(body, 30);
    if (body.size() != length + 32) {
        fail(*this, QStringLiteral("lack of data"));
        return;
    }
    extractInfoData(body.mid(32));
}
VELKLinkTcpMessage0x80DD::~VELKLinkTcpMessage0x80DD() = default;

void VELKLinkTcpMessage0x80DD::extractInfoData(QByteArray data)
{
    int pos = 0;
    while (pos < data.size()) {
        const int left = data.size() - pos;
        if (left < 21) {
            fail(*this, QStringLiteral("member data error"));
            return;
        }
        const quint8 n = byteAt(data, pos + CidSize);
        if (left < n + 21) {
            fail(*this, QStringLiteral("data of member is error"));
            return;
        }
        TeamMemberOption member;
        member.memberCID = data.mid(pos, CidSize);
        member.nickname = QString::fromUtf8(data.mid(pos + 21, n));
        output.members.append(member);
        pos += n + 21;
    }
}

VELKLinkTcpMessage0x80DE::VELKLinkTcpMessage0x80DE(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    if (!valid) {
        return;
    }
    if (body.size() < 51) {
        fail(*this, QStringLiteral("lack of data"));
        return;
    }
    output.timestamp = readU64(body, 0);
    output.firstCID = body.mid(8, CidSize);
    output.kind = byteAt(body, 28);
    output.secondCID = body.mid(29, CidSize);
    output.textLength = byteAt(body, 49);
    if (body.size() != output.textLength + 50) {
        fail(*this, notEqualText(body.size(), output.textLength + 50));
        return;
    }
    output.text = QString::fromUtf8(body.mid(50, output.textLength));
}
VELKLinkTcpMessage0x80DE::~VELKLinkTcpMessage0x80DE() = default;

VELKLinkTcpMessage0x80DF::VELKLinkTcpMessage0x80DF(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    parseCidCount(*this,
                  QStringLiteral("消息体长度不匹配，实际长度为%1字节，期望长度为30字节").arg(body.size()),
                  output.timestamp, output.cid, output.value);
}
VELKLinkTcpMessage0x80DF::~VELKLinkTcpMessage0x80DF() = default;

VELKLinkTcpMessage0x81D0::VELKLinkTcpMessage0x81D0(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    if (!valid) {
        return;
    }
    if (body.size() < 49) {
        fail(*this, QStringLiteral("消息体长度%1字节，数据缺失").arg(body.size()));
        return;
    }
    output.timestamp = readU64(body, 0);
    output.teamCID = body.mid(8, CidSize);
    output.trmlCID = body.mid(28, CidSize);
    output.result = byteAt(body, 48);
    if (body.size() != 89) {
        fail(*this, notEqualText(body.size(), 89));
        return;
    }
    output.managerCID = body.mid(49, CidSize);
    output.trmlPilotCID = body.mid(69, CidSize);
}
VELKLinkTcpMessage0x81D0::~VELKLinkTcpMessage0x81D0() = default;

VELKLinkTcpMessage0x81D1::VELKLinkTcpMessage0x81D1(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    if (valid &&
        hasExactSize(
            *this, 70,
            QStringLiteral("消息体数据有误，实际长度长度为%1字节，期待长度70为字节").arg(body.size()))) {
        output.timestamp = readU64(body, 0);
        output.teamCID = QString::fromLatin1(body.mid(8, CidSize));
        output.memberCID = QString::fromLatin1(body.mid(28, CidSize));
        output.trmlCID = QString::fromLatin1(body.mid(48, CidSize));
        output.role = byteAt(body, 68);
        output.result = byteAt(body, 69);
    }
}
VELKLinkTcpMessage0x81D1::~VELKLinkTcpMessage0x81D1() = default;
