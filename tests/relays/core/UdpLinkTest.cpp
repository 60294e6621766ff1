// The UDP link against real sockets on loopback: one local port for every
// UDP link, the socket unbound until the first datagram, the peer filter,
// tolerant addresses, edits of a running link, and the store keys.
#include "UdpLink.h"
#include "LinkTypes.h"
#include "UdpClient.h"
#include "UdpLinkConfiguration.h"
#include "UdpPeer.h"
#include "qt_wait.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <gtest/gtest.h>

#include <memory>

namespace {

using Peer = UdpPeer;

// A UDP link to host:port, connected; deleted in its thread.
struct Link
{
    Link(const QString &host, quint16 port) : shared(LinkConfiguration::share(new UdpLinkConfiguration))
    {
        config()->setRemoteHost(host);
        config()->setRemotePort(port);
        link = LinkInterface::createConnectedLink(shared);
        EXPECT_TRUE(qobject_cast<UdpLink *>(link));
        up = std::make_unique<QSignalSpy>(link, &LinkInterface::connected);
        received = std::make_unique<QSignalSpy>(link, &LinkInterface::byteReceived);
    }
    ~Link()
    {
        LinkInterface *l = link;
        QMetaObject::invokeMethod(
            l, [l] { delete l; }, Qt::BlockingQueuedConnection);
    }
    UdpLinkConfiguration *config() { return static_cast<UdpLinkConfiguration *>(shared.data()); }
    void connectNow()
    {
        ASSERT_TRUE(link->requestConnect());
        ASSERT_TRUE(up->count() == 1 || up->wait(5000));
    }

    SharedLinkConfigurationPointer shared;
    LinkInterface *link = nullptr;
    std::unique_ptr<QSignalSpy> up;
    std::unique_ptr<QSignalSpy> received;
};

QStringList receivedTexts(const QSignalSpy &spy)
{
    QStringList out;
    for (const QList<QVariant> &args : spy) {
        out.append(QString::fromLatin1(args.at(0).toByteArray()));
    }
    return out;
}

// First in this program: nothing has been sent yet.
TEST(UdpLink, SocketIsUnboundUntilTheFirstDatagramThenAllLinksShareItsPort)
{
    EXPECT_EQ(UdpClient::instance()->localPort(), 0);
    Peer mavlinkPeer;
    Peer videoPeer;
    Link mavlink(QStringLiteral("127.0.0.1"), mavlinkPeer.port());
    Link video(QStringLiteral("127.0.0.1"), videoPeer.port());
    mavlink.connectNow();
    video.connectNow();
    EXPECT_EQ(mavlink.link->thread(), UdpClient::instance()->thread());
    EXPECT_NE(mavlink.link->thread(), QThread::currentThread());

    // A datagram to the client's (unbound) socket cannot arrive: there is no
    // port to send it to.
    EXPECT_EQ(UdpClient::instance()->localPort(), 0);

    mavlink.link->writeByteArray("mavlink");
    video.link->writeByteArray("video");
    ASSERT_EVENTUALLY(mavlinkPeer.received().size() == 1 && videoPeer.received().size() == 1, 5000)
        << "MAVLink" << mavlinkPeer.note() << ", video" << videoPeer.note();
    EXPECT_EQ(mavlinkPeer.received().at(0), QByteArray("mavlink"));
    EXPECT_EQ(videoPeer.received().at(0), QByteArray("video"));
    const quint16 local = UdpClient::instance()->localPort();
    EXPECT_NE(local, 0);
    EXPECT_EQ(mavlinkPeer.fromPorts().at(0), local);
    EXPECT_EQ(videoPeer.fromPorts().at(0), local);
}

TEST(UdpLink, DatagramsOnlyFromTheConfiguredHostAndPort)
{
    Peer peer;
    Peer stranger; // same host, another port
    Link link(QStringLiteral("::ffff:127.0.0.1"), peer.port());
    link.connectNow();
    link.link->writeByteArray("hello");
    ASSERT_EVENTUALLY(peer.received().size() == 1, 5000) << peer.note();
    const quint16 local = UdpClient::instance()->localPort();

    stranger.send("stranger", local);
    peer.send("peer-1", local);
    stranger.send("stranger", local);
    peer.send("peer-2", local);
    ASSERT_EVENTUALLY(link.received->count() >= 2, 5000);
    // A last datagram from the peer proves the stranger's were seen and dropped.
    peer.send("peer-3", local);
    ASSERT_EVENTUALLY(link.received->count() >= 3, 5000);
    EXPECT_EQ(receivedTexts(*link.received), (QStringList{"peer-1", "peer-2", "peer-3"}));
}

TEST(UdpLink, ConnectsOnceAndDisconnectsOnlyWhenUp)
{
    Link link(QStringLiteral("127.0.0.1"), 9);
    QSignalSpy down(link.link, &LinkInterface::disconnected);
    QSignalSpy flag(link.link, &LinkInterface::isConnectedChanged);
    // A link that is not up reports nothing when asked to go down.
    link.link->requestDisconnect();
    link.connectNow();
    link.link->requestConnect();
    link.link->requestDisconnect();
    ASSERT_TRUE(down.count() == 1 || down.wait(5000));
    link.link->requestDisconnect();
    // Flush the link's thread: every request above has run.
    QMetaObject::invokeMethod(
        link.link, [] {}, Qt::BlockingQueuedConnection);
    QCoreApplication::processEvents();
    EXPECT_EQ(link.up->count(), 1);
    EXPECT_EQ(down.count(), 1);
    ASSERT_EQ(flag.count(), 2);
    EXPECT_TRUE(flag.at(0).at(0).toBool());
    EXPECT_FALSE(flag.at(1).at(0).toBool());
    EXPECT_FALSE(link.link->isConnected());
}

// An edit of a running relay's peer (GUI thread) takes effect from the
// next datagram; the datagrams of a stream keep their order.
TEST(UdpLink, EditOfARunningLinkMovesTheNextDatagramsInOrder)
{
    Peer first;
    Peer second;
    Link link(QStringLiteral("127.0.0.1"), first.port());
    link.connectNow();
    // Few enough to fit the peer's receive buffer while the test is busy.
    constexpr int N = 100;
    for (int i = 0; i < N; ++i) {
        link.link->writeByteArray(QByteArray::number(i));
    }
    ASSERT_EVENTUALLY(first.received().size() == N, 5000) << first.note();
    for (int i = 0; i < N; ++i) {
        ASSERT_EQ(first.received().at(i), QByteArray::number(i));
    }

    // Flush what is queued, then edit.
    QMetaObject::invokeMethod(
        link.link, [] {}, Qt::BlockingQueuedConnection);
    link.config()->setRemotePort(second.port());
    link.link->writeByteArray("moved");
    ASSERT_EVENTUALLY(second.received().size() == 1, 5000) << second.note();
    EXPECT_EQ(second.received().at(0), QByteArray("moved"));
    EXPECT_EQ(first.received().size(), N) << first.note();
    // The new peer's datagrams are the ones let through now.
    second.send("back", UdpClient::instance()->localPort());
    ASSERT_EVENTUALLY(link.received->count() == 1, 5000);
}

TEST(UdpLinkConfiguration, EqualAndSettingsErrorByHostForm)
{
    struct Row
    {
        const char *a;
        quint16 portA;
        const char *b;
        quint16 portB;
        bool equal;
    } rows[] = {
        {"127.0.0.1", 14550, "127.0.0.1", 14550, true},
        {"127.0.0.1", 14550, "::ffff:127.0.0.1", 14550, true},
        {"192.168.1.10", 14550, "::ffff:192.168.1.10", 14550, true},
        {"192.168.1.10", 14550, "::192.168.1.10", 14550, true},
        {"127.0.0.1", 14550, "::1", 14550, true},
        {"127.0.0.1", 14550, "127.0.0.1", 14551, false},
        {"192.168.1.10", 14550, "192.168.1.11", 14550, false},
        {"localhost", 14550, "localhost", 14550, true},
        {"localhost", 14550, "127.0.0.1", 14550, false},
        {"host-a", 14550, "host-b", 14550, false},
    };
    for (const Row &r : rows) {
        UdpLinkConfiguration a;
        a.setRemoteHost(QString::fromLatin1(r.a));
        a.setRemotePort(r.portA);
        UdpLinkConfiguration b;
        b.setRemoteHost(QString::fromLatin1(r.b));
        b.setRemotePort(r.portB);
        EXPECT_EQ(a.equal(&b), r.equal) << r.a << ":" << r.portA << " vs " << r.b << ":" << r.portB;
        EXPECT_EQ(b.equal(&a), r.equal);
    }
    UdpLinkConfiguration udp;
    EXPECT_FALSE(udp.equal(nullptr));
    for (const char *bad : {"", "localhost", "example.org", "300.1.1.1", "127.0.0.1:14550"}) {
        udp.setRemoteHost(QString::fromLatin1(bad));
        EXPECT_FALSE(udp.settingsError().isEmpty()) << bad;
        EXPECT_TRUE(udp.peer().address.isNull()) << bad;
    }
    for (const char *good : {"127.0.0.1", "192.168.1.10", "::1", "::ffff:192.168.1.10", "0.0.0.0"}) {
        udp.setRemoteHost(QString::fromLatin1(good));
        EXPECT_TRUE(udp.settingsError().isEmpty()) << good;
    }
}

TEST(UdpLinkConfiguration, StoreKeysHostAndPortBothRequired)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("store.ini"));
    {
        QSettings s(path, QSettings::IniFormat);
        UdpLinkConfiguration udp;
        udp.setRemoteHost(QStringLiteral("192.168.1.10"));
        udp.setRemotePort(14550);
        ASSERT_TRUE(udp.save(&s, QStringLiteral("Full")));
        s.setValue(QStringLiteral("HostOnly/host"), QStringLiteral("10.0.0.1"));
        s.setValue(QStringLiteral("PortOnly/port"), 5000);
        s.setValue(QStringLiteral("Wide/host"), QStringLiteral("10.0.0.2"));
        s.setValue(QStringLiteral("Wide/port"), 70000);
    }
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_TRUE(text.contains("[Full]\nhost=192.168.1.10\nport=14550\n")) << text.constData();

    QSettings s(path, QSettings::IniFormat);
    UdpLinkConfiguration loaded;
    QSignalSpy hostChanged(&loaded, &UdpLinkConfiguration::remoteHostChanged);
    ASSERT_TRUE(loaded.load(&s, QStringLiteral("Full")));
    EXPECT_EQ(loaded.remoteHost(), QStringLiteral("192.168.1.10"));
    EXPECT_EQ(loaded.remotePort(), 14550);
    EXPECT_EQ(loaded.peer().port, 14550);
    EXPECT_EQ(hostChanged.count(), 0);
    EXPECT_EQ(s.group(), QString());

    UdpLinkConfiguration partial;
    EXPECT_FALSE(partial.load(&s, QStringLiteral("HostOnly")));
    EXPECT_FALSE(partial.storeError().isEmpty()) << "a relay with it does not start";
    EXPECT_FALSE(partial.load(&s, QStringLiteral("PortOnly")));
    EXPECT_EQ(partial.remoteHost(), QString());
    EXPECT_EQ(s.group(), QString());
}

// A stored port is taken only as the editor takes one; anything else
// becomes no other port, and says why.
TEST(UdpLinkConfiguration, AStoredPortThatIsNoPortIsNotTaken)
{
    QTemporaryDir dir;
    QSettings s(dir.filePath(QStringLiteral("store.ini")), QSettings::IniFormat);
    const struct
    {
        const char *port;
        quint16 taken;
    } rows[] = {
        {"14550", 14550}, {"1", 1}, {"65535", 65535}, {"70000", 0}, {"99999", 0}, {"65536", 0},
        {"0", 0},         {"-1", 0}, {"abc", 0},      {"", 0},      {"4294981846", 0},
    };
    for (const auto &row : rows) {
        s.setValue(QStringLiteral("Link/host"), QStringLiteral("10.0.0.2"));
        s.setValue(QStringLiteral("Link/port"), QString::fromLatin1(row.port));
        UdpLinkConfiguration udp;
        EXPECT_EQ(udp.load(&s, QStringLiteral("Link")), row.taken != 0) << row.port;
        EXPECT_EQ(udp.remotePort(), row.taken) << row.port;
        EXPECT_EQ(udp.peer().port, row.taken) << row.port;
        if (row.taken == 0) {
            EXPECT_TRUE(udp.storeError().contains(QString::fromLatin1(row.port))) << udp.storeError().toStdString();
        } else {
            EXPECT_TRUE(udp.storeError().isEmpty()) << row.port;
        }
        // An accepted edit replaces what was stored; a copy for the editor
        // holds the values only.
        UdpLinkConfiguration edited;
        edited.setRemoteHost(QStringLiteral("10.0.0.2"));
        edited.setRemotePort(5000);
        EXPECT_TRUE(UdpLinkConfiguration(udp).storeError().isEmpty());
        udp.copyFrom(&edited);
        EXPECT_TRUE(udp.storeError().isEmpty()) << row.port;
    }
}

} // namespace
