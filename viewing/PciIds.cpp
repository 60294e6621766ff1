/*
 * Turns a PCI vendor and device id into a readable name by scanning a pci.ids text database.
 * deviceDescription opens the first database it can, finds the vendor's line, then looks among the
 * tab-indented device lines below it. Nothing is cached: each call reads the file afresh.
 */
#include "PciIds.h"

#include <QFile>

namespace PciIds {

namespace {

QString hex4(uint id)
{
    return QStringLiteral("%1").arg(id, 4, 16, QLatin1Char('0'));
}

// "8086  Intel Corporation" at the start of line (after `indent` tabs): the
// id and the name.
bool idLine(const QByteArray &line, int indent, uint *id, QString *name)
{
    // The shortest accepted line is four digits and two spaces; testing the size first keeps at()
    // in range. With indent 1 the id starts at index 1 and the name at 7.
    const int at = indent;
    if (line.size() < at + 6 || line.at(at + 4) != ' ' || line.at(at + 5) != ' ') {
        return false;
    }
    bool ok = false;
    *id = line.mid(at, 4).toUInt(&ok, 16);
    if (!ok) {
        return false;
    }
    *name = QString::fromUtf8(line.mid(at + 6)).trimmed();
    return true;
}

// Leaves file open for the caller to read; an empty result means no candidate could be opened. A
// database named by the caller is used without falling back to the system's.
QString openDatabase(const QString &database, QFile &file)
{
    QStringList candidates = database.isEmpty() ? systemDatabases() : QStringList{database};
    for (const QString &path : candidates) {
        file.setFileName(path);
        if (file.open(QIODevice::ReadOnly)) {
            return path;
        }
    }
    return QString();
}

} // namespace

QStringList systemDatabases()
{
    return {QStringLiteral("/usr/share/misc/pci.ids"), QStringLiteral("/usr/share/hwdata/pci.ids")};
}

QString deviceDescription(uint vendorID, uint deviceID, const QString &database)
{
    QString vendorName;
    QString deviceName;
    QFile file;
    if (!openDatabase(database, file).isEmpty()) {
        bool inVendor = false;
        while (!file.atEnd()) {
            QByteArray line = file.readLine();
            if (line.endsWith('\n')) {
                line.chop(1);
            }
            if (line.isEmpty() || line.startsWith('#')) {
                continue;
            }
            uint id = 0;
            QString name;
            // Subsystem lines also start with a tab, so they must be passed over before the device
            // test.
            if (line.startsWith("\t\t")) {
                continue;
            }
            if (line.startsWith('\t')) {
                // Device ids repeat between vendors, so one counts only under the matching vendor.
                if (inVendor && idLine(line, 1, &id, &name) && id == deviceID) {
                    deviceName = name;
                    break;
                }
                continue;
            }
            if (inVendor || line.startsWith("C ")) {
                break; // the next vendor, or the device classes: no such device
            }
            if (idLine(line, 0, &id, &name) && id == vendorID) {
                vendorName = name;
                inVendor = true;
            }
        }
    }
    // With no vendor found, 0x8086 and 0x5912 give "Device 8086:5912"; with only the vendor found,
    // "Intel Corporation Device 5912".
    if (vendorName.isEmpty()) {
        return QStringLiteral("Device %1:%2").arg(hex4(vendorID), hex4(deviceID));
    }
    if (deviceName.isEmpty()) {
        return QStringLiteral("%1 Device %2").arg(vendorName, hex4(deviceID));
    }
    return vendorName + QLatin1Char(' ') + deviceName;
}

} // namespace PciIds
