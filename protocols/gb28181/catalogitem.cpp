/*
 * Builds a catalogue entry and writes it as one Item element into an XML stream that the caller
 * has opened. Most elements are written whatever their value; the address pair and the Info
 * element depend on the entry.
 */
#include "catalogitem.h"

#include <QXmlStreamWriter>

// The parameters are not in member order, and many neighbours are strings, so a swapped pair still
// compiles. IP address and port are not among them: without setIpaddress() the entry is written
// without both.
CatalogItem::CatalogItem(const QString &deviceID, const QString &name, const QString &manufacturer,
                         const QString &status, const QString &address, const QString &civilCode, int ptzType,
                         const QString &model, const QString &owner, const QString &block, bool parental,
                         const QString &parentID, bool registerWay, bool secrecy, double longitude,
                         double latitude)
    : m_deviceID(deviceID), m_name(name), m_manufacturer(manufacturer), m_model(model), m_owner(owner),
      m_civilCode(civilCode), m_block(block), m_address(address), m_parental(parental), m_parentID(parentID),
      m_registerWay(registerWay), m_secrecy(secrecy), m_status(status), m_longitude(longitude),
      m_latitude(latitude), m_ptzType(ptzType)
{
}

bool CatalogItem::writeTo(QXmlStreamWriter *writer) const
{
    // The result reports only a null writer; errors while writing stay with the writer, in its
    // hasError().
    if (!writer)
        return false;
    const auto flag = [](bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); };
    // Stays open until the last writeEndElement(), so everything in between becomes a child of
    // Item. Empty strings still give an element, just without text.
    writer->writeStartElement(QStringLiteral("Item"));
    writer->writeTextElement(QStringLiteral("DeviceID"), m_deviceID);
    writer->writeTextElement(QStringLiteral("Name"), m_name);
    writer->writeTextElement(QStringLiteral("Manufacturer"), m_manufacturer);
    writer->writeTextElement(QStringLiteral("Model"), m_model);
    writer->writeTextElement(QStringLiteral("Owner"), m_owner);
    writer->writeTextElement(QStringLiteral("CivilCode"), m_civilCode);
    writer->writeTextElement(QStringLiteral("Block"), m_block);
    writer->writeTextElement(QStringLiteral("Address"), m_address);
    writer->writeTextElement(QStringLiteral("Parental"), flag(m_parental));
    writer->writeTextElement(QStringLiteral("ParentID"), m_parentID);
    writer->writeTextElement(QStringLiteral("RegisterWay"), flag(m_registerWay));
    writer->writeTextElement(QStringLiteral("Secrecy"), flag(m_secrecy));
    writer->writeTextElement(QStringLiteral("Status"), m_status);
    // General format, 6 significant digits: 0, 116.397, 39.9087.
    writer->writeTextElement(QStringLiteral("Longitude"), QStringLiteral("%1").arg(m_longitude));
    // arg() formats %1 in the C locale, so the decimal separator is a point on every system.
    writer->writeTextElement(QStringLiteral("Latitude"), QStringLiteral("%1").arg(m_latitude));
    if (!m_ipAddress.isNull()) {
        writer->writeTextElement(QStringLiteral("IPAddress"), m_ipAddress.toString());
        writer->writeTextElement(QStringLiteral("Port"), QString::number(m_port));
    }
    // 0 is a value to write; only negative ones, such as the default -1, leave Info out.
    if (m_ptzType >= 0) {
        writer->writeStartElement(QStringLiteral("Info"));
        writer->writeTextElement(QStringLiteral("PTZType"), QString::number(m_ptzType));
        writer->writeEndElement();
    }
    writer->writeEndElement();
    return true;
}
