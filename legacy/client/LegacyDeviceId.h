#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <functional>
#include <optional>

namespace legacy {

// The first-generation client's device id: the processor's serial, read as
// a hexadecimal number, else the current time in milliseconds (with a
// warning). The processor's serial is what "wmic CPU get ProcessorID"
// prints: the processor's identification where the processor answers
// (x86), that command's output where it exists (Windows), else the
// machine's DMI product serial where it is readable and hexadecimal (Linux).
struct LegacyDeviceId
{
    struct Sources
    {
        std::function<quint64()> processorSignature;          // 0: none
        std::function<QByteArray()> processorIdCommandOutput; // empty: none
        std::function<QByteArray()> productSerial;            // empty: none
        std::function<qint64()> currentMSecsSinceEpoch;
    };
    static Sources systemSources();
    static quint64 deviceId(const Sources &sources = systemSources());
    // The leading 64 bits of a hexadecimal serial (at most 16 digits, with
    // the spaces and dashes of a printed serial left out); none for text
    // that is no such number, or 0.
    static std::optional<quint64> parseHexSerial(const QByteArray &text);
};

} // namespace legacy
