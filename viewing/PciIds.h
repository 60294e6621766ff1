#pragma once
// Adapter names from the PCI id database (the pci.ids file of Debian's
// pci.ids or hwdata package):
//
//   # comment
//   8086  Intel Corporation              vendor: 4 hex digits, 2 spaces, name
//   <TAB>5912  HD Graphics 630           device of the vendor above
//   <TAB><TAB>1043 8694  ...             subsystem (not read)
//   C 00  Unclassified device            device classes follow the vendors
#include <QString>
#include <QStringList>

namespace PciIds {

// Where Debian installs the database, in the order they are tried.
QStringList systemDatabases();

// The device's name as lspci prints it: "<vendor> <device>", "<vendor>
// Device 5912" for a device the database lacks, "Device 1234:5678" for an
// unknown vendor (also when no database can be read). database: a file, or
// empty for the first of systemDatabases() that exists.
QString deviceDescription(uint vendorID, uint deviceID, const QString &database = QString());

} // namespace PciIds
