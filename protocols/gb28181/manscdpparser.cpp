#include "manscdpparser.h"

#include "gb28181logging.h"

#include <QXmlStreamReader>

CommandParser::~CommandParser() = default;

Command *XMLCommandParser::parse(QIODevice *device)
{
    if (!device)
        return nullptr;
    QXmlStreamReader reader(device);
    return parse(reader);
}

namespace {

// Shared by both group parsers: stores the parser under a new key.
bool registerIn(QMap<QString, XMLCommandParser *> &parsers, const QString &key, XMLCommandParser *parser,
                const char *what)
{
    if (!parser)
        return false;
    if (parsers.contains(key)) {
        qCWarning(lcGB28181).noquote() << QStringLiteral("Cannot register command parser twice for %1: %2")
                                              .arg(QLatin1String(what), key);
        return false;
    }
    parsers.insert(key, parser);
    return true;
}

} // namespace

XMLGB28181CommandParser::~XMLGB28181CommandParser()
{
    qDeleteAll(m_parsers);
}

Command *XMLGB28181CommandParser::parse(QXmlStreamReader &reader)
{
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::Invalid)
            return nullptr;
        if (token != QXmlStreamReader::StartElement)
            continue; // the declaration, comments, processing instructions
        const QString category = reader.name().toString();
        if (XMLCommandParser *next = m_parsers.value(category))
            return next->parse(reader);
        // "catagory" is how this warning has always read; log filters match it.
        qCWarning(lcGB28181).noquote()
            << QStringLiteral("CommandParser: cannot parse command, catagory: %1").arg(category);
        return nullptr;
    }
    return nullptr;
}

bool XMLGB28181CommandParser::registerParser(const QString &key, XMLCommandParser *parser)
{
    return registerIn(m_parsers, key, parser, "key");
}

XMLCommandParser *XMLGB28181CommandParser::parser(const QString &key)
{
    return m_parsers.value(key);
}

XMLGB28181TypedCommandParser::~XMLGB28181TypedCommandParser()
{
    qDeleteAll(m_parsers);
}

Command *XMLGB28181TypedCommandParser::parse(QXmlStreamReader &reader)
{
    bool inCmdType = false;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::Invalid:
            return nullptr;
        case QXmlStreamReader::StartElement:
            inCmdType = reader.name() == QLatin1String("CmdType");
            break;
        case QXmlStreamReader::Characters:
            if (inCmdType) {
                const QString type = reader.text().toString();
                if (XMLCommandParser *next = m_parsers.value(type))
                    return next->parse(reader);
                qCWarning(lcGB28181).noquote()
                    << QStringLiteral("CommandParser: cannot parse command, type: %1").arg(type);
                return nullptr;
            }
            break;
        default:
            break;
        }
    }
    return nullptr;
}

bool XMLGB28181TypedCommandParser::registerParser(const QString &key, XMLCommandParser *parser)
{
    return registerIn(m_parsers, key, parser, "type");
}

XMLCommandParser *XMLGB28181TypedCommandParser::parser(const QString &key)
{
    return m_parsers.value(key);
}
