/*
 * Builds the bodies of the key-exchange requests and parses the answers and refusals of both
 * links. The two requests share one body builder and differ in the extensions they hand it.
 * Answers and refusals are parsed in their constructors, where a reader takes the fields in wire
 * order, so each check has to stand before the reads that rely on it. The TCP answer then takes
 * two passes over its extensions: it splits them into records and, once the whole list has proved
 * sound, fills one option per known type.
 */
#include "VELKLinkKeyExchangeMessages.h"

#include "VELKLinkDataStruct.h"
#include "VELKLinkReader.h"

#include <QMetaEnum>

using namespace VELKLinkBytes;

namespace {

// random (4) | c (2) | suites | E (2) | extensions | 00 00
QByteArray keyExchangeRequestBody(quint32 randomNumber, const QByteArray &cipherSuites,
                                  const QList<QByteArray> &extensions)
{
    // The length word goes out ahead of the extensions, so their sizes are summed first.
    int extensionBytes = 0;
    for (const QByteArray &e : extensions) {
        extensionBytes += e.size();
    }
    QByteArray body;
    // The 10 fixed bytes are the random number (4), the two length words (2 + 2) and the closing
    // zero word (2). One suite and 76 bytes of extensions give 10 + 2 + 76 = 88.
    body.reserve(10 + cipherSuites.size() + extensionBytes);
    appendU32(body, randomNumber);
    // Lengths travel in 16 bits, so the suites and the extensions must each stay below 65536
    // bytes.
    appendU16(body, quint16(cipherSuites.size()));
    body.append(cipherSuites);
    appendU16(body, quint16(extensionBytes));
    for (const QByteArray &e : extensions) {
        body.append(e);
    }
    appendU16(body, 0);
    return body;
}

} // namespace

// ---- 0x0010 -------------------------------------------------------------------

VELKLinkTcpMessage0x0010::VELKLinkTcpMessage0x0010(QObject *parent)
    : VELKLinkMessageBase(0x0010, true, parent)
{
}

QByteArray VELKLinkTcpMessage0x0010::bodyToBigEndianArray()
{
    // List order is wire order. Each entry is appended as it stands, type and length included, so
    // an extension left empty adds nothing to the body.
    return keyExchangeRequestBody(randomNumber, cipherSuites, {supportedGroupsExtension, keyShareExtension});
}

VELKLinkUdpMessage0x0010::VELKLinkUdpMessage0x0010(QObject *parent)
    : VELKLinkMessageBase(0x0010, false, parent)
{
}

QByteArray VELKLinkUdpMessage0x0010::getExTokenExtension() const
{
    QByteArray extension;
    appendU16(extension, 0x0401);
    appendU16(extension, 20);
    extension.append(exToken);
    return extension;
}

QByteArray VELKLinkUdpMessage0x0010::bodyToBigEndianArray()
{
    // exToken is held bare and gets its 4-byte head here, so it must be set before the body is
    // built. With a 20-byte token the extensions come to 6 + 70 + 24 + 12 = 112 bytes.
    return keyExchangeRequestBody(
        randomNumber, cipherSuites,
        {supportedGroupsExtension, keyShareExtension, getExTokenExtension(), deviceIdExtension});
}

// ---- 0x8010 -------------------------------------------------------------------

VELKLinkTcpMessage0x8010::VELKLinkTcpMessage0x8010(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    const QString lengthError = QStringLiteral("密钥交换扩展字节数指定错误");
    VELKLinkReader r(*this);
    r.expectAtLeast(8, QStringLiteral("消息体长度不匹配，实际长度为%1字节，期望长度为8字节"));
    output.randomNumber = r.u32();
    output.cipherSuite = r.u16();
    output.extensionsLength = r.u16();
    // The extra 2 bytes are the signature's length word, which must follow the extensions. The sum
    // is an int, so a length of 65535 does not wrap.
    r.need(output.extensionsLength + 2, lengthError);
    output.extensions = r.bytes(output.extensionsLength);
    // Extensions cut short by a wrong length are not parsed. The flags then keep their defaults,
    // extensionsValid = true among them, and say nothing about the list.
    if (r.ok()) {
        extractExtensionOptions(output.extensions);
    }
    output.signatureLength = r.u16();
    // The signature must fill the rest of the body exactly: with 76 bytes of extensions and a
    // 70-byte signature the body is 8 + 76 + 2 + 70 = 156 bytes.
    r.expectRemaining(output.signatureLength, lengthError);
    output.signature = r.bytes(output.signatureLength);
}

// The enum's declared values are the list of known types. A new extension needs a value there to
// get past this check and a case in extractDataFromData() to be read.
bool VELKLinkTcpMessage0x8010::isValidExtensionOptionType(quint16 type)
{
    const QMetaEnum known = QMetaEnum::fromType<VELKLinkDataStruct::LinkEnumKeyExchangedExtension>();
    return known.valueToKey(type) != nullptr;
}

void VELKLinkTcpMessage0x8010::extractExtensionOptions(const QByteArray &extensions)
{
    // The reader below reports into flags, so the reset has to come before it.
    flags = KeyExchangeExtensionOptionFlag();
    extensionList.clear();
    // type (2) | length (2) | value (length), repeated. The outcome goes to
    // the flags, not to the reply.
    VELKLinkReader r(extensions, flags.extensionsError, &flags.extensionsValid);
    // A record needs its 4-byte head and at least one value byte; an empty
    // value is therefore accepted only before the last record.
    while (r.more() && r.need(5, QStringLiteral("Lack of data"))) {
        ExtensionRecord record;
        record.type = r.u16();
        record.length = r.u16();
        // One unknown type condemns the whole list: the walk ends and not even the records before
        // it are extracted.
        if (!isValidExtensionOptionType(record.type)) {
            r.fail(QStringLiteral("Unknow extension option type(0x%1)")
                       .arg(record.type, 4, 16, QLatin1Char('0')));
            break;
        }
        // The head is already consumed, so the text adds its 4 bytes back on both sides: a length
        // of 10 with 6 bytes left reports 14 expected and 10 present.
        if (r.remaining() < record.length) {
            r.fail(QStringLiteral("Lack of data, expected %1 bytes, but there is %2 bytes only")
                       .arg(record.length + 4)
                       .arg(r.remaining() + 4));
            break;
        }
        record.value = r.bytes(record.length);
        extensionList.append(record);
    }
    if (flags.extensionsValid) {
        extractDataFromData();
    }
}

// Runs over a fully checked list. When a type occurs twice, the later usable record replaces the
// earlier one.
void VELKLinkTcpMessage0x8010::extractDataFromData()
{
    for (const ExtensionRecord &record : qAsConst(extensionList)) {
        const QByteArray &v = record.value;
        switch (record.type) {
        case 0x000A:
            // Groups are appended, so without this reset a repeated record would add to the groups
            // of the one before.
            option0x000A = KeyExchangeExtensionOption0x000A();
            option0x000A.type = record.type;
            option0x000A.length = record.length;
            // Two bytes per group; an odd last byte is ignored, so 5 bytes give two groups.
            for (int i = 0; i + 1 < v.size(); i += 2) {
                option0x000A.groups.append(readU16(v, i));
            }
            flags.hasSupportedGroups = true;
            break;
        case 0x0033:
            // group (2) | X (32) | Y (32)
            if (v.size() < 66) {
                // Leaves the switch, not the loop: hasKeyShare is not set by this record, the list
                // still counts as valid and the next record is read.
                break;
            }
            option0x0033.type = record.type;
            option0x0033.length = record.length;
            option0x0033.group = readU16(v, 0);
            option0x0033.x = v.mid(2, 32);
            option0x0033.y = v.mid(34, 32);
            flags.hasKeyShare = true;
            break;
        case 0x0401:
            option0x0401.type = record.type;
            option0x0401.length = record.length;
            option0x0401.exToken = v;
            flags.hasExToken = true;
            break;
        case 0x0402:
            if (v.size() < 8) {
                break;
            }
            option0x0402.type = record.type;
            option0x0402.length = record.length;
            option0x0402.deviceId = readU64(v, 0);
            flags.hasDeviceId = true;
            break;
        case 0x0403:
            if (v.size() < 8) {
                break;
            }
            option0x0403.type = record.type;
            option0x0403.length = record.length;
            option0x0403.startFlag = readU64(v, 0);
            flags.hasStartFlag = true;
            break;
        default:
            break;
        }
    }
}

VELKLinkUdpMessage0x8010::VELKLinkUdpMessage0x8010(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    VELKLinkReader r(*this);
    r.expectAtLeast(8, QStringLiteral("消息体数据不完整"));
    randomNumber = r.u32();
    cipherSuite = r.u16();
    extensionsLength = r.u16();
    // As in the TCP answer, the signature's length word is counted in before the extensions are
    // taken.
    r.need(extensionsLength + 2, QStringLiteral("消息扩展项长度指定有误"));
    extensions = r.bytes(extensionsLength);
    if (r.ok()) {
        extractExtensionList(extensions);
    }
    signatureLength = r.u16();
    r.expectRemaining(signatureLength, QStringLiteral("签名指定长度有误"));
    signature = r.bytes(signatureLength);
}

void VELKLinkUdpMessage0x8010::extractExtensionList(const QByteArray &)
{
    // The record layer walks the extensions itself.
}

// ---- 0x8011 -------------------------------------------------------------------

namespace {

// random (4) | level | description | d (2) | data (d): at least 8 bytes and
// exactly d + 8; `text` names the actual and the expected length.
void readRefusal(VELKLinkMessageBase &m, VELKLinkKeyExchangeRefusal &out, const QString &text)
{
    VELKLinkReader r(m);
    r.expectAtLeast(8, text);
    out.randomNumber = r.u32();
    out.level = r.u8();
    out.description = r.u8();
    out.dataLength = r.u16();
    // The data length sits in bytes 6 and 7, so the exact size can be checked only after the
    // 8-byte minimum. A refusal without data is exactly 8 bytes long.
    r.expectSize(out.dataLength + 8, text);
    out.data = r.rest();
}

} // namespace

VELKLinkTcpMessage0x8011::VELKLinkTcpMessage0x8011(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    readRefusal(
        *this, output,
        QStringLiteral(
            "The actual length(%1 bytes) of message body does not equal to expected length(%2 bytes)"));
}

VELKLinkUdpMessage0x8011::VELKLinkUdpMessage0x8011(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    // A frame that fails the frame checks (identifier, end marker, length)
    // stays invalid with the frame's text.
    readRefusal(*this, output, tr("消息体长度不匹配，实际长度为%1字节，期望长度为%2字节"));
}
