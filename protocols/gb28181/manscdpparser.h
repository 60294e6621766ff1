#pragma once
// Parsers that turn a MANSCDP body (the XML of a SIP MESSAGE with the
// content type "Application/MANSCDP+xml") into a command object, in two
// steps: by the root element (the category: Query, Response, Notify ...),
// then by the text of CmdType.
//
//   <?xml version="1.0" encoding="GB2312"?>
//   <Query>                          XMLGB28181CommandParser: "Query" ->
//     <CmdType>Catalog</CmdType>       XMLGB28181TypedCommandParser: "Catalog" ->
//     <SN>17</SN>                        CatalogQuery (reads the rest)
//     <DeviceID>34020000001320000001</DeviceID>
//   </Query>
//
// Each parser reads on from where the one before it stopped, so elements
// that come before CmdType are consumed while CmdType is searched (their
// values are lost). A body nobody recognises gives null with a warning;
// parsing never throws. The reader decodes the body by the encoding its XML
// declaration names (UTF-8 without one; GB2312 and GB18030 as well).
#include <QMap>
#include <QString>

class Command;
class QIODevice;
class QXmlStreamReader;

class CommandParser
{
public:
    virtual ~CommandParser();
    // A new command owned by the caller, or null when the body is not recognised.
    virtual Command *parse(QIODevice *device) = 0;
};

class XMLCommandParser : public CommandParser
{
public:
    // Reads the device with a QXmlStreamReader and hands it on.
    Command *parse(QIODevice *device) override;
    // Reads on from the reader's position.
    virtual Command *parse(QXmlStreamReader &reader) = 0;
};

class XMLCommandGroupParser : public XMLCommandParser
{
public:
    using XMLCommandParser::parse;
    // Takes the parser when the key is new (true); otherwise leaves it to
    // the caller and returns false.
    virtual bool registerParser(const QString &key, XMLCommandParser *parser) = 0;
    virtual XMLCommandParser *parser(const QString &key) = 0;
};

// By the name of the first start element.
class XMLGB28181CommandParser : public XMLCommandGroupParser
{
public:
    XMLGB28181CommandParser() = default;
    ~XMLGB28181CommandParser() override;
    XMLGB28181CommandParser(const XMLGB28181CommandParser &) = delete;
    XMLGB28181CommandParser &operator=(const XMLGB28181CommandParser &) = delete;

    using XMLCommandGroupParser::parse;
    Command *parse(QXmlStreamReader &reader) override;
    bool registerParser(const QString &key, XMLCommandParser *parser) override;
    XMLCommandParser *parser(const QString &key) override;

private:
    QMap<QString, XMLCommandParser *> m_parsers; // owned
};

// By the first text inside a CmdType element.
class XMLGB28181TypedCommandParser : public XMLCommandGroupParser
{
public:
    XMLGB28181TypedCommandParser() = default;
    ~XMLGB28181TypedCommandParser() override;
    XMLGB28181TypedCommandParser(const XMLGB28181TypedCommandParser &) = delete;
    XMLGB28181TypedCommandParser &operator=(const XMLGB28181TypedCommandParser &) = delete;

    using XMLCommandGroupParser::parse;
    Command *parse(QXmlStreamReader &reader) override;
    bool registerParser(const QString &key, XMLCommandParser *parser) override;
    XMLCommandParser *parser(const QString &key) override;

private:
    QMap<QString, XMLCommandParser *> m_parsers; // owned
};
