/*
 * Writes command objects as XML documents and reads a catalogue query back from XML. On the way
 * out, writeCommandToRequest() calls encodeCommand(), which runs the command's own encode() into a
 * byte array; the encoders here get their writer from documentWriter(). CatalogResponse keeps its
 * offset between encode() calls, so one object yields page after page until encode() returns
 * false. On the way in, CatalogQuery either checks a whole body with decode() or builds a new
 * query from an already started reader with parse().
 */
#include "manscdpcommands.h"

#include "sipconnection.h"

#include <QBuffer>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <memory>

Encodable::~Encodable() = default;
Decodable::~Decodable() = default;
Command::~Command() = default;

const char *Command::contentType() const
{
    return "";
}

bool Command::isPaged() const
{
    return false;
}

bool Command::hasNextPage() const
{
    return false;
}

// Without pages there is no position to rewind, so this succeeds without doing anything.
bool Command::resetPages()
{
    return true;
}

QByteArray encodeCommand(Command *command)
{
    if (!command)
        return {};
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Bytes written before a failure are dropped, so callers don't get half a document.
    if (!command->encode(&buffer))
        return {};
    return bytes;
}

bool writeCommandToRequest(SIPMessageRequest &request, Command *command)
{
    // Encoding comes before the request is touched. For a paged command this also moves on to the
    // next page, so each call needs its own request.
    const QByteArray body = encodeCommand(command);
    if (body.isEmpty())
        return false;
    request.body = body;
    request.contentType = QString::fromLatin1(command->contentType());
    return true;
}

namespace {

// A writer on a writable device, with the settings every document uses.
std::unique_ptr<QXmlStreamWriter> documentWriter(QIODevice *device)
{
    if (!device || !device->isWritable())
        return nullptr;
    // The writer doesn't own the device, which must outlive it.
    auto writer = std::make_unique<QXmlStreamWriter>(device);
    writer->setAutoFormatting(true);
    writer->writeStartDocument();
    return writer;
}

} // namespace

// ---- CatalogQuery ----

bool CatalogQuery::decode(QIODevice *device)
{
    if (!device)
        return false;
    QXmlStreamReader reader(device);
    bool inQuery = false;
    bool catalog = false;
    QString element;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            element = reader.name().toString();
            // Only the root is compared: inQuery is set from the first start tag on, so nested
            // elements pass.
            if (!inQuery && element != category())
                return false;
            inQuery = true;
            break;
        case QXmlStreamReader::EndElement:
            // Forgets the element so that the line breaks between elements aren't read as its
            // text.
            element.clear();
            break;
        case QXmlStreamReader::Characters:
            if (element == QLatin1String("CmdType"))
                catalog = reader.text() == cmdType();
            else if (element == QLatin1String("SN"))
                m_sn = reader.text().toUInt();
            else if (element == QLatin1String("DeviceID"))
                m_deviceID = reader.text().toString();
            break;
        default:
            break;
        }
    }
    // SN and DeviceID are stored as they are met, so they count only when this is true. A
    // truncated body ends the loop with a reader error.
    return !reader.hasError() && inQuery && catalog;
}

// The caller owns the returned query. The reader is left just behind the end tag of Query.
Command *CatalogQuery::parse(QXmlStreamReader &reader)
{
    enum class Field
    {
        None,
        SN,
        DeviceID
    };
    auto query = std::make_unique<CatalogQuery>();
    Field field = Field::None;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::Invalid:
            return nullptr;
        case QXmlStreamReader::StartElement:
            // Another element keeps the field chosen before it.
            if (reader.name() == QLatin1String("SN"))
                field = Field::SN;
            else if (reader.name() == QLatin1String("DeviceID"))
                field = Field::DeviceID;
            break;
        case QXmlStreamReader::Characters:
            if (field == Field::SN)
                query->m_sn = reader.text().toUInt(); // 0 when not a number
            else if (field == Field::DeviceID)
                query->m_deviceID = reader.text().toString();
            // One run of text per start tag: in "<SN>17</SN>" followed by a line break, 17 is
            // stored and the break ignored; otherwise it would turn the number into 0.
            field = Field::None;
            break;
        case QXmlStreamReader::EndElement:
            if (reader.name() == category())
                return query.release();
            break;
        default:
            break;
        }
    }
    return nullptr;
}

// ---- CatalogResponse ----

CatalogResponse::CatalogResponse(int sn, const QString &deviceID, const QList<CatalogItem> &items,
                                 int pageSize)
    : m_sn(sn), m_deviceID(deviceID), m_items(items), m_pageSize(pageSize)
{
}

bool CatalogResponse::encode(QIODevice *device)
{
    // Checked before the writer exists, so nothing reaches the device after the last page. An
    // empty item list fails on the first call.
    if (m_offset >= m_items.size())
        return false;
    std::unique_ptr<QXmlStreamWriter> writer = documentWriter(device);
    if (!writer)
        return false;
    // A page size below 1 would write empty pages for ever: one page then.
    const int remaining = m_items.size() - m_offset;
    // 25 items with a page size of 10 give pages of 10, 10 and 5.
    const int count = m_pageSize > 0 ? qMin(m_pageSize, remaining) : remaining;
    writer->writeStartElement(QStringLiteral("Response"));
    writer->writeTextElement(QStringLiteral("CmdType"), cmdType());
    writer->writeTextElement(QStringLiteral("SN"), QString::number(m_sn));
    writer->writeTextElement(QStringLiteral("DeviceID"), m_deviceID);
    // The total over all pages, while Num below counts the items of this page.
    writer->writeTextElement(QStringLiteral("SumNum"), QString::number(m_items.size()));
    writer->writeStartElement(QStringLiteral("DeviceList"));
    writer->writeAttribute(QStringLiteral("Num"), QString::number(count));
    for (int i = m_offset; i < m_offset + count; ++i)
        m_items.at(i).writeTo(writer.get());
    writer->writeEndElement(); // DeviceList
    writer->writeEndElement(); // Response
    writer->writeEndDocument();
    // Moves on even when the writer reports an error, so repeating a failed page takes
    // resetPages(), which starts from the first.
    m_offset += count;
    return !writer->hasError();
}

bool CatalogResponse::resetPages()
{
    m_offset = 0;
    return true;
}

// ---- KeepaliveNotify ----

KeepaliveNotify::KeepaliveNotify(const QString &deviceID, bool status, int sn)
    : m_deviceID(deviceID), m_status(status), m_sn(sn)
{
}

bool KeepaliveNotify::encode(QIODevice *device)
{
    std::unique_ptr<QXmlStreamWriter> writer = documentWriter(device);
    if (!writer)
        return false;
    // Written literally because category() returns a different spelling, used as handler key.
    writer->writeStartElement(QStringLiteral("Notify"));
    writer->writeTextElement(QStringLiteral("CmdType"), cmdType());
    writer->writeTextElement(QStringLiteral("DeviceID"), m_deviceID);
    writer->writeTextElement(QStringLiteral("Status"),
                             m_status ? QStringLiteral("OK") : QStringLiteral("OFF"));
    writer->writeTextElement(QStringLiteral("SN"), QString::number(m_sn));
    writer->writeEndElement();
    writer->writeEndDocument();
    // Catches a device that failed while writing. The object itself is unchanged, so it can be
    // encoded again.
    return !writer->hasError();
}
