#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <functional>
#include <optional>

namespace legacy {

// The first-generation client's device id: the machine's own identifier
// where the system gives one (on Linux the processor serial or
// /etc/machine-id), else the current time in milliseconds, with a warning.
struct LegacyDeviceId
{
    struct Sources
    {
        std::function<QByteArray()> machineId; // hexadecimal text; empty: none
        std::function<qint64()> currentMSecsSinceEpoch;
    };
    static Sources systemSources();
    static quint64 deviceId(const Sources &sources = systemSources());
    // The leading 64 bits of a hexadecimal id (at most 16 digits).
    static std::optional<quint64> parseHexId(const QByteArray &text);
};

} // namespace legacy
