/*
 * Holds the data of one catalogue device as a plain value that can be copied, put in a QVariant
 * and read by property name. A caller fills it through the long constructor or the setters, then
 * passes an XML writer to writeTo(). The setters only store; what is left out of the output is
 * decided when the entry is written.
 */
#pragma once
// One device entry of a GB28181 catalogue, written as an Item element of a
// catalogue response:
//
//   <Item>
//     <DeviceID/> <Name/> <Manufacturer/> <Model/> <Owner/> <CivilCode/>
//     <Block/> <Address/> <Parental>1|0</Parental> <ParentID/>
//     <RegisterWay>1|0</RegisterWay> <Secrecy>1|0</Secrecy>
//     <Status>ON|OFF</Status> <Longitude/> <Latitude/>
//     <IPAddress/> <Port/>                  only with an IP address
//     <Info><PTZType/></Info>               only with a PTZ type of 0 or more
//   </Item>
#include <QHostAddress>
#include <QMetaType>
#include <QString>

// A forward declaration is enough for the pointer parameter of writeTo() and spares users of this
// header the XML include.
class QXmlStreamWriter;

class CatalogItem
{
    // Gives the class properties without making it a QObject, so it stays copyable. The IP address
    // and port have no property and are reached only through their accessors.
    Q_GADGET
    Q_PROPERTY(QString deviceID READ deviceID WRITE setDeviceID)
    Q_PROPERTY(QString name READ name WRITE setName)
    Q_PROPERTY(QString manufacturer READ manufacturer WRITE setManufacturer)
    Q_PROPERTY(QString model READ model WRITE setModel)
    Q_PROPERTY(QString owner READ owner WRITE setOwner)
    Q_PROPERTY(QString civilCode READ civilCode WRITE setCivilCode)
    Q_PROPERTY(QString block READ block WRITE setBlock)
    Q_PROPERTY(QString address READ address WRITE setAddress)
    Q_PROPERTY(bool parental READ parental WRITE setParental)
    Q_PROPERTY(QString parentID READ parentID WRITE setParentID)
    Q_PROPERTY(bool registerWay READ registerWay WRITE setRegisterWay)
    Q_PROPERTY(bool secrecy READ secrecy WRITE setSecrecy)
    Q_PROPERTY(QString status READ status WRITE setStatus)
    Q_PROPERTY(double longitude READ longitude WRITE setLongitude)
    Q_PROPERTY(double latitude READ latitude WRITE setLatitude)
    Q_PROPERTY(int ptzType READ ptzType WRITE setPtzType)
public:
    // Gives empty strings, flags that are written as 0, coordinates of 0, and neither an Info nor
    // an IPAddress element. The metatype declaration below needs this constructor to be public.
    CatalogItem() = default;
    // The order of the arguments differs from that of the members and of the XML: status, address,
    // civilCode and ptzType come before model.
    CatalogItem(const QString &deviceID, const QString &name, const QString &manufacturer,
                const QString &status, const QString &address, const QString &civilCode, int ptzType,
                const QString &model, const QString &owner, const QString &block, bool parental,
                const QString &parentID, bool registerWay, bool secrecy, double longitude, double latitude);

    QString deviceID() const { return m_deviceID; }
    QString name() const { return m_name; }
    QString manufacturer() const { return m_manufacturer; }
    QString model() const { return m_model; }
    QString owner() const { return m_owner; }
    QString civilCode() const { return m_civilCode; }
    QString block() const { return m_block; }
    QString address() const { return m_address; }
    bool parental() const { return m_parental; }
    QString parentID() const { return m_parentID; }
    bool registerWay() const { return m_registerWay; }
    bool secrecy() const { return m_secrecy; }
    QString status() const { return m_status; }
    double longitude() const { return m_longitude; }
    double latitude() const { return m_latitude; }
    int ptzType() const { return m_ptzType; }
    // Null until setIpaddress() is called with a real address.
    QHostAddress ipAddress() const { return m_ipAddress; }
    uint port() const { return m_port; }

    void setDeviceID(const QString &deviceID) { m_deviceID = deviceID; }
    void setName(const QString &name) { m_name = name; }
    void setManufacturer(const QString &manufacturer) { m_manufacturer = manufacturer; }
    void setModel(const QString &model) { m_model = model; }
    void setOwner(const QString &owner) { m_owner = owner; }
    void setCivilCode(const QString &civilCode) { m_civilCode = civilCode; }
    void setBlock(const QString &block) { m_block = block; }
    void setAddress(const QString &address) { m_address = address; }
    void setParental(bool parental) { m_parental = parental; }
    void setParentID(const QString &parentID) { m_parentID = parentID; }
    void setRegisterWay(bool registerWay) { m_registerWay = registerWay; }
    void setSecrecy(bool secrecy) { m_secrecy = secrecy; }
    // Stores the text as given, and is the overload the status property writes through. Pass a
    // QString, not a bare literal: a const char pointer converts to bool before it converts to
    // QString, so "OFF" would choose the overload below and be stored as "ON".
    void setStatus(const QString &status) { m_status = status; }
    // "ON" or "OFF".
    void setStatus(bool online) { m_status = online ? QStringLiteral("ON") : QStringLiteral("OFF"); }
    void setLongitude(double longitude) { m_longitude = longitude; }
    void setLatitude(double latitude) { m_latitude = latitude; }
    // Below 0: the entry has no Info element.
    void setPtzType(int ptzType) { m_ptzType = ptzType; }
    // A null address: the entry has no IPAddress and Port elements.
    void setIpaddress(const QHostAddress &address) { m_ipAddress = address; }
    // Has an effect on the output only together with a non-null IP address; the value is not
    // checked against a range.
    void setPort(uint port) { m_port = port; }

    // One Item element; false for a null writer.
    bool writeTo(QXmlStreamWriter *writer) const;

private:
    QString m_deviceID;
    QString m_name;
    QString m_manufacturer;
    QString m_model;
    QString m_owner;
    QString m_civilCode;
    QString m_block;
    QString m_address;
    // The three flags are written as 1 or 0, never left out.
    bool m_parental = false;
    QString m_parentID;
    bool m_registerWay = false;
    bool m_secrecy = false;
    QString m_status;
    // Kept in full double precision; rounding to 6 significant digits happens only in the XML,
    // where 116.397128 becomes 116.397.
    double m_longitude = 0;
    double m_latitude = 0;
    // Negative by default, so that an entry whose type was never set has no Info element instead
    // of claiming type 0.
    int m_ptzType = -1;
    QHostAddress m_ipAddress;
    uint m_port = 0;
};
// Lets QVariant hold an entry by value.
Q_DECLARE_METATYPE(CatalogItem)
