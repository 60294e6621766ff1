#include "VELKLinkKeyExchangeMessages.h"

#include "VELKLinkDataStruct.h"

#include <QMetaEnum>

using namespace VELKLinkBytes;

namespace {

// random (4) | c (2) | suites | E (2) | extensions | 00 00
QByteArray keyExchangeRequestBody(quint32 randomNumber, const QByteArray &cipherSuites,
                                  const QList<QByteArray> &extensions)
{
    int extensionBytes = 0;
    for (const QByteArray &e : extensions) {
        extensionBytes += e.size();
    }
    QByteArray body;
    body.reserve(10 + cipherSuites.size() + extensionBytes);
    appendU32(body, randomNumber);
    appendU16(body, quint16(cipherSuites.size()));
    body.append(cipherSuites);
    appendU16(body, quint16(extensionBytes));
    for (const QByteArray &e : extensions) {
        body.append(e);
    }
    appendU16(body, 0);
    return body;
}

QString lengthMismatchTcp(int actual, int expected)
{
    return QStringLiteral(
               "The actual length(%1 bytes) of message body does not equal to expected length(%2 bytes)")
        .arg(actual)
        .arg(expected);
}

} // namespace

// ---- 0x0010 -------------------------------------------------------------------

VELKLinkTcpMessage0x0010::VELKLinkTcpMessage0x0010(QObject *parent)
    : VELKLinkMessageBase(0x0010, true, parent)
{
}

QByteArray VELKLinkTcpMessage0x0010::bodyToBigEndianArray()
{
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
    return keyExchangeRequestBody(
        randomNumber, cipherSuites,
        {supportedGroupsExtension, keyShareExtension, getExTokenExtension(), deviceIdExtension});
}

// ---- 0x8010 -------------------------------------------------------------------

VELKLinkTcpMessage0x8010::VELKLinkTcpMessage0x8010(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    if (!valid) {
        return;
    }
    valid = false;
    const int size = body.size();
    if (size < 8) {
        errorText = QStringLiteral("消息体长度不匹配，实际长度为%1字节，期望长度为8字节").arg(size);
        return;
    }
    output.randomNumber = readU32(body, 0);
    output.cipherSuite = readU16(body, 4);
    output.extensionsLength = readU16(body, 6);
    const int l = output.extensionsLength;
    if (size < l + 10) {
        errorText = QStringLiteral("密钥交换扩展字节数指定错误");
        return;
    }
    output.extensions = body.mid(8, l);
    extractExtensionOptions(output.extensions);
    output.signatureLength = readU16(body, 8 + l);
    if (size != l + output.signatureLength + 10) {
        errorText = QStringLiteral("密钥交换扩展字节数指定错误");
        return;
    }
    output.signature = body.mid(10 + l, output.signatureLength);
    valid = true;
}

bool VELKLinkTcpMessage0x8010::isValidExtensionOptionType(quint16 type)
{
    const QMetaEnum known = QMetaEnum::fromType<VELKLinkDataStruct::LinkEnumKeyExchangedExtension>();
    return known.valueToKey(type) != nullptr;
}

void VELKLinkTcpMessage0x8010::extractExtensionOptions(const QByteArray &extensions)
{
    flags = KeyExchangeExtensionOptionFlag();
    extensionList.clear();
    int offset = 0;
    const int size = extensions.size();
    while (offset < size) {
        const int remaining = size - offset;
        // A record needs its 4-byte head and at least one value byte; an empty
        // value is therefore accepted only before the last record.
        if (remaining <= 4) {
            flags.extensionsValid = false;
            flags.extensionsError = QStringLiteral("Lack of data");
            break;
        }
        ExtensionRecord record;
        record.type = readU16(extensions, offset);
        record.length = readU16(extensions, offset + 2);
        if (!isValidExtensionOptionType(record.type)) {
            flags.extensionsValid = false;
            flags.extensionsError = QStringLiteral("Unknow extension option type(0x%1)")
                                        .arg(record.type, 4, 16, QLatin1Char('0'));
            break;
        }
        if (remaining < record.length + 4) {
            flags.extensionsValid = false;
            flags.extensionsError =
                QStringLiteral("Lack of data, expected %1 bytes, but there is %2 bytes only")
                    .arg(record.length + 4)
                    .arg(remaining);
            break;
        }
        record.value = extensions.mid(offset + 4, record.length);
        extensionList.append(record);
        offset += 4 + record.length;
    }
    if (flags.extensionsValid) {
        extractDataFromData();
    }
}

void VELKLinkTcpMessage0x8010::extractDataFromData()
{
    for (const ExtensionRecord &record : qAsConst(extensionList)) {
        const QByteArray &v = record.value;
        switch (record.type) {
        case 0x000A:
            option0x000A = KeyExchangeExtensionOption0x000A();
            option0x000A.type = record.type;
            option0x000A.length = record.length;
            for (int i = 0; i + 1 < v.size(); i += 2) {
                option0x000A.groups.append(readU16(v, i));
            }
            flags.hasSupportedGroups = true;
            break;
        case 0x0033:
            // group (2) | X (32) | Y (32)
            if (v.size() < 66) {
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
    if (!valid) {
        return;
    }
    valid = false;
    const int size = body.size();
    if (size < 8) {
        errorText = QStringLiteral("消息体数据不完整");
        return;
    }
    randomNumber = readU32(body, 0);
    cipherSuite = readU16(body, 4);
    extensionsLength = readU16(body, 6);
    const int l = extensionsLength;
    if (size < l + 10) {
        errorText = QStringLiteral("消息扩展项长度指定有误");
        return;
    }
    extensions = body.mid(8, l);
    extractExtensionList(extensions);
    signatureLength = readU16(body, 8 + l);
    if (size != l + signatureLength + 10) {
        errorText = QStringLiteral("签名指定长度有误");
        return;
    }
    signature = body.mid(10 + l, signatureLength);
    valid = true;
}

void VELKLinkUdpMessage0x8010::extractExtensionList(const QByteArray &)
{
    // The record layer walks the extensions itself.
}

// ---- 0x8011 -------------------------------------------------------------------

namespace {

// random (4) | level | description | d (2) | data (d); false when the body
// is shorter than 8 bytes or not exactly d+8. expected receives the length
// the text names.
bool parseRefusal(const QByteArray &body, VELKLinkKeyExchangeRefusal &out, int &expected)
{
    expected = 8;
    if (body.size() < 8) {
        return false;
    }
    out.randomNumber = readU32(body, 0);
    out.level = quint8(body.at(4));
    out.description = quint8(body.at(5));
    out.dataLength = readU16(body, 6);
    expected = out.dataLength + 8;
    if (body.size() != expected) {
        return false;
    }
    out.data = body.mid(8);
    return true;
}

} // namespace

VELKLinkTcpMessage0x8011::VELKLinkTcpMessage0x8011(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    if (!valid) {
        return;
    }
    int expected = 0;
    valid = parseRefusal(body, output, expected);
    if (!valid) {
        errorText = lengthMismatchTcp(body.size(), expected);
    }
}

VELKLinkUdpMessage0x8011::VELKLinkUdpMessage0x8011(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    // A frame that fails the frame checks (identifier, end marker, length)
    // stays invalid with the frame's text.
    if (!valid) {
        return;
    }
    int expected = 0;
    valid = parseRefusal(body, output, expected);
    if (!valid) {
        errorText = tr("消息体长度不匹配，实际长度为%1字节，期望长度为%2字节").arg(body.size()).arg(expected);
    }
}
