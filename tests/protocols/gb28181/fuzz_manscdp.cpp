// Fuzz target of the MANSCDP body parser: the input is one MESSAGE body,
// parsed by the tree the GB28181 link builds ("Query" -> "Catalog" ->
// CatalogQuery, with a second root and type so that every branch is taken),
// and decoded whole by a CatalogQuery.
#include "manscdpcommands.h"
#include "manscdpparser.h"

#include <QBuffer>
#include <QByteArray>

#include <cstdint>
#include <memory>

namespace {

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

XMLGB28181CommandParser *tree()
{
    static XMLGB28181CommandParser *root = [] {
        qInstallMessageHandler(quiet);
        auto *r = new XMLGB28181CommandParser;
        auto *query = new XMLGB28181TypedCommandParser;
        query->registerParser(QStringLiteral("Catalog"), new CatalogQuery);
        query->registerParser(QStringLiteral("DeviceInfo"), new CatalogQuery);
        r->registerParser(QStringLiteral("Query"), query);
        auto *notify = new XMLGB28181TypedCommandParser;
        notify->registerParser(QStringLiteral("Keepalive"), new CatalogQuery);
        r->registerParser(QStringLiteral("Notify"), notify);
        return r;
    }();
    return root;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray body = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    {
        QBuffer buffer(&body);
        buffer.open(QIODevice::ReadOnly);
        std::unique_ptr<Command> command(tree()->parse(&buffer));
        if (command) {
            (void)command->sn();
            (void)command->deviceID().size();
            (void)encodeCommand(command.get());
        }
    }
    QBuffer buffer(&body);
    buffer.open(QIODevice::ReadOnly);
    CatalogQuery query;
    (void)query.decode(&buffer);
    return 0;
}
