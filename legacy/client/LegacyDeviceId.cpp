#include "LegacyDeviceId.h"

#include <QDateTime>
#include <QFile>
#include <QLoggingCategory>

namespace legacy {

namespace {
Q_LOGGING_CATEGORY(lcDeviceId, "Link.Client.Tcp")

QByteArray readFirstLine(const char *path)
{
    QFile file(QString::fromLatin1(path));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readLine(256).trimmed();
}
} // namespace

LegacyDeviceId::Sources LegacyDeviceId::systemSources()
{
    return Sources{
        [] {
            for (const char *path : {"/sys/devices/virtual/dmi/id/product_uuid", "/etc/machine-id",
                                     "/var/lib/dbus/machine-id"}) {
                QByteArray id = readFirstLine(path);
                id.replace('-', QByteArray());
                if (!id.isEmpty()) {
                    return id;
                }
            }
            return QByteArray();
        },
        [] { return QDateTime::currentMSecsSinceEpoch(); },
    };
}

std::optional<quint64> LegacyDeviceId::parseHexId(const QByteArray &text)
{
    const QByteArray digits = text.trimmed().left(16);
    bool ok = false;
    const quint64 value = digits.toULongLong(&ok, 16);
    if (!ok || value == 0) {
        return std::nullopt;
    }
    return value;
}

quint64 LegacyDeviceId::deviceId(const Sources &sources)
{
    if (sources.machineId) {
        if (const auto id = parseHexId(sources.machineId())) {
            return *id;
        }
    }
    qCWarning(lcDeviceId)
        << "Can not get the serial number of cpu, the device id will be same as current timestamp.";
    return quint64(sources.currentMSecsSinceEpoch());
}

} // namespace legacy
