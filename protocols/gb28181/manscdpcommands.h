#pragma once
// MANSCDP commands of the device side: the catalogue query a platform sends,
// the paged catalogue response and the keep-alive notify a device sends.
// They travel as the XML body of a SIP MESSAGE (or NOTIFY) with the content
// type "Application/MANSCDP+xml".
//
// Documents are written with QXmlStreamWriter, auto-formatted (4 spaces),
// behind an XML declaration for UTF-8; numbers are decimal:
//
//   <?xml version="1.0" encoding="UTF-8"?>
//   <Notify>                          <Response>
//       <CmdType>Keepalive</CmdType>      <CmdType>Catalog</CmdType>
//       <DeviceID>...</DeviceID>          <SN>17</SN>
//       <Status>OK</Status>               <DeviceID>...</DeviceID>
//       <SN>2</SN>                        <SumNum>25</SumNum>
//   </Notify>                             <DeviceList Num="10">
//                                             <Item>...</Item>   (catalogitem.h)
//                                         </DeviceList>
//                                     </Response>
#include "catalogitem.h"
#include "manscdpparser.h"

#include <QByteArray>
#include <QList>
#include <QString>

class QIODevice;
struct SIPMessageRequest;

class Encodable
{
public:
    virtual ~Encodable();
    virtual bool encode(QIODevice *device) = 0;
};

class Decodable
{
public:
    virtual ~Decodable();
    virtual bool decode(QIODevice *device) = 0;
};

class Command : public Encodable, public Decodable
{
public:
    ~Command() override;
    bool encode(QIODevice *device) override = 0;
    // The root element: "Query", "Response" ...
    virtual QString category() const = 0;
    virtual QString cmdType() const = 0;
    // The SIP content type of the encoded body; empty when the command is
    // never sent.
    virtual const char *contentType() const;
    virtual int sn() const = 0;
    virtual QString deviceID() const = 0;
    // Paged commands write one page per encode().
    virtual bool isPaged() const;
    virtual bool hasNextPage() const;
    // Starts again at the first page.
    virtual bool resetPages();
    bool decode(QIODevice *) override { return false; }
};

// The body of a command: the bytes encode() wrote, empty when it failed or
// the command is null.
QByteArray encodeCommand(Command *command);
// The command's body and content type into the request; false (the request
// unchanged) when the command is null or encodes to nothing.
bool writeCommandToRequest(SIPMessageRequest &request, Command *command);

// A platform's catalogue query. Also the parser that makes one from the
// rest of a Query body once CmdType is known (XMLGB28181TypedCommandParser).
class CatalogQuery : public Command, public XMLCommandParser
{
public:
    CatalogQuery() = default;

    quint32 serialNumber() const { return m_sn; }
    void setSN(quint32 sn) { m_sn = sn; }
    void setDeviceID(const QString &deviceID) { m_deviceID = deviceID; }

    // Never sent by the device.
    bool encode(QIODevice *) override { return false; }
    // Reads a whole Query body: true when its root is Query and its CmdType
    // Catalog; SN and DeviceID are taken from wherever they stand in it.
    bool decode(QIODevice *device) override;
    QString category() const override { return QStringLiteral("Query"); }
    QString cmdType() const override { return QStringLiteral("Catalog"); }
    int sn() const override { return int(m_sn); }
    QString deviceID() const override { return m_deviceID; }

    using XMLCommandParser::parse;
    // Reads SN and DeviceID up to the end tag of Query: a new query, or null
    // when the body ends first or is not well-formed.
    Command *parse(QXmlStreamReader &reader) override;

private:
    quint32 m_sn = 0;
    QString m_deviceID;
};

// A catalogue response, written one page per encode().
class CatalogResponse : public Command
{
public:
    CatalogResponse(int sn, const QString &deviceID, const QList<CatalogItem> &items, int pageSize);

    QList<CatalogItem> items() const { return m_items; }
    int offset() const { return m_offset; }
    int pageSize() const { return m_pageSize; }

    // The next page: items [offset, offset + page size); false when the
    // device is not writable or every item has been written.
    bool encode(QIODevice *device) override;
    QString category() const override { return QStringLiteral("Response"); }
    QString cmdType() const override { return QStringLiteral("Catalog"); }
    const char *contentType() const override { return "Application/MANSCDP+xml"; }
    int sn() const override { return m_sn; }
    QString deviceID() const override { return m_deviceID; }
    bool isPaged() const override { return true; }
    bool hasNextPage() const override { return m_offset < m_items.size(); }
    bool resetPages() override;

private:
    int m_sn;
    QString m_deviceID;
    QList<CatalogItem> m_items;
    int m_offset = 0;
    int m_pageSize;
};

// The device's keep-alive.
class KeepaliveNotify : public Command
{
public:
    KeepaliveNotify(const QString &deviceID, bool status, int sn);

    bool status() const { return m_status; }

    bool encode(QIODevice *device) override;
    // "Nofity" (sic) is the key handlers are filed under; the document's
    // root element is "Notify".
    QString category() const override { return QStringLiteral("Nofity"); }
    QString cmdType() const override { return QStringLiteral("Keepalive"); }
    const char *contentType() const override { return "Application/MANSCDP+xml"; }
    int sn() const override { return m_sn; }
    QString deviceID() const override { return m_deviceID; }

private:
    QString m_deviceID;
    bool m_status;
    int m_sn;
};
