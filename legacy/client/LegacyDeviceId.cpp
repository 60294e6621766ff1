/*
 * Builds a 64-bit device id from a chain of sources, taking the first that gives a non-zero number
 * and falling back to the clock. The sources come in as functions, so a caller can put others in
 * place of the system's. An unset function among the first three is passed over, but the clock is
 * called unchecked and must be set.
 */
#include "LegacyDeviceId.h"

#include "VELKLinkPlatform.h"

#include <QDateTime>
#include <QFile>
#include <QLoggingCategory>

#include <algorithm>

namespace legacy {

namespace {
// Carries the same category name as the TCP client's log, so one filter rule governs both.
Q_LOGGING_CATEGORY(lcDeviceId, "Link.Client.Tcp")

// Readable by its owner only on most systems: for others, no serial.
QByteArray readProductSerial()
{
    QFile file(QStringLiteral("/sys/class/dmi/id/product_serial"));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readLine(256).trimmed();
}
} // namespace

LegacyDeviceId::Sources LegacyDeviceId::systemSources()
{
    return Sources{
        &VELKLinkPlatform::processorSignature,
        &VELKLinkPlatform::processorIdCommandOutput,
        &readProductSerial,
        &QDateTime::currentMSecsSinceEpoch,
    };
}

std::optional<quint64> LegacyDeviceId::parseHexSerial(const QByteArray &text)
{
    QByteArray digits = text.trimmed();
    // A serial printed as "0000-00FF" becomes "000000FF" and yields 255.
    digits.replace(' ', QByteArray()).replace('-', QByteArray());
    // The digit test comes first because toULongLong in base 16 would also take a sign or a "0x"
    // prefix. Empty text passes it, then fails the conversion and leaves ok false.
    const bool hexadecimal = std::all_of(digits.cbegin(), digits.cend(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
    bool ok = false;
    // Sixteen hexadecimal digits fill 64 bits; one more significant digit would overflow and fail
    // the whole conversion.
    const quint64 value = hexadecimal ? digits.left(16).toULongLong(&ok, 16) : 0;
    if (!ok || value == 0) {
        return std::nullopt;
    }
    return value;
}

quint64 LegacyDeviceId::deviceId(const Sources &sources)
{
    if (sources.processorSignature) {
        if (const quint64 signature = sources.processorSignature()) {
            return signature;
        }
    }
    if (sources.processorIdCommandOutput) {
        const auto id = VELKLinkPlatform::parseProcessorIdOutput(sources.processorIdCommandOutput());
        if (id && *id != 0) {
            return *id;
        }
    }
    if (sources.productSerial) {
        if (const auto serial = parseHexSerial(sources.productSerial())) {
            return *serial;
        }
    }
    qCWarning(lcDeviceId)
        << "Can not get the serial number of cpu, the device id will be same as current timestamp.";
    // Unlike the ids above, this one changes from call to call.
    return quint64(sources.currentMSecsSinceEpoch());
}

} // namespace legacy
