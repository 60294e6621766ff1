// MANSCDP commands: the parser tree the GB28181 link builds, fed a table of
// bodies (the command's fields, or null with the exact warning), and the
// documents the device writes, compared byte for byte.
#include "manscdpcommands.h"
#include "manscdpparser.h"
#include "sipconnection.h"

#include "qt_log_capture.h"

#include <QBuffer>
#include <QTextCodec>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

#include <memory>

namespace {

// The tree of the GB28181 link: "Query" -> "Catalog" -> CatalogQuery.
std::unique_ptr<XMLGB28181CommandParser> linkParser()
{
    // Parsers that were registered successfully are not deleted anywhere in this file, so the tree
    // is treated as their owner. The plain new calls below rely on both registrations succeeding.
    auto root = std::make_unique<XMLGB28181CommandParser>();
    auto *query = new XMLGB28181TypedCommandParser;
    EXPECT_TRUE(query->registerParser(QStringLiteral("Catalog"), new CatalogQuery));
    EXPECT_TRUE(root->registerParser(QStringLiteral("Query"), query));
    return root;
}

// The body is taken by value because QBuffer needs a pointer to a modifiable QByteArray, while the
// table rows are const. The copy outlives the buffer, which only points at it. The raw pointer
// returned by parse() becomes the caller's to delete, and null passes through as an empty
// unique_ptr.
std::unique_ptr<Command> parseBody(CommandParser &parser, QByteArray body)
{
    QBuffer buffer(&body);
    buffer.open(QIODevice::ReadOnly);
    return std::unique_ptr<Command>(parser.parse(&buffer));
}

// The outer parser picks by root element and the inner one by CmdType, so a refusal can come from
// either level. The two kinds are told apart by their warning, "catagory" for an unknown root and
// "type" for an unknown CmdType. Bodies that are cut short or malformed give null without a
// warning.
TEST(ManscdpParser, ParsesCatalogQueriesAndRefusesTheRest)
{
    // For refused rows sn and deviceID are only fillers, since the loop moves on before reading
    // them.
    struct Row
    {
        const char *name;
        QByteArray body;
        bool parsed;
        quint32 sn;
        const char *deviceID;
        const char *warning; // the one warning logged, or null
    };
    const QByteArray decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
    // A bad SN does not refuse a query: "x17", an empty element and an SN placed ahead of CmdType
    // all end as 0 with the DeviceID still read. 4294967295 is the largest quint32, so it shows
    // that the number is not read through a signed 32-bit type.
    const Row rows[] = {
        {"catalogue query",
         decl + "<Query>\r\n<CmdType>Catalog</CmdType>\r\n<SN>17</SN>\r\n"
                "<DeviceID>34020000001320000001</DeviceID>\r\n</Query>\r\n",
         true, 17, "34020000001320000001", nullptr},
        {"no declaration, comment first",
         "<!-- platform "
         "--><Query><CmdType>Catalog</CmdType><DeviceID>3402</DeviceID><SN>4294967295</SN></Query>",
         true, 4294967295u, "3402", nullptr},
        // Platforms declare GB2312 more often than not.
        {"GB2312 declared",
         "<?xml version=\"1.0\" encoding=\"GB2312\"?><Query><CmdType>Catalog</CmdType><SN>5</SN>"
         "<DeviceID>3402</DeviceID></Query>",
         true, 5, "3402", nullptr},
        {"SN not a number", "<Query><CmdType>Catalog</CmdType><SN>x17</SN><DeviceID>3402</DeviceID></Query>",
         true, 0, "3402", nullptr},
        {"SN before CmdType is consumed by the search",
         "<Query><SN>17</SN><CmdType>Catalog</CmdType><DeviceID>3402</DeviceID></Query>", true, 0, "3402",
         nullptr},
        {"empty SN keeps the next text out of it",
         "<Query><CmdType>Catalog</CmdType><SN></SN><DeviceID>3402</DeviceID></Query>", true, 0, "3402",
         nullptr},
        {"unknown type", decl + "<Query><CmdType>DeviceInfo</CmdType><SN>1</SN></Query>", false, 0, nullptr,
         "CommandParser: cannot parse command, type: DeviceInfo"},
        {"unknown root", decl + "<Control><CmdType>DeviceControl</CmdType></Control>", false, 0, nullptr,
         "CommandParser: cannot parse command, catagory: Control"},
        {"a keep-alive is no query", decl + "<Notify><CmdType>Keepalive</CmdType></Notify>", false, 0,
         nullptr, "CommandParser: cannot parse command, catagory: Notify"},
        {"ends before the end tag of Query", "<Query><CmdType>Catalog</CmdType><SN>17</SN><DeviceID>3402",
         false, 0, nullptr, nullptr},
        {"ends inside CmdType search", "<Query><SN>17</SN>", false, 0, nullptr, nullptr},
        {"not XML", "Keepalive", false, 0, nullptr, nullptr},
        {"empty", "", false, 0, nullptr, nullptr},
        {"mismatched tags", "<Query><CmdType>Catalog</CmdType><SN>1</Query>", false, 0, nullptr, nullptr},
        {"unsupported encoding", "<?xml version=\"1.0\" encoding=\"X-NONE\"?><Query/>", false, 0, nullptr,
         nullptr},
    };
    // One tree serves all the rows, so this also checks that a refused or truncated body leaves
    // nothing behind that would disturb the next one.
    auto parser = linkParser();
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // The capture has to exist before the parse, and a new one per row keeps an earlier row's
        // warnings out of the comparison.
        QtLogCapture warnings(QtWarningMsg);
        std::unique_ptr<Command> command = parseBody(*parser, r.body);
        // Whole lists are compared, so a row without a warning fails on any message logged, and a
        // row with one fails if it is logged twice.
        EXPECT_EQ(warnings.messages(), r.warning ? QStringList{QLatin1String(r.warning)} : QStringList());
        if (!r.parsed) {
            EXPECT_EQ(command, nullptr);
            continue;
        }
        auto *query = dynamic_cast<CatalogQuery *>(command.get());
        // ASSERT rather than EXPECT, because the lines below dereference the pointer. A failure
        // here leaves the test, and the remaining rows are not run.
        ASSERT_NE(query, nullptr);
        EXPECT_EQ(query->serialNumber(), r.sn);
        EXPECT_EQ(query->deviceID(), QLatin1String(r.deviceID));
        EXPECT_EQ(query->category(), "Query");
        EXPECT_EQ(query->cmdType(), "Catalog");
    }
}

// Both levels of the tree follow the same rule: a second parser for a taken key is refused with a
// warning and the first stays in place. A refused parser still belongs to the caller, hence the
// unique_ptr for the ones expected to fail and plain new for the ones expected to be kept.
TEST(ManscdpParser, KeepsTheFirstParserOfAKey)
{
    XMLGB28181CommandParser root;
    auto *first = new XMLGB28181TypedCommandParser;
    auto second = std::make_unique<XMLGB28181TypedCommandParser>();
    {
        // The block ends this capture before the next one starts further down. Three calls give a
        // single message, so registering null is refused silently.
        QtLogCapture warnings(QtWarningMsg);
        EXPECT_TRUE(root.registerParser(QStringLiteral("Query"), first));
        EXPECT_FALSE(root.registerParser(QStringLiteral("Query"), second.get()));
        EXPECT_FALSE(root.registerParser(QStringLiteral("Notify"), nullptr));
        EXPECT_EQ(warnings.messages(), QStringList{"Cannot register command parser twice for key: Query"});
    }
    EXPECT_EQ(root.parser(QStringLiteral("Query")), first);
    // The refused null left no entry, and looking up a key without a parser gives null.
    EXPECT_EQ(root.parser(QStringLiteral("Notify")), nullptr);

    XMLGB28181TypedCommandParser typed;
    auto *query = new CatalogQuery;
    auto other = std::make_unique<CatalogQuery>();
    QtLogCapture warnings(QtWarningMsg);
    EXPECT_TRUE(typed.registerParser(QStringLiteral("Catalog"), query));
    EXPECT_FALSE(typed.registerParser(QStringLiteral("Catalog"), other.get()));
    EXPECT_EQ(warnings.messages(), QStringList{"Cannot register command parser twice for type: Catalog"});
    EXPECT_EQ(typed.parser(QStringLiteral("Catalog")), query);
}

// Here the query reads the document itself, without the tree, and checks both the root element and
// CmdType. An SN ahead of CmdType is kept this way: the first row gives 9, where the same order
// through the tree gives 0.
TEST(ManscdpParser, CatalogQueryDecodesAWholeBody)
{
    struct Row
    {
        QByteArray body;
        bool ok;
        // Compared for failed rows too, because decode() stores fields as it meets them. A wrong
        // CmdType or a missing end tag still leaves 9 behind, while a wrong root stops before the
        // SN and leaves 0. Callers must go by the return value, not by the fields.
        quint32 sn;
    };
    const Row rows[] = {
        {"<Query><SN>9</SN><CmdType>Catalog</CmdType><DeviceID>3402</DeviceID></Query>", true, 9},
        {"<Query><CmdType>DeviceInfo</CmdType><SN>9</SN></Query>", false, 9},
        {"<Response><CmdType>Catalog</CmdType><SN>9</SN></Response>", false, 0},
        {"<Query><CmdType>Catalog</CmdType><SN>9</SN>", false, 9},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.body.constData());
        CatalogQuery query;
        QByteArray body = r.body;
        QBuffer buffer(&body);
        buffer.open(QIODevice::ReadOnly);
        EXPECT_EQ(query.decode(&buffer), r.ok);
        EXPECT_EQ(query.serialNumber(), r.sn);
    }
    CatalogQuery query;
    EXPECT_FALSE(query.decode(nullptr));
    EXPECT_TRUE(encodeCommand(&query).isEmpty()); // a query is never sent
}

TEST(ManscdpCommands, KeepaliveDocument)
{
    // The flag becomes the Status text, true giving OK and false OFF, and the last argument
    // becomes SN.
    KeepaliveNotify alive(QStringLiteral("34020000001320000001"), true, 2);
    EXPECT_EQ(encodeCommand(&alive), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                     "<Notify>\n"
                                     "    <CmdType>Keepalive</CmdType>\n"
                                     "    <DeviceID>34020000001320000001</DeviceID>\n"
                                     "    <Status>OK</Status>\n"
                                     "    <SN>2</SN>\n"
                                     "</Notify>\n");
    EXPECT_EQ(alive.category(), "Nofity"); // the handler key, as it always was
    KeepaliveNotify off(QStringLiteral("3402"), false, 3);
    EXPECT_TRUE(encodeCommand(&off).contains("<Status>OFF</Status>"));

    SIPMessageRequest request{"MESSAGE", {}, {}};
    // Only the body and content type are filled in; the method set by the caller stays.
    ASSERT_TRUE(writeCommandToRequest(request, &alive));
    // Encoding a keep-alive again gives the same bytes, unlike a catalogue response, where
    // encoding moves on to the next page.
    EXPECT_EQ(request.body, encodeCommand(&alive));
    EXPECT_EQ(request.contentType, "Application/MANSCDP+xml");
    EXPECT_EQ(request.method, "MESSAGE");

    // A device that cannot be written: nothing, and the request stays as it was.
    QBuffer readOnly;
    // The buffer is open but not writable, which is a different case from the null device below.
    readOnly.open(QIODevice::ReadOnly);
    EXPECT_FALSE(alive.encode(&readOnly));
    EXPECT_FALSE(alive.encode(nullptr));
    CatalogQuery query;
    // The fields are filled beforehand so that a partial write would show. The query fails because
    // it encodes to nothing, the null command because there is nothing to encode.
    SIPMessageRequest unchanged{"NOTIFY", "x", QStringLiteral("text/plain")};
    EXPECT_FALSE(writeCommandToRequest(unchanged, &query));
    EXPECT_FALSE(writeCommandToRequest(unchanged, nullptr));
    EXPECT_EQ(unchanged.body, "x");
    EXPECT_EQ(unchanged.contentType, "text/plain");
}

// The entry the GB28181 link answers with.
CatalogItem linkItem()
{
    // The 2 comes out as PTZType inside Info. No IP address is set, so the item has no IPAddress
    // or Port element until a test sets them.
    CatalogItem item(QStringLiteral("34020000001320000001"), QStringLiteral("Cam"), QStringLiteral("VELK"),
                     QStringLiteral("ON"), QString(), QStringLiteral("3402000000"), 2, QString(), QString(),
                     QString(), false, QString(), true, false, 0, 0);
    return item;
}

// One item with a page size of 2 still counts as paged, and the single short page carries SumNum 1
// and Num 1. Empty strings are written as empty element pairs, not left out, and flags as 0 or 1.
TEST(ManscdpCommands, CatalogResponseDocument)
{
    CatalogResponse response(17, QStringLiteral("34020000002000000001"), {linkItem()}, 2);
    EXPECT_TRUE(response.isPaged());
    EXPECT_TRUE(response.hasNextPage());
    EXPECT_EQ(encodeCommand(&response), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                        "<Response>\n"
                                        "    <CmdType>Catalog</CmdType>\n"
                                        "    <SN>17</SN>\n"
                                        "    <DeviceID>34020000002000000001</DeviceID>\n"
                                        "    <SumNum>1</SumNum>\n"
                                        "    <DeviceList Num=\"1\">\n"
                                        "        <Item>\n"
                                        "            <DeviceID>34020000001320000001</DeviceID>\n"
                                        "            <Name>Cam</Name>\n"
                                        "            <Manufacturer>VELK</Manufacturer>\n"
                                        "            <Model></Model>\n"
                                        "            <Owner></Owner>\n"
                                        "            <CivilCode>3402000000</CivilCode>\n"
                                        "            <Block></Block>\n"
                                        "            <Address></Address>\n"
                                        "            <Parental>0</Parental>\n"
                                        "            <ParentID></ParentID>\n"
                                        "            <RegisterWay>1</RegisterWay>\n"
                                        "            <Secrecy>0</Secrecy>\n"
                                        "            <Status>ON</Status>\n"
                                        "            <Longitude>0</Longitude>\n"
                                        "            <Latitude>0</Latitude>\n"
                                        "            <Info>\n"
                                        "                <PTZType>2</PTZType>\n"
                                        "            </Info>\n"
                                        "        </Item>\n"
                                        "    </DeviceList>\n"
                                        "</Response>\n");
    // Encoding used up the only page, so the order of these checks matters: a further call gives
    // an empty document, not the same page again.
    EXPECT_FALSE(response.hasNextPage());
    EXPECT_TRUE(encodeCommand(&response).isEmpty());
}

TEST(ManscdpCommands, CatalogItemOptionalElements)
{
    // The writer has no auto-formatting switched on, so the item comes out without line breaks or
    // indentation. The checks below depend on that when they match neighbouring elements as one
    // string.
    const auto itemXml = [](const CatalogItem &item) {
        QByteArray bytes;
        QXmlStreamWriter writer(&bytes);
        EXPECT_TRUE(item.writeTo(&writer));
        return bytes;
    };
    CatalogItem item = linkItem();
    // -1 stands for no PTZ type and drops the whole Info block, not just the element in it.
    item.setPtzType(-1);
    // Coordinates are written with six significant digits, not six decimals: 116.397428 becomes
    // 116.397 and 39.90923 becomes 39.9092.
    item.setLongitude(116.397428);
    item.setLatitude(39.90923);
    item.setName(QStringLiteral("摄像机 <1> & \"2\""));
    QByteArray xml = itemXml(item);
    EXPECT_FALSE(xml.contains("<Info>"));
    EXPECT_FALSE(xml.contains("<IPAddress>"));
    EXPECT_TRUE(xml.contains("<Longitude>116.397</Longitude><Latitude>39.9092</Latitude>"))
        << xml.constData();
    EXPECT_TRUE(xml.contains("<Name>摄像机 &lt;1&gt; &amp; &quot;2&quot;</Name>")) << xml.constData();

    // With an address set, IPAddress and Port follow Latitude. They are directly followed by the
    // end of Item here only because the PTZ type is still -1.
    item.setIpaddress(QHostAddress(QStringLiteral("192.168.1.20")));
    item.setPort(5060);
    item.setStatus(false);
    xml = itemXml(item);
    EXPECT_TRUE(xml.contains("<Status>OFF</Status><Longitude>116.397</Longitude><Latitude>39.9092</Latitude>"
                             "<IPAddress>192.168.1.20</IPAddress><Port>5060</Port></Item>"))
        << xml.constData();
    EXPECT_FALSE(item.writeTo(nullptr));
}

// Num and the Item elements of one page, with SumNum.
struct Page
{
    // -1 means the element was not seen, which keeps a missing count apart from a count of 0.
    int sumNum = -1;
    int num = -1;
    QStringList ids;
};

// The response has a DeviceID of its own ahead of DeviceList. At that point num is still -1, so
// that one is skipped and only the IDs inside the list are collected.
Page readPage(const QByteArray &document)
{
    Page page;
    QXmlStreamReader reader(document);
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (reader.name() == QLatin1String("SumNum"))
            page.sumNum = reader.readElementText().toInt();
        else if (reader.name() == QLatin1String("DeviceList"))
            page.num = reader.attributes().value(QLatin1String("Num")).toInt();
        else if (reader.name() == QLatin1String("DeviceID") && page.num >= 0)
            page.ids.append(reader.readElementText());
    }
    EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
    return page;
}

// 25 items at 10 per page give pages of 10, 10 and 5. SumNum stays at the total of 25 on all
// three, while Num counts the items of the page at hand.
TEST(ManscdpCommands, CatalogResponseWritesOnePagePerCall)
{
    QList<CatalogItem> items;
    for (int i = 0; i < 25; ++i) {
        CatalogItem item = linkItem();
        // The index is padded to two digits, so 7 gives 34020000001320000007. Distinct IDs let the
        // test notice an item that is lost, repeated or out of order.
        item.setDeviceID(QStringLiteral("340200000013200000%1").arg(i, 2, 10, QLatin1Char('0')));
        items.append(item);
    }
    CatalogResponse response(1, QStringLiteral("3402"), items, 10);
    QStringList all;
    for (int expected : {10, 10, 5}) {
        SCOPED_TRACE(expected);
        ASSERT_TRUE(response.hasNextPage());
        const Page page = readPage(encodeCommand(&response));
        EXPECT_EQ(page.sumNum, 25);
        EXPECT_EQ(page.num, expected);
        EXPECT_EQ(page.ids.size(), expected);
        all += page.ids;
    }
    EXPECT_FALSE(response.hasNextPage());
    EXPECT_TRUE(encodeCommand(&response).isEmpty());
    // The size must match before the loop below indexes into the list.
    ASSERT_EQ(all.size(), 25);
    for (int i = 0; i < 25; ++i)
        EXPECT_EQ(all[i], items[i].deviceID());

    // Resetting goes back to the first page, so a response that has been written out can be sent
    // again from the start.
    EXPECT_TRUE(response.resetPages());
    EXPECT_EQ(readPage(encodeCommand(&response)).ids, all.mid(0, 10));

    // No page size: everything in one page rather than empty pages for ever.
    CatalogResponse unpaged(1, QStringLiteral("3402"), items, 0);
    EXPECT_EQ(readPage(encodeCommand(&unpaged)).num, 25);
    EXPECT_FALSE(unpaged.hasNextPage());
    // No items: nothing to write.
    CatalogResponse empty(1, QStringLiteral("3402"), {}, 2);
    EXPECT_FALSE(empty.hasNextPage());
    EXPECT_TRUE(encodeCommand(&empty).isEmpty());
}

} // namespace
