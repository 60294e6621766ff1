// The relay store: the INI layout per user and the owner-only file,
// entries that cannot be read (logged, and written back as they stood),
// stored counts and ports that are none, a store cut short, a store that
// cannot be written (a folder in its place, a full disk), the file's mode
// (kept, closed to others, read-only never written), and relays that
// survive a restart of the program.
#include "RelayManagerFixture.h"
#include "RemoverConfigurationListModel.h"
#include "file_size_limit.h"
#include "no_temporary_folder.h"
#include "qt_log_capture.h"
#include "stretched_wait.h"
#include "test_outcome.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>

#include <functional>
#include <memory>

#include <sys/stat.h>

namespace {

using namespace relaytest;
using RelayStore = RelayManagerFixture;

// The file's mode bits as the system holds them (07777 when it is missing).
uint modeOf(const QString &path)
{
    struct stat st
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? uint(st.st_mode & 07777) : 07777u;
}

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

TEST_F(RelayStore, StoreLayoutVideoFirstAndCount)
{
    R *m = udp(R::TypeMavlink, D1, "127.0.0.1", 14550);
    ASSERT_EQ(create(m), M::ConfigStatusOK);
    R *v = udp(R::TypeVideo, D2, "192.168.1.10", 5600);
    v->setDescription(QStringLiteral("video to the recorder"));
    ASSERT_EQ(create(v), M::ConfigStatusOK);
    // An empty description became the device CID.
    EXPECT_EQ(m->description(), QString::fromLatin1(D1));

    const QByteArray text = storeText();
    const QByteArray expected =
        "[U-ALICE]\n"
        "RemoverConfiguration\\Remover0\\type=1\n"
        "RemoverConfiguration\\Remover0\\linkType=1\n"
        "RemoverConfiguration\\Remover0\\Meta\\deviceId=@ByteArray(T-RELAY-STORE-000002)\n"
        "RemoverConfiguration\\Remover0\\Meta\\name=<unknow>\n"
        "RemoverConfiguration\\Remover0\\Meta\\description=video to the recorder\n"
        "RemoverConfiguration\\Remover0\\Link\\host=192.168.1.10\n"
        "RemoverConfiguration\\Remover0\\Link\\port=5600\n"
        "RemoverConfiguration\\Remover1\\type=2\n"
        "RemoverConfiguration\\Remover1\\linkType=1\n"
        "RemoverConfiguration\\Remover1\\Meta\\deviceId=@ByteArray(T-RELAY-STORE-000001)\n"
        "RemoverConfiguration\\Remover1\\Meta\\name=<unknow>\n"
        "RemoverConfiguration\\Remover1\\Meta\\description=T-RELAY-STORE-000001\n"
        "RemoverConfiguration\\Remover1\\Link\\host=127.0.0.1\n"
        "RemoverConfiguration\\Remover1\\Link\\port=14550\n"
        "RemoverConfiguration\\count=2\n";
    // QSettings writes keys sorted; compare line sets.
    QList<QByteArray> got = text.trimmed().split('\n');
    QList<QByteArray> want = expected.trimmed().split('\n');
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << text.constData();

    // The file, and the folder made for it, for the owner only.
    EXPECT_TRUE(ownerOnly(storePath()));
    EXPECT_TRUE(ownerOnly(dataDir()));

    manager->removeConfiguration(m);
    manager->removeConfiguration(v);
    EXPECT_EQ(stored("U-ALICE/RemoverConfiguration/count").toInt(), 0);
    EXPECT_FALSE(stored("U-ALICE/RemoverConfiguration/Remover0/type").isValid());
}

TEST_F(RelayStore, LoadSkipsEntriesItCannotReadAndKeepsIncompleteOnes)
{
    {
        QSettings s(storePath(), QSettings::IniFormat);
        s.beginGroup(QStringLiteral("U-ALICE/RemoverConfiguration"));
        s.setValue(QStringLiteral("count"), 6);
        const auto entry = [&](int i, int type, int linkType, const QByteArray &device, const char *host,
                               int port) {
            const QString k = QStringLiteral("Remover%1/").arg(i);
            if (type >= 0) {
                s.setValue(k + QStringLiteral("type"), type);
            }
            if (linkType >= 0) {
                s.setValue(k + QStringLiteral("linkType"), linkType);
            }
            s.setValue(k + QStringLiteral("Meta/deviceId"), device);
            s.setValue(k + QStringLiteral("Meta/name"), QStringLiteral("<unknow>"));
            s.setValue(k + QStringLiteral("Link/host"), QString::fromLatin1(host));
            if (port >= 0) {
                s.setValue(k + QStringLiteral("Link/port"), port);
            }
        };
        entry(0, 2, 1, D1, "127.0.0.1", 14550);
        entry(1, 2, -1, D1, "127.0.0.1", 14551);          // no link type: skipped
        entry(2, 1, 1, D2, "127.0.0.1", -1);              // no port: kept with what could be read
        entry(3, 3, 1, D1, "127.0.0.1", 14552);           // unknown kind: skipped
        entry(4, 1, 2, D1, "127.0.0.1", 14553);           // video on the MAVLink TCP server: loaded
        entry(5, 2, 1, QByteArray(), "127.0.0.1", 14554); // no device: kept, empty
    }
    QSignalSpy mavlinkChanged(manager.get(), &M::mavlinkRemoverConfigurationsChanged);
    manager->load();
    ASSERT_EQ(manager->mavlinkRemovers().size(), 2);
    ASSERT_EQ(manager->videoRemovers().size(), 2);
    EXPECT_EQ(manager->videoRemovers().at(0)->linkType(), LinkConfiguration::TypeTCP);
    // Online relays first.
    R *first = manager->mavlinkRemovers().at(0);
    EXPECT_EQ(first->deviceID(), D1);
    EXPECT_TRUE(first->online());
    // The stored name, until the device's remark changes (intended).
    EXPECT_EQ(first->name(), QStringLiteral("<unknow>"));
    EXPECT_EQ(first->status(), R::ClosedStatus);
    EXPECT_EQ(static_cast<UdpLinkConfiguration *>(first->linkConfiguration())->remotePort(), 14550);
    EXPECT_TRUE(manager->mavlinkRemovers().at(1)->deviceID().isEmpty());
    R *video = manager->videoRemovers().at(1);
    EXPECT_EQ(video->deviceID(), D2);
    EXPECT_EQ(static_cast<UdpLinkConfiguration *>(video->linkConfiguration())->remoteHost(), QString());
    EXPECT_EQ(manager->removerMavlinkConfigurations()->rowCount(), 2);
    EXPECT_EQ(manager->removerVideoConfigurations()->rowCount(), 2);
    EXPECT_EQ(manager->mavlinkRemoverConfigurations().size(), 2);
}

// A store as users' files hold it, written as text: what QSettings would
// make of a damaged value is not what the file holds.
void writeFileText(const QString &path, const QByteArray &text)
{
    QFile f(path);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
    // QSettings keeps a file it has read while its size and time stand; two
    // bodies of one size written within a tick would read as the first.
    // The time is set once the bytes are out of QFile's buffer, or their
    // write at the close would set it again.
    ASSERT_TRUE(f.flush());
    static int written = 0;
    ASSERT_TRUE(
        f.setFileTime(QDateTime::currentDateTime().addSecs(++written), QFileDevice::FileModificationTime));
}

void writeStoreText(const QString &path, const QByteArray &scopeBody)
{
    writeFileText(path, "[U-ALICE]\n" + scopeBody);
}

// The entries of a scope as key/value texts ("Meta/deviceId=..."), entry
// by entry, with their numbers left out.
QList<QStringList> storedEntries(const QString &path, int from, int to)
{
    QSettings s(path, QSettings::IniFormat);
    s.beginGroup(QStringLiteral("U-ALICE/RemoverConfiguration"));
    QList<QStringList> out;
    for (int i = from; i < to; ++i) {
        s.beginGroup(QStringLiteral("Remover%1").arg(i));
        QStringList entry;
        for (const QString &key : s.allKeys()) {
            entry.append(key + QLatin1Char('=') + s.value(key).toString());
        }
        entry.sort();
        out.append(entry);
        s.endGroup();
    }
    return out;
}

// A form left open (as a store cut short leaves it): QSettings reads the
// text it is, and would write it back as another ("@@ByteArray(...").
const QByteArray DamagedHost = "@ByteArray(\\0\\0\\0\\x7f\\0\\0\\0\\nQHostAddre";

TEST_F(RelayStore, EntriesTheLoadCannotReadAreLoggedAndWrittenBackAsTheyStood)
{
    // Entries that are no relay, each with the reason the log gives. Each
    // also carries a device and a link as a relay entry does.
    const struct
    {
        QByteArray keys;
        const char *why;
    } unread[] = {
        {"type=abc\nlinkType=1", "its type \"abc\" is no number"},
        {"type=4294967298\nlinkType=1", "its type \"4294967298\" is no number"},
        {"linkType=1", "it has no type"},
        {"type=2", "it has no link type"},
        {"type=-1\nlinkType=1", "its type -1 is no kind of relay"},
        {"type=3\nlinkType=1", "its type 3 is no kind of relay"},
        {"type=2\nlinkType=9", "its link type 9 is none"},
        {"type=2\nlinkType=0", "its link type 0 is none"},
        {"type=2\nlinkType=", "its link type \"\" is no number"},
        {"type=1\nlinkType=3", "no link of type 3 is known"},
    };
    QByteArray body;
    int i = 0;
    const auto entry = [&](const QByteArray &keys, const QByteArray &link) {
        const QByteArray prefix = "RemoverConfiguration\\Remover" + QByteArray::number(i++) + "\\";
        for (const QByteArray &line :
             (keys + "\nMeta\\deviceId=@ByteArray(" + D1 + ")\nMeta\\name=<unknow>\n" + link).split('\n')) {
            if (!line.isEmpty()) {
                body += prefix + line + "\n";
            }
        }
    };
    entry("type=2\nlinkType=1", "Link\\host=127.0.0.1\nLink\\port=14550");
    for (const auto &u : unread) {
        entry(u.keys, "Link\\host=" + DamagedHost + "\nLink\\port=14551");
    }
    // A video relay on link type 2, and a relay with a damaged value: both
    // listed, their entries written back as they stood.
    entry("type=1\nlinkType=2", "Link\\host=127.0.0.1\nLink\\port=5760");
    entry("type=1\nlinkType=6", "Link\\endpoint=" + DamagedHost);
    const int count = i;
    i = count + 2; // one beyond the count, with a gap
    entry("type=2\nlinkType=1", "Link\\host=127.0.0.1\nLink\\port=14552");
    body += "RemoverConfiguration\\Remover01\\type=2\n"
            "RemoverConfiguration\\count=" +
            QByteArray::number(count) + "\n";
    writeStoreText(storePath(), body);
    const QList<QStringList> before = storedEntries(storePath(), 1, count);

    QtLogCapture warnings(QtWarningMsg);
    manager->load();
    const QString log = warnings.messages().join(QLatin1Char('\n'));
    for (int u = 0; u < int(std::size(unread)); ++u) {
        EXPECT_TRUE(
            log.contains(QStringLiteral("Remover%1 of U-ALICE is not loaded and is kept as it stands: %2")
                             .arg(u + 1)
                             .arg(QString::fromUtf8(unread[u].why))))
            << unread[u].why << "\n"
            << log.toStdString();
    }
    EXPECT_TRUE(log.contains(QStringLiteral("Remover%1 of U-ALICE lies beyond the count").arg(count + 2)))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("damaged values at Link/endpoint"))) << log.toStdString();
    ASSERT_EQ(manager->mavlinkRemovers().size(), 1);
    ASSERT_EQ(manager->videoRemovers().size(), 2);

    // Any change writes the store: the entries stand as they stood, and the
    // one beyond the count now within it.
    ASSERT_EQ(create(udp(R::TypeMavlink, D2, "127.0.0.1", 14560)), M::ConfigStatusOK);
    const int saved = count + 1;
    EXPECT_EQ(stored("U-ALICE/RemoverConfiguration/count").toInt(), saved + 1);
    QList<QStringList> after = storedEntries(storePath(), 0, saved);
    for (const QStringList &e : before) {
        EXPECT_TRUE(after.contains(e)) << e.join(QLatin1Char(' ')).toStdString() << "\nis gone from\n"
                                       << storeText().constData();
    }
    // The damaged texts as the file held them: nine entries that are no
    // relay, and the relay with a damaged endpoint.
    EXPECT_EQ(storeText().count("=" + DamagedHost), int(std::size(unread)) + 1) << storeText().constData();
    EXPECT_EQ(
        storedEntries(storePath(), saved, saved + 1).first(),
        (QStringList{"Link/host=127.0.0.1", "Link/port=14552", "Meta/deviceId=" + QString::fromLatin1(D1),
                     "Meta/name=<unknow>", "linkType=1", "type=2"}))
        << "the entry beyond the count comes last, within it";
    EXPECT_EQ(stored("U-ALICE/RemoverConfiguration/Remover01/type").toInt(), 2);

    // And so on at every later change: the next run finds the same, and
    // lists the relay that was beyond the count.
    manager->removeConfiguration(manager->mavlinkRemovers().at(0));
    auto second = nextRun(new MemorySecretStore);
    second->load();
    EXPECT_EQ(second->mavlinkRemovers().size(), 2);
    EXPECT_EQ(second->videoRemovers().size(), 2);
    after = storedEntries(storePath(), 0, count);
    for (const QStringList &e : before) {
        EXPECT_TRUE(after.contains(e)) << e.join(QLatin1Char(' ')).toStdString();
    }
    // Edited, a relay is written from what the user accepted.
    R *damaged = nullptr;
    for (R *r : second->videoRemovers()) {
        damaged = r->linkType() == LinkConfiguration::TypeRTMP ? r : damaged;
    }
    ASSERT_TRUE(damaged);
    R *editing = second->startConfigurationEditing(damaged);
    static_cast<FakeLinkConfiguration *>(editing->linkConfiguration())->endpoint = QStringLiteral("mended");
    ASSERT_EQ(second->endConfigurationEditing(damaged, editing), M::ConfigStatusOK);
    EXPECT_EQ(storeText().count("=" + DamagedHost), int(std::size(unread)));
    EXPECT_TRUE(storeText().contains("endpoint=mended"));
    second->clear();
}

// What QSettings is never given: a value in a form the store never writes
// (here a string list of two billion entries, which Qt's reading of it
// would end the program on at every sign-in), and a key written twice (the
// last line in the file counts). The store as it was is kept beside it
// once, the log says why, naming keys, never values; the relay with the
// damaged description is listed without it; the entry whose type was
// written twice is read by its last line, listed or kept as it stands
// accordingly, and so the next runs and every edit agree with this one:
// no relay vanishes. An entry in a section of its own is read like any.
TEST_F(RelayStore, AValueTheStoreNeverWritesOrAKeyWrittenTwiceIsKeptAsideAndNoRelayVanishes)
{
    const auto entry = [](int i, int type, const char *device, int port) {
        const QByteArray prefix = "RemoverConfiguration\\Remover" + QByteArray::number(i) + "\\";
        return prefix + "type=" + QByteArray::number(type) + "\n" + prefix + "linkType=1\n" + prefix +
               "Meta\\deviceId=@ByteArray(" + device + ")\n" + prefix + "Meta\\description=relay " +
               QByteArray::number(i) + "\n" + prefix + "Link\\host=127.0.0.1\n" + prefix +
               "Link\\port=" + QByteArray::number(port) + "\n";
    };
    const QByteArray huge = "@Variant(\\0\\0\\0\\vx2\\0\\0\\0\\x7f)";
    const QByteArray store =
        "[U-ALICE]\n" + entry(0, 2, D1, 14550) + "RemoverConfiguration\\Remover0\\Meta\\description=" + huge +
        "\n" + entry(1, 1, D1, 5600) + entry(2, 1, D2, 5601) + "RemoverConfiguration\\count=4\n" +
        // Entry 1's type again, last: no kind of relay.
        "[U-ALICE\\RemoverConfiguration\\Remover1]\ntype=3\n" +
        // Entry 2's type again, first written 1, now 2: a MAVLink relay.
        "[U-ALICE\\RemoverConfiguration\\Remover2]\ntype=2\n" +
        // An entry in a section of its own only.
        "[U-ALICE\\RemoverConfiguration\\Remover3]\ntype=2\nlinkType=1\nMeta\\deviceId=@ByteArray(" + D2 +
        ")\nMeta\\description=relay 3\nLink\\host=127.0.0.1\nLink\\port=14553\n";
    writeStoreText(storePath(), store.mid(qstrlen("[U-ALICE]\n")));
    const QDir folder(dataDir());
    const auto copies = [&folder] {
        return folder.entryList({QStringLiteral("RemoverManager.ini.*")}, QDir::Files | QDir::Hidden);
    };

    QtLogCapture warnings(QtWarningMsg);
    manager->load();
    ASSERT_EQ(copies(), QStringList{QStringLiteral("RemoverManager.ini.unreadable")});
    {
        QFile copy(folder.filePath(copies().first()));
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
        EXPECT_EQ(copy.readAll(), store);
    }
    const QString log = warnings.messages().join(QLatin1Char('\n'));
    EXPECT_TRUE(log.contains(QLatin1String("values in a form the program never writes at "
                                           "U-ALICE/RemoverConfiguration/Remover0/Meta/description")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QLatin1String("keys written more than once at "
                                           "U-ALICE/RemoverConfiguration/Remover0/Meta/description, "
                                           "U-ALICE/RemoverConfiguration/Remover1/type, "
                                           "U-ALICE/RemoverConfiguration/Remover2/type")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QLatin1String("Remover1 of U-ALICE is not loaded and is kept as it stands: its "
                                           "type 3 is no kind of relay")))
        << log.toStdString();
    EXPECT_FALSE(log.contains(QLatin1String("x7f"))) << log.toStdString();
    ASSERT_EQ(manager->videoRemovers().size(), 0);
    ASSERT_EQ(manager->mavlinkRemovers().size(), 3);
    QStringList descriptions;
    for (R *relay : manager->mavlinkRemovers()) {
        descriptions.append(relay->description());
    }
    descriptions.sort();
    EXPECT_EQ(descriptions, (QStringList{QString(), QStringLiteral("relay 2"), QStringLiteral("relay 3")}));

    // Each listed relay edited in turn: the edit lands, and every next run
    // lists what this one lists, entry 1 kept as it stands throughout.
    for (int turn = 0; turn < 3; ++turn) {
        SCOPED_TRACE(turn);
        R *relay = manager->mavlinkRemovers().at(turn);
        R *editing = manager->startConfigurationEditing(relay);
        static_cast<UdpLinkConfiguration *>(editing->linkConfiguration())
            ->setRemotePort(quint16(15000 + turn));
        ASSERT_EQ(manager->endConfigurationEditing(relay, editing), M::ConfigStatusOK);
        auto next = nextRun(new MemorySecretStore);
        next->load();
        EXPECT_EQ(next->videoRemovers().size(), 0) << storeText().constData();
        ASSERT_EQ(next->mavlinkRemovers().size(), 3) << storeText().constData();
        QList<int> ports;
        for (R *r : next->mavlinkRemovers()) {
            ports.append(static_cast<UdpLinkConfiguration *>(r->linkConfiguration())->remotePort());
        }
        EXPECT_TRUE(ports.contains(15000 + turn)) << storeText().constData();
        next->clear();
    }
    EXPECT_EQ(stored("U-ALICE/RemoverConfiguration/count").toInt(), 4);
    EXPECT_EQ(storeText().count("type=3\n"), 1) << storeText().constData();
    EXPECT_FALSE(storeText().contains("@Variant")) << storeText().constData();
    EXPECT_EQ(copies().size(), 1) << "one copy of one damage";
}

// A count bounds the entries read (up to those present); one that is no
// count, or none (a store cut short loses it first), bounds nothing. A save
// counts every entry it writes, those it did not read among them.
TEST_F(RelayStore, TheCountBoundsNothingTheEntriesPresentDo)
{
    const struct
    {
        const char *count; // null: no count
        int loaded;
    } rows[] = {
        {"2000000000", 2}, {"2147483647", 2}, {"4294967297", 2}, {"abc", 2}, {"-5", 2},
        {"", 2},           {nullptr, 2},      {"1", 1},          {"0", 0},
    };
    for (const auto &row : rows) {
        manager->clear();
        const QByteArray count =
            row.count ? "RemoverConfiguration\\count=" + QByteArray(row.count) + "\n" : QByteArray();
        writeStoreText(storePath(), count +
                                        "RemoverConfiguration\\Remover0\\type=2\n"
                                        "RemoverConfiguration\\Remover0\\linkType=1\n"
                                        "RemoverConfiguration\\Remover0\\Meta\\deviceId=@ByteArray(" +
                                        D1 +
                                        ")\n"
                                        "RemoverConfiguration\\Remover0\\Link\\host=127.0.0.1\n"
                                        "RemoverConfiguration\\Remover0\\Link\\port=14550\n"
                                        "RemoverConfiguration\\Remover1\\type=2\n"
                                        "RemoverConfiguration\\Remover1\\linkType=1\n"
                                        "RemoverConfiguration\\Remover1\\Meta\\deviceId=@ByteArray(" +
                                        D2 +
                                        ")\n"
                                        "RemoverConfiguration\\Remover1\\Link\\host=127.0.0.1\n"
                                        "RemoverConfiguration\\Remover1\\Link\\port=14551\n");
        const char *what = row.count ? row.count : "no count";
        manager->load();
        EXPECT_EQ(manager->mavlinkRemovers().size(), row.loaded) << what;
        ASSERT_TRUE(manager->save()) << what;
        EXPECT_EQ(stored("U-ALICE/RemoverConfiguration/count").toInt(), 2)
            << what << ": both entries are counted";
        EXPECT_TRUE(stored("U-ALICE/RemoverConfiguration/Remover1/Meta/deviceId").isValid()) << what;
        auto next = nextRun(new MemorySecretStore);
        next->load();
        EXPECT_EQ(next->mavlinkRemovers().size(), 2) << what << ": the next run lists both";
        next->clear();
    }
    manager->clear();
}

// The store as the program writes it, cut short anywhere in its group (the
// count is the group's last key, the first a cut loses): the next run lists
// at least every relay whose entry the cut left whole, and after its next
// change the store counts every entry again.
TEST_F(RelayStore, AStoreCutShortListsTheRelaysItHolds)
{
    ASSERT_EQ(create(udp(R::TypeMavlink, D1, "127.0.0.1", 14550)), M::ConfigStatusOK);
    ASSERT_EQ(create(udp(R::TypeMavlink, D2, "127.0.0.1", 14551)), M::ConfigStatusOK);
    ASSERT_EQ(create(udp(R::TypeVideo, D1, "127.0.0.1", 5600)), M::ConfigStatusOK);
    manager->clear();
    const QByteArray whole = storeText();
    const int countAt = whole.indexOf("RemoverConfiguration\\count=3\n");
    ASSERT_EQ(countAt + int(qstrlen("RemoverConfiguration\\count=3\n")), whole.size())
        << "the count is the last line:\n"
        << whole.constData();
    // An entry is whole once its last line (its type; QSettings writes the
    // keys in order) has its line end.
    const auto wholeEntries = [](const QByteArray &text) {
        int n = 0;
        for (int i = 0; i < 3; ++i) {
            const int at = text.indexOf("RemoverConfiguration\\Remover" + QByteArray::number(i) + "\\type=");
            n += at >= 0 && text.indexOf('\n', at) >= 0;
        }
        return n;
    };
    for (int length = whole.indexOf("RemoverConfiguration"); length < whole.size(); ++length) {
        const QByteArray cut = whole.left(length);
        writeFileText(storePath(), cut);
        auto run = nextRun(new MemorySecretStore);
        run->load();
        EXPECT_GE(run->mavlinkRemovers().size() + run->videoRemovers().size(), wholeEntries(cut))
            << "cut at " << length << ":\n"
            << cut.constData();
        run->clear();
    }

    // Without the count line: all three, and one more after a change, which
    // writes the count of all four.
    writeFileText(storePath(), whole.left(countAt));
    auto run = nextRun(new MemorySecretStore);
    run->load();
    ASSERT_EQ(run->mavlinkRemovers().size(), 2);
    ASSERT_EQ(run->videoRemovers().size(), 1);
    R *added = udp(R::TypeMavlink, D2, "127.0.0.1", 14552, run.get());
    ASSERT_EQ(run->endCreateConfiguration(added), M::ConfigStatusOK);
    EXPECT_EQ(stored("U-ALICE/RemoverConfiguration/count").toInt(), 4);
    run->clear();
    auto after = nextRun(new MemorySecretStore);
    after->load();
    EXPECT_EQ(after->mavlinkRemovers().size(), 3);
    EXPECT_EQ(after->videoRemovers().size(), 1);
    after->clear();
}

TEST_F(RelayStore, AStoredPortThatIsNoPortIsRefusedWhenTheRelayStarts)
{
    const struct
    {
        const char *port; // null: no port key
        const char *shown;
    } rows[] = {
        {"99999", "99999"}, {"65536", "65536"}, {"0", "0"}, {"-1", "-1"}, {"abc", "abc"}, {nullptr, "port"},
    };
    for (const auto &row : rows) {
        manager->clear();
        QByteArray body = "RemoverConfiguration\\count=1\n"
                          "RemoverConfiguration\\Remover0\\type=2\n"
                          "RemoverConfiguration\\Remover0\\linkType=1\n"
                          "RemoverConfiguration\\Remover0\\Meta\\deviceId=@ByteArray(" +
                          D1 +
                          ")\n"
                          "RemoverConfiguration\\Remover0\\Link\\host=127.0.0.1\n";
        if (row.port) {
            body += "RemoverConfiguration\\Remover0\\Link\\port=" + QByteArray(row.port) + "\n";
        }
        writeStoreText(storePath(), body);
        manager->load();
        ASSERT_EQ(manager->mavlinkRemovers().size(), 1) << row.shown;
        R *relay = manager->mavlinkRemovers().at(0);
        auto *link = static_cast<UdpLinkConfiguration *>(relay->linkConfiguration());
        EXPECT_EQ(link->remotePort(), 0) << row.shown << ": no other port made of it";
        QSignalSpy errors(relay, &R::errorOccurred);
        relay->setStatus(R::OpeningStatus);
        EXPECT_EQ(relay->status(), R::ClosedStatus) << row.shown;
        EXPECT_EQ(relay->remoteLink(), nullptr) << row.shown;
        ASSERT_EQ(errors.count(), 1) << row.shown;
        EXPECT_TRUE(errors.at(0).at(0).toString().contains(QString::fromLatin1(row.shown)))
            << errors.at(0).at(0).toString().toStdString();
        // Written back as it stood.
        ASSERT_TRUE(manager->save());
        EXPECT_EQ(stored("U-ALICE/RemoverConfiguration/Remover0/Link/port").toString(),
                  row.port ? QString::fromLatin1(row.port) : QString())
            << row.shown;
    }
    // A port the user gives in the editor mends it (the entry without a
    // port gave no host either: a link reads none of its keys then).
    R *relay = manager->mavlinkRemovers().at(0);
    R *editing = manager->startConfigurationEditing(relay);
    static_cast<UdpLinkConfiguration *>(editing->linkConfiguration())
        ->setRemoteHost(QStringLiteral("127.0.0.1"));
    static_cast<UdpLinkConfiguration *>(editing->linkConfiguration())->setRemotePort(14550);
    ASSERT_EQ(manager->endConfigurationEditing(relay, editing), M::ConfigStatusOK);
    EXPECT_TRUE(relay->linkConfiguration()->storeError().isEmpty());
    EXPECT_EQ(stored("U-ALICE/RemoverConfiguration/Remover0/Link/port").toInt(), 14550);
    manager->clear();
}

// The store's place taken by a folder: nothing can be written there.
TEST_F(RelayStore, AStoreThatCannotBeWrittenRefusesTheChangeAndSaysSo)
{
    R *kept = udp(R::TypeMavlink, D1, "127.0.0.1", 14550);
    ASSERT_EQ(create(kept), M::ConfigStatusOK);
    const QByteArray before = storeText();
    ASSERT_TRUE(QFile::remove(storePath()));
    ASSERT_TRUE(QDir().mkdir(storePath()));
    QSignalSpy failed(manager.get(), &M::storeFailed);
    // A start meanwhile reads nothing, and leaves the folder's mode as it is.
    const QFileDevice::Permissions mode = QFile::permissions(storePath());
    nextRun(new MemorySecretStore)->load();
    EXPECT_EQ(QFile::permissions(storePath()), mode);

    R *fresh = udp(R::TypeMavlink, D1, "127.0.0.1", 14551);
    EXPECT_EQ(manager->endCreateConfiguration(fresh), M::ConfigStatusStoreFailed);
    EXPECT_EQ(manager->mavlinkRemovers(), QList<R *>{kept});
    EXPECT_EQ(manager->removerMavlinkConfigurations()->rowCount(), 1);
    EXPECT_TRUE(fresh->description().isEmpty()) << "the relay is as the editor handed it";
    EXPECT_EQ(manager->configurationOperationStatusToString(M::ConfigStatusStoreFailed),
              QStringLiteral("转发项未能保存：转发配置文件无法写入"));

    R *editing = manager->startConfigurationEditing(kept);
    static_cast<UdpLinkConfiguration *>(editing->linkConfiguration())->setRemotePort(14552);
    EXPECT_EQ(manager->endConfigurationEditing(kept, editing), M::ConfigStatusStoreFailed);
    EXPECT_EQ(static_cast<UdpLinkConfiguration *>(kept->linkConfiguration())->remotePort(), 14550);

    manager->removeConfiguration(kept);
    EXPECT_EQ(manager->mavlinkRemovers(), QList<R *>{kept}) << "a removal that cannot be stored is none";
    ASSERT_EQ(failed.count(), 1);
    EXPECT_EQ(failed.at(0).at(0).toString(), QStringLiteral("转发项未能删除：转发配置文件无法写入"));

    // Writable again: the same changes go through.
    ASSERT_TRUE(QDir().rmdir(storePath()));
    EXPECT_EQ(manager->endConfigurationEditing(kept, editing), M::ConfigStatusOK);
    EXPECT_EQ(create(fresh), M::ConfigStatusOK);
    EXPECT_EQ(stored("U-ALICE/RemoverConfiguration/count").toInt(), 2);
    EXPECT_NE(storeText(), before);
}

// A disk that takes no more bytes, from the first byte or from the size
// the store has: a change is refused and said, and the folder holds what it
// held, the store as it was and no scratch file beside it.
TEST_F(RelayStore, AFullDiskLeavesTheStoreAsItWas)
{
    ASSERT_EQ(create(udp(R::TypeMavlink, D1, "127.0.0.1", 14550)), M::ConfigStatusOK);
    const QByteArray before = storeText();
    const QStringList folder = entries(dataDir());
    for (const rlim_t room : {rlim_t(0), rlim_t(before.size())}) {
        SCOPED_TRACE(room);
        R *fresh = udp(R::TypeVideo, D2, "10.0.0.7", 5600);
        M::ConfigurationOperationStatus status = M::ConfigStatusOK;
        {
            FileSizeLimit full(room);
            ASSERT_TRUE(full.ok());
            status = create(fresh);
        }
        EXPECT_EQ(status, M::ConfigStatusStoreFailed);
        EXPECT_TRUE(manager->videoRemovers().isEmpty());
        EXPECT_EQ(storeText(), before);
        EXPECT_EQ(entries(dataDir()), folder);
    }
    ASSERT_EQ(create(udp(R::TypeVideo, D2, "10.0.0.7", 5600)), M::ConfigStatusOK);
    EXPECT_EQ(manager->videoRemovers().size(), 1);
}

// A store that holds what Qt must not parse is given to Qt as a copy
// without it. Where the temporary folder takes no file, the copy goes
// beside the store and its relays load (they were none, and a relay added
// then replaced them in the file). Where no copy can be written at all, no
// relay is loaded and the store is not written over from nothing, also once
// there is room again; the log says so.
TEST_F(RelayStore, AStoreQtCannotBeGivenAsItStandsIsNeverWrittenOverFromNothing)
{
    const QByteArray store = "RemoverConfiguration\\Remover0\\type=2\n"
                             "RemoverConfiguration\\Remover0\\linkType=1\n"
                             "RemoverConfiguration\\Remover0\\Meta\\deviceId=@ByteArray(" +
                             QByteArray(D1) +
                             ")\n"
                             "RemoverConfiguration\\Remover0\\Meta\\description=first\n"
                             "RemoverConfiguration\\Remover0\\Meta\\description=stored twice\n"
                             "RemoverConfiguration\\Remover0\\Link\\host=127.0.0.1\n"
                             "RemoverConfiguration\\Remover0\\Link\\port=14550\n"
                             "RemoverConfiguration\\count=1\n";
    const NoTemporaryFolder noTemporaryFolder(dir.path());
    ASSERT_TRUE(noTemporaryFolder.ok());
    for (const bool room : {true, false}) {
        SCOPED_TRACE(room ? "room beside the store" : "room nowhere");
        manager->clear();
        writeStoreText(storePath(), store);
        const QByteArray before = storeText();
        QtLogCapture warnings(QtWarningMsg);
        {
            std::unique_ptr<FileSizeLimit> full;
            if (!room) {
                full = std::make_unique<FileSizeLimit>(rlim_t(16));
                ASSERT_TRUE(full->ok());
            }
            manager->load();
        }
        const M::ConfigurationOperationStatus status = create(udp(R::TypeVideo, D2, "10.0.0.7", 5600));
        if (room) {
            EXPECT_EQ(manager->mavlinkRemovers().size(), 1);
            EXPECT_EQ(status, M::ConfigStatusOK);
            EXPECT_TRUE(storeText().contains("description=stored twice\n")) << storeText().constData();
            EXPECT_TRUE(storeText().contains("count=2\n")) << storeText().constData();
            continue;
        }
        EXPECT_TRUE(manager->mavlinkRemovers().isEmpty());
        EXPECT_EQ(status, M::ConfigStatusStoreFailed);
        EXPECT_EQ(storeText(), before);
        const QStringList notRead = warnings.messages().filter(QStringLiteral("could not be read"));
        ASSERT_EQ(notRead.size(), 2) << warnings.messages().join('\n').toStdString();
        EXPECT_TRUE(notRead.first().contains(storePath())) << notRead.first().toStdString();
    }
}

// What stands in the store's place and is no file, once links are followed
// (a FIFO nobody writes into, which a reader would wait on for good, holding
// the window; a device; a folder): the load says what it is at once and
// loads no relay, and no change puts a file in its place.
TEST_F(RelayStore, WhatStandsInTheStoresPlaceAndIsNoFileLoadsNothingAndIsNeverWrittenOver)
{
    const struct
    {
        const char *what;
        std::function<bool(const QString &)> make;
        const char *kind;
    } rows[] = {
        {"a FIFO", [](const QString &p) { return ::mkfifo(QFile::encodeName(p).constData(), 0600) == 0; },
         "a FIFO (named pipe)"},
        {"a link to a device", [](const QString &p) { return QFile::link(QStringLiteral("/dev/null"), p); },
         "a character device"},
        {"a folder", [](const QString &p) { return QDir().mkpath(p); }, "a folder"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        manager->clear();
        QDir(dataDir()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(dataDir()));
        ASSERT_TRUE(row.make(storePath()));
        QtLogCapture warnings(QtWarningMsg);
        manager->load();
        EXPECT_TRUE(manager->mavlinkRemovers().isEmpty());
        EXPECT_TRUE(manager->videoRemovers().isEmpty());
        const QString said =
            QStringLiteral("The relay store %1 could not be read: it is %2, not a file. No relay of "
                           "U-ALICE is loaded, and the store is not written: it stays as it is")
                .arg(storePath(), QLatin1String(row.kind));
        EXPECT_EQ(warnings.messages().filter(QStringLiteral("could not be read")), QStringList{said})
            << warnings.messages().join('\n').toStdString();
        EXPECT_EQ(create(udp(R::TypeMavlink, D1, "127.0.0.1", 14550)), M::ConfigStatusStoreFailed);
        // Nor by a run that has not read it.
        EXPECT_EQ(nextRun(new MemorySecretStore)
                      ->endCreateConfiguration(udp(R::TypeMavlink, D1, "127.0.0.1", 14551)),
                  M::ConfigStatusStoreFailed);
        struct stat st;
        ASSERT_EQ(::lstat(QFile::encodeName(storePath()).constData(), &st), 0);
        EXPECT_FALSE(S_ISREG(st.st_mode)) << "a file was put in its place";
        EXPECT_EQ(
            QDir(dataDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            QStringList{QStringLiteral("RemoverManager.ini")})
            << "nothing beside it either";
    }
}

// The store keeps the mode it has, through a start (which reads it) and a
// write (which replaces it), except that what group and others may do is
// taken away, and the log says so: the file may hold link passwords.
TEST_F(RelayStore, TheStoreKeepsItsOwnersModeAndIsClosedToOthers)
{
    struct Case
    {
        uint mode;
        uint kept;
        bool said;
    };
    const Case cases[] = {{0600, 0600, false}, {0700, 0700, false}, {0640, 0600, true}, {0606, 0600, true}};
    quint16 port = 14550;
    for (const Case &c : cases) {
        SCOPED_TRACE(QString::number(c.mode, 8).toStdString());
        ASSERT_EQ(create(udp(R::TypeMavlink, D1, "127.0.0.1", port++)), M::ConfigStatusOK);
        for (const bool start : {true, false}) {
            ASSERT_EQ(::chmod(QFile::encodeName(storePath()).constData(), c.mode), 0);
            QtLogCapture warnings(QtWarningMsg);
            if (start) {
                nextRun(new MemorySecretStore)->load();
            } else {
                ASSERT_EQ(create(udp(R::TypeMavlink, D1, "127.0.0.1", port++)), M::ConfigStatusOK);
            }
            EXPECT_EQ(modeOf(storePath()), c.kept) << (start ? "start" : "write");
            const QString said =
                QStringLiteral("The relay store %1 was open to other users (mode 0%2); as it may "
                               "hold link passwords, it is now its owner's only (mode 0%3)")
                    .arg(storePath(), QString::number(c.mode, 8), QString::number(c.kept, 8));
            EXPECT_EQ(warnings.messages().contains(said), c.said)
                << (start ? "start: " : "write: ")
                << warnings.messages().join(QLatin1Char('\n')).toStdString();
        }
    }
}

// A store its owner made read-only (in a folder that can be written) is
// read at a start and stays read-only; no change is written into it: each
// is refused and the user told why, until the owner may write it again.
TEST_F(RelayStore, AReadOnlyStoreIsNeverWrittenAndSaysSo)
{
    R *kept = udp(R::TypeMavlink, D1, "127.0.0.1", 14550);
    ASSERT_EQ(create(kept), M::ConfigStatusOK);
    const QByteArray before = storeText();
    ASSERT_EQ(::chmod(QFile::encodeName(storePath()).constData(), 0400), 0);

    std::unique_ptr<M> run = nextRun(new MemorySecretStore);
    run->load();
    EXPECT_EQ(modeOf(storePath()), 0400u) << "a start leaves the mode as it is";
    ASSERT_EQ(run->mavlinkRemovers().size(), 1);
    R *relay = run->mavlinkRemovers().first();
    QSignalSpy failed(run.get(), &M::storeFailed);
    QtLogCapture warnings(QtWarningMsg);

    R *fresh = udp(R::TypeVideo, D2, "10.0.0.7", 5600, run.get());
    EXPECT_EQ(run->endCreateConfiguration(fresh), M::ConfigStatusStoreReadOnly);
    EXPECT_EQ(run->configurationOperationStatusToString(M::ConfigStatusStoreReadOnly),
              QStringLiteral("转发项未能保存：转发配置文件是只读的"));
    R *editing = run->startConfigurationEditing(relay);
    static_cast<UdpLinkConfiguration *>(editing->linkConfiguration())->setRemotePort(14551);
    EXPECT_EQ(run->endConfigurationEditing(relay, editing), M::ConfigStatusStoreReadOnly);
    EXPECT_EQ(static_cast<UdpLinkConfiguration *>(relay->linkConfiguration())->remotePort(), 14550);
    run->removeConfiguration(relay);
    EXPECT_EQ(run->mavlinkRemovers(), QList<R *>{relay});
    ASSERT_EQ(failed.count(), 1);
    EXPECT_EQ(failed.at(0).at(0).toString(), QStringLiteral("转发项未能删除：转发配置文件是只读的"));
    EXPECT_EQ(storeText(), before);
    EXPECT_EQ(modeOf(storePath()), 0400u);
    EXPECT_TRUE(warnings.messages().contains(
        QStringLiteral("The relay store %1 is read-only (mode 0400): it is not written, and stays as it is")
            .arg(storePath())))
        << warnings.messages().join(QLatin1Char('\n')).toStdString();

    // Its owner may write it again: the same changes go through.
    ASSERT_EQ(::chmod(QFile::encodeName(storePath()).constData(), 0600), 0);
    EXPECT_EQ(run->endConfigurationEditing(relay, editing), M::ConfigStatusOK);
    EXPECT_EQ(run->endCreateConfiguration(fresh), M::ConfigStatusOK);
    EXPECT_EQ(stored("U-ALICE/RemoverConfiguration/count").toInt(), 2);
    EXPECT_EQ(modeOf(storePath()), 0600u);
    run->clear();
}

// Relays survive a restart of the program: this test writes the store, and
// the program runs again (as its own process) to read it back.
TEST_F(RelayStore, RelaysSurviveARestartOfTheProgram)
{
    R *m = udp(R::TypeMavlink, D1, "127.0.0.1", 14550);
    m->setDescription(QStringLiteral("ground station"));
    ASSERT_EQ(create(m), M::ConfigStatusOK);
    ASSERT_EQ(create(udp(R::TypeVideo, D2, "10.0.0.5", 5600)), M::ConfigStatusOK);
    manager->setSettingsScopeID(QStringLiteral("U-BOB"));
    manager->clear();
    manager->load();
    ASSERT_EQ(create(udp(R::TypeMavlink, D2, "10.0.0.6", 14550)), M::ConfigStatusOK);

    QProcess again;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KESTROW_RELAY_STORE"), dataDir());
    again.setProcessEnvironment(env);
    again.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=RelayStoreRestart.SecondRun")});
    ASSERT_TRUE(kestrow_test::waitForFinished(again, 60000));
    const QByteArray out = again.readAllStandardOutput();
    EXPECT_EQ(again.exitCode(), 0) << out.constData();
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.constData();
}

TEST(RelayStoreRestart, SecondRun)
{
    const QString dataDir = qEnvironmentVariable("KESTROW_RELAY_STORE");
    if (dataDir.isEmpty()) {
        SKIP_RUNS_ELSEWHERE("the second run of RelaysSurviveARestartOfTheProgram");
    }
    relaytest::addDevice(D1, true, QStringLiteral("One"));
    M manager(dataDir, nullptr, new MemorySecretStore);
    manager.setSettingsScopeID(QStringLiteral("U-ALICE"));
    manager.load();
    ASSERT_EQ(manager.mavlinkRemovers().size(), 1);
    ASSERT_EQ(manager.videoRemovers().size(), 1);
    R *m = manager.mavlinkRemovers().at(0);
    EXPECT_EQ(m->deviceID(), D1);
    EXPECT_EQ(m->description(), QStringLiteral("ground station"));
    EXPECT_TRUE(m->online());
    EXPECT_EQ(m->status(), R::ClosedStatus);
    auto *link = static_cast<UdpLinkConfiguration *>(m->linkConfiguration());
    EXPECT_EQ(link->remoteHost(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(link->remotePort(), 14550);
    EXPECT_EQ(
        static_cast<UdpLinkConfiguration *>(manager.videoRemovers().at(0)->linkConfiguration())->remoteHost(),
        QStringLiteral("10.0.0.5"));

    manager.setSettingsScopeID(QStringLiteral("U-BOB"));
    manager.clear();
    manager.load();
    ASSERT_EQ(manager.mavlinkRemovers().size(), 1);
    EXPECT_TRUE(manager.videoRemovers().isEmpty());
    EXPECT_EQ(manager.mavlinkRemovers().at(0)->deviceID(), D2);
}

} // namespace
