// The earlier relay store: its protocol lists, the row checks and SQL of
// its manager (the program opens no database; here an in-memory one shows
// what the statements do), and the UDP forwarder between real sockets.
#include "Remover.h"
#include "RemoverInformation.h"
#include "RemoverManager.h"

#include "peer_datagrams.h"
#include "qt_log_capture.h"
#include "qt_printers.h"
#include "qt_wait.h"

#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <gtest/gtest.h>

namespace {

// Both lists are asked through the class, with no object built, so they must stay static.
// Comparing whole lists also catches an added or reordered protocol.
TEST(LegacyStore, ProtocolListsNeedNoManager)
{
    EXPECT_EQ(RemoverManager::dataTransmitProtocols(), QStringList{QStringLiteral("UDP")});
    EXPECT_EQ(RemoverManager::videoTransmitProtocols(), QStringList{QStringLiteral("UDP-RTP")});
}

// Each refused case must return false with exactly one warning. Only the address cases also emit
// errorIp, so its final count tells the two kinds of refusal apart.
TEST(LegacyStore, RefusesABadAddressOrPortBeforeAnyStatement)
{
    RemoverManager manager(nullptr);
    QSignalSpy errorIp(&manager, &RemoverManager::errorIp);
    struct Case
    {
        const char *ip;
        const char *port;
        const char *warning;
    };
    // The first three rows pair a bad address with a usable port; the other four have a good
    // address, so the port is what gets refused. A port that is no number and one out of range
    // have different warnings.
    const Case cases[] = {
        {"192.168..1", "14550", "ip格式输入有误, 忽略本次操作"},
        {"192.168.1.", "14550", "ip格式输入有误, 忽略本次操作"},
        {"", "14550", "ip格式输入有误, 忽略本次操作"},
        {"127.0.0.1", "port", "端口设置有误， 忽略本次操作"},
        {"127.0.0.1", "", "端口设置有误， 忽略本次操作"},
        {"127.0.0.1", "0", "端口取值范围不在[0, 65535]区间内， 忽略本次操作"},
        {"127.0.0.1", "65536", "端口取值范围不在[0, 65535]区间内， 忽略本次操作"},
    };
    for (const Case &c : cases) {
        // Built anew in each pass, so the count of one covers this case's call alone.
        QtLogCapture warnings(QtWarningMsg);
        EXPECT_FALSE(manager.addRemover("UDP", c.ip, c.port, {}, "00AB", 0, 0, 1)) << c.ip << " " << c.port;
        ASSERT_EQ(warnings.size(), 1) << c.ip << " " << c.port;
        EXPECT_EQ(warnings.messages().at(0), QString::fromUtf8(c.warning));
    }
    // Three is the number of bad addresses in the table: the four port cases warn but emit no
    // errorIp.
    ASSERT_EQ(errorIp.count(), 3);
    EXPECT_EQ(errorIp.at(0).at(1).toString(), QStringLiteral("ip地址格式错误"));

    // Without a database (as in the program) a well-formed row fails at
    // its first statement, with a warning.
    QtLogCapture warnings(QtWarningMsg);
    EXPECT_FALSE(manager.addRemover("UDP", "127.0.0.1", "65537", {}, "00AB", 0, 0, 1));
    ASSERT_FALSE(warnings.messages().isEmpty());
    // The last warning is checked, not the first, because others may come before it when there is
    // no connection.
    EXPECT_TRUE(warnings.messages().last().startsWith(QStringLiteral("Cannot query remover index: ")))
        << warnings.messages().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(manager.rows(0).isEmpty());
}

// Opens an in-memory SQLite database under the manager's own connection name, so that the
// manager's statements reach it without being handed a database. Tests then compare what the
// manager reports with what the table holds.
class LegacyStoreDatabase : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"),
                                                    QLatin1String(RemoverManager::ConnectionName));
        // An in-memory database lives only as long as its connection, so each test starts with an
        // empty table and ids that count from 1.
        db.setDatabaseName(QStringLiteral(":memory:"));
        ASSERT_TRUE(db.open());
        QSqlQuery(db).exec(QStringLiteral(
            "CREATE TABLE remover(id INTEGER PRIMARY KEY AUTOINCREMENT, protocol TEXT, ip TEXT, port TEXT, "
            "cid TEXT, type INTEGER, channel INTEGER, note TEXT, uid TEXT, enable INTEGER)"));
    }
    void TearDown() override
    {
        QSqlDatabase::database(QLatin1String(RemoverManager::ConnectionName)).close();
        // The handle used to close the connection was a temporary and is already gone. Removing a
        // connection while a handle to it is still held makes Qt warn that it is in use.
        QSqlDatabase::removeDatabase(QLatin1String(RemoverManager::ConnectionName));
    }
    // Reads the table with a query of its own, past the manager, so that it shows what was really
    // stored. Values come back as text, so id 1 compares as "1"; in each row index 3 is the CID, 4
    // the note and 5 the enable flag.
    static QList<QStringList> table()
    {
        QSqlQuery query(QSqlDatabase::database(QLatin1String(RemoverManager::ConnectionName)));
        query.exec(QStringLiteral("SELECT id, ip, port, cid, note, enable FROM remover ORDER BY id"));
        QList<QStringList> rows;
        while (query.next()) {
            QStringList row;
            for (int i = 0; i < 6; ++i) {
                row << query.value(i).toString();
            }
            rows << row;
        }
        return rows;
    }
};

TEST_F(LegacyStoreDatabase, StoresListsRefusesTheSameRowAndBindsEveryValue)
{
    RemoverManager manager(nullptr);
    QSignalSpy same(&manager, &RemoverManager::sameTransmitContent);
    QSignalSpy dataRows(&manager, &RemoverManager::dataRemoversInfoChanged);

    ASSERT_TRUE(manager.addRemover("UDP", "127.0.0.1", "14550", {}, "00AB", 0, 0, 1));
    // Only the note differs from the row before, so the note does not count towards what makes two
    // rows the same.
    EXPECT_FALSE(manager.addRemover("UDP", "127.0.0.1", "14550", "other note", "00AB", 0, 0, 1));
    ASSERT_EQ(same.count(), 1);
    EXPECT_EQ(same.at(0).at(2).toString(), QStringLiteral("传输已经存在，请重新输入"));

    // Text that would end the statement if it were pasted into it.
    const QString hostile = QStringLiteral("x'); DROP TABLE remover; --");
    // Type 1 puts this row in the other list, and the 131 is read back below as its video quality.
    ASSERT_TRUE(manager.addRemover("UDP-RTP", "10.0.0.2", "5000", hostile, "00CD", 1, 131, 2));

    const QList<QStringList> rows = table();
    // Two rows after three calls: the refused one left nothing in the table.
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows.at(0), (QStringList{"1", "127.0.0.1", "14550", "00AB", "00AB", "1"})); // note: the CID
    EXPECT_EQ(rows.at(1).at(4), hostile);
    // One signal for three calls: neither the refused row nor the row of type 1 announces a change
    // of the data rows.
    EXPECT_EQ(dataRows.count(), 1);
    ASSERT_EQ(manager.rows(0).size(), 1);
    ASSERT_EQ(manager.rows(1).size(), 1);
    RemoverInformation *video = manager.rows(1).at(0);
    // The id comes from the table and counts across both types, so this row has id 2 although it
    // is the first in its list.
    EXPECT_EQ(video->id(), 2u);
    EXPECT_EQ(video->videoQuality(), 131);
    EXPECT_EQ(video->videoStatus(), QStringLiteral("关闭"));

    // Switch, edit and remove go to the same rows.
    manager.setRemoverEnable(video);
    // The call takes no target value; here it leaves the row switched off. The "0" at the end of
    // the row read back below shows that the table changed too.
    EXPECT_FALSE(video->enable());
    // The row is named by its index in the list of its type, not by its id: index 0 of type 1 is
    // the row with id 2. The edit leaves the enable flag at 0.
    EXPECT_TRUE(manager.updateRemover(0, 1, "UDP-RTP", "10.0.0.3", "5002", "edited", "00CD", 2));
    EXPECT_EQ(table().at(1), (QStringList{"2", "10.0.0.3", "5002", "00CD", "edited", "0"}));
    // List 1 holds a single row, so index 5 names none and the edit is refused.
    EXPECT_FALSE(manager.updateRemover(5, 1, "UDP-RTP", "10.0.0.3", "5002", "edited", "00CD", 2));
    // Removes index 0 of type 0, the row with id 1; the table must then hold just id 2.
    manager.deleteRemoverByIndex(0, 0);
    EXPECT_TRUE(manager.rows(0).isEmpty());
    ASSERT_EQ(table().size(), 1);
    EXPECT_EQ(table().at(0).at(0), QStringLiteral("2"));
}

TEST(LegacyForwarder, SendsToTheRowAndHandsBackWhatAnEnabledRowsPeerSends)
{
    // The row's peer: it takes what the forwarder's socket sends, told by
    // its port once it is bound.
    kestrow_test::PeerDatagrams peer;
    ASSERT_TRUE(peer.bind());
    VELKLinkUser *const noUser = nullptr; // rows that look no device up
    RemoverInformation enabled(noUser);
    enabled.setIp(QStringLiteral("127.0.0.1"));
    enabled.setPort(QString::number(peer.port()));
    enabled.setEnable(true);
    enabled.setCid(QStringLiteral("00AB"));
    // Enable is not set here, so the test relies on a new row being off. Both rows name the same
    // peer, so address and port alone cannot tell which one a reply belongs to.
    RemoverInformation disabled(noUser);
    disabled.setIp(QStringLiteral("127.0.0.1"));
    disabled.setPort(QString::number(peer.port()));
    disabled.setCid(QStringLiteral("00CD"));

    Remover remover;
    // The lambda refers to the two rows on the stack. They are declared before the remover and so
    // outlive it.
    remover.setRows([&] { return QList<RemoverInformation *>{&enabled, &disabled}; }, nullptr);
    QSignalSpy port(&remover, &Remover::udpPortChanged);
    QSignalSpy read(&remover, &Remover::bytesRead);
    // Port 0 lets the system choose a free port, so the test cannot collide with one in use;
    // localPort() then tells which it was.
    remover.setUdpPort(0);
    ASSERT_EQ(port.count(), 1);
    EXPECT_TRUE(port.at(0).at(0).toBool());
    ASSERT_NE(remover.localPort(), 0);
    peer.setPeer(kestrow_test::PeerSender(QHostAddress(QHostAddress::LocalHost), {remover.localPort()}));

    remover.tramsmit(&enabled, "to the peer", QStringLiteral("data"));
    ASSERT_EVENTUALLY(!peer.isEmpty(), 20000) << peer.note();
    EXPECT_EQ(peer.payloads(), QList<QByteArray>{"to the peer"});

    peer.socket.writeDatagram("from the peer", QHostAddress::LocalHost, remover.localPort());
    // Exactly one signal is expected for the one datagram, although two rows match its sender.
    ASSERT_EVENTUALLY(read.count() == 1, 20000);
    // The bytes are credited to the CID of the enabled row.
    EXPECT_EQ(read.at(0).at(0).toByteArray(), QByteArray("00AB"));
    EXPECT_EQ(read.at(0).at(1).toByteArray(), QByteArray("from the peer"));
}

} // namespace
