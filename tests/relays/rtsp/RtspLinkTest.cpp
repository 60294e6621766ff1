// The RTSP server link and its configuration: defaults, store keys, copies
// and equality, the URL players are given, and a running link served to raw
// RTSP clients on loopback (the description it gives, players that join in
// the middle of a group of pictures, the shared packetiser across a
// reconnect, a port in use).
#include "LinkTypes.h"
#include "LinkUrl.h"
#include "RTSPServer.h"
#include "RTSPServerConfiguration.h"
#include "RTSPServerConfigurationHook.h"
#include "RtspLinkTypes.h"
#include "qt_wait.h"
#include "queued_spy.h"
#include "rtsp_fixture.h"
#include "transmissibleavframe.h"

#include <QPointer>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

namespace {

constexpr int WaitMs = 10000;

QNetworkAddressEntry entry(const char *ip)
{
    QNetworkAddressEntry e;
    e.setIp(QHostAddress(QString::fromLatin1(ip)));
    e.setDnsEligibility(QNetworkAddressEntry::DnsEligible);
    return e;
}

TEST(RTSPServerConfiguration, DefaultsStoreKeysCopiesAndEquality)
{
    RTSPServerConfiguration c;
    EXPECT_EQ(c.type(), LinkConfiguration::TypeRTSP);
    EXPECT_EQ(c.path(), QByteArray("/live"));
    EXPECT_TRUE(c.remoteHost().isEmpty());
    EXPECT_EQ(c.localPort(), 0);
    EXPECT_FALSE(c.settingsError().isEmpty()) << "no address to listen on yet";
    EXPECT_EQ(c.hook(), RTSPServerConfigurationHook::instance());

    QTemporaryDir dir;
    QSettings settings(dir.filePath("store.ini"), QSettings::IniFormat);
    c.setRemoteHost("0.0.0.0");
    c.setLocalPort(8554);
    EXPECT_TRUE(c.settingsError().isEmpty());
    ASSERT_TRUE(c.save(&settings, "Remover0/Link"));
    EXPECT_EQ(settings.value("Remover0/Link/host").toString(), QStringLiteral("0.0.0.0"));
    EXPECT_EQ(settings.value("Remover0/Link/port").toInt(), 8554);
    EXPECT_EQ(settings.value("Remover0/Link/path").toByteArray(), QByteArray("/live"));
    EXPECT_TRUE(settings.group().isEmpty());

    RTSPServerConfiguration loaded;
    ASSERT_TRUE(loaded.load(&settings, "Remover0/Link"));
    EXPECT_EQ(loaded.remoteHost(), QStringLiteral("0.0.0.0"));
    EXPECT_EQ(loaded.localPort(), 8554);
    EXPECT_EQ(loaded.path(), QByteArray("/live"));
    EXPECT_EQ(loaded.listen().address, QHostAddress(QHostAddress::AnyIPv4));
    EXPECT_EQ(loaded.listen().port, 8554);
    EXPECT_EQ(loaded.listen().path, QStringLiteral("/live")) << "the path is served as it is stored";
    for (const char *key : {"host", "port", "path"}) {
        QSettings partial(dir.filePath(QString("partial-%1.ini").arg(key)), QSettings::IniFormat);
        ASSERT_TRUE(c.save(&partial, "Link"));
        partial.remove(QString("Link/%1").arg(key));
        RTSPServerConfiguration incomplete;
        EXPECT_FALSE(incomplete.load(&partial, "Link")) << "without " << key;
        EXPECT_TRUE(partial.group().isEmpty()) << "a failed load leaves the group";
        EXPECT_TRUE(incomplete.storeError().contains(QString::fromLatin1(key))) << "without " << key;
    }
    // A port that is none is not taken as another.
    settings.setValue("Remover0/Link/port", 99999);
    RTSPServerConfiguration wide;
    EXPECT_FALSE(wide.load(&settings, "Remover0/Link"));
    EXPECT_EQ(wide.localPort(), 0);
    EXPECT_TRUE(wide.storeError().contains("99999"));

    // Same address and port: the same server, whatever the path.
    RTSPServerConfiguration other;
    other.setRemoteHost("::ffff:0.0.0.0");
    other.setLocalPort(8554);
    other.setPath("other");
    EXPECT_TRUE(other.equal(&c));
    other.setLocalPort(8555);
    EXPECT_FALSE(other.equal(&c));

    RTSPServerConfiguration copy(c);
    EXPECT_EQ(copy.type(), LinkConfiguration::TypeRTSP);
    EXPECT_EQ(copy.remoteHost(), c.remoteHost());
    EXPECT_EQ(copy.localPort(), c.localPort());
    EXPECT_EQ(copy.path(), c.path());

    // copyFrom signals each change once, and nothing that stays.
    QSignalSpy hosts(&other, &RTSPServerConfiguration::remoteHostChanged);
    QSignalSpy ports(&other, &RTSPServerConfiguration::localPortChanged);
    QSignalSpy paths(&other, &RTSPServerConfiguration::pathChanged);
    other.setRemoteHost("0.0.0.0");
    hosts.clear();
    other.copyFrom(&c);
    EXPECT_EQ(hosts.count(), 0);
    EXPECT_EQ(ports.count(), 1);
    ASSERT_EQ(paths.count(), 1);
    EXPECT_EQ(paths.at(0).at(0).toByteArray(), QByteArray("/live"));
    EXPECT_EQ(other.listen().port, 8554) << "the link's view follows the edit";

    // The link-type table makes and copies the RTSP classes.
    registerRtspLinkTypes();
    std::unique_ptr<LinkConfiguration> made(
        LinkConfiguration::createLinkConfiguration(LinkConfiguration::TypeRTSP));
    ASSERT_TRUE(qobject_cast<RTSPServerConfiguration *>(made.get()));
    std::unique_ptr<LinkConfiguration> clone(LinkConfiguration::cloneLinkConfiguration(&c));
    auto *cloned = qobject_cast<RTSPServerConfiguration *>(clone.get());
    ASSERT_TRUE(cloned);
    EXPECT_TRUE(cloned->equal(&c));
    EXPECT_EQ(cloned->path(), c.path());
    EXPECT_EQ(cloned->link(), nullptr);
}

TEST(RTSPServerConfiguration, PlayUrl)
{
    const LinkUrl::Interface lan{
        true, QNetworkInterface::Ethernet, "3C:52:82:11:22:33", {entry("192.168.1.20")}};
    const LinkUrl::Interface loopback{
        true, QNetworkInterface::Loopback, "00:00:00:00:00:00", {entry("127.0.0.1")}};
    const struct
    {
        QString host;
        QByteArray path;
        const char *url;
    } rows[] = {
        {"0.0.0.0", "/live", "rtsp://192.168.1.20:8554/live"},
        {"127.0.0.1", "/live", "rtsp://127.0.0.1:8554/live"},
        {"::ffff:127.0.0.1", "/live", "rtsp://127.0.0.1:8554/live"},
        {"192.168.1.5", "/live", "rtsp://192.168.1.5:8554/live"},
        {"192.168.1.5", "cam/0", "rtsp://192.168.1.5:8554/cam/0"},
        // The text a player is given is a valid URL (RFC 3986): what a
        // path may not hold as it stands is percent-encoded (UTF-8).
        {"127.0.0.1", "/cam 1/\xE5\xAE\x9E\xE6\x97\xB6", "rtsp://127.0.0.1:8554/cam%201/%E5%AE%9E%E6%97%B6"},
        {"127.0.0.1", "/a%b#c?d", "rtsp://127.0.0.1:8554/a%25b%23c%3Fd"},
    };
    for (const auto &row : rows) {
        const QString host = LinkUrl::host(row.host, {loopback, lan});
        EXPECT_EQ(RTSPServerConfiguration::playUrlText(host, 8554, row.path), QString(row.url))
            << qPrintable(row.host) << " " << row.path.constData();
    }

    // The tests run without a GUI application, hence without a clipboard.
    RTSPServerConfiguration c;
    QSignalSpy messages(&c, &RTSPServerConfiguration::message);
    c.copyURLToClipBoard();
    ASSERT_EQ(messages.count(), 1);
    EXPECT_TRUE(messages.at(0).at(0).toBool());
    EXPECT_EQ(messages.at(0).at(1).toString(), QStringLiteral("failed to open clipboard"));
}

// One video packet as the H.265 framer publishes it.
QByteArray videoPacket(const QByteArray &accessUnit, quint32 timestamp, bool key)
{
    TransmissibleAVFrame frame;
    frame.setKeyFrame(key);
    frame.setTimestamp(timestamp);
    return frame.toPacket([&accessUnit](QByteArray &packet) {
        packet += accessUnit;
        return qint64(accessUnit.size());
    });
}

quint32 rtpTimestamp(const QByteArray &packet)
{
    return qFromBigEndian<quint32>(packet.constData() + 4);
}

quint16 rtpSequence(const QByteArray &packet)
{
    return qFromBigEndian<quint16>(packet.constData() + 2);
}

// Reads until the client has the last packet (marker bit) of the frame
// with this timestamp.
bool readThrough(rtsptest::RawClient &client, quint32 timestamp)
{
    const auto done = [&] {
        return !client.frames.empty() && rtpTimestamp(client.frames.back().second) == timestamp &&
               (uchar(client.frames.back().second.at(1)) & 0x80);
    };
    while (!done()) {
        if (!client.readFrames(int(client.frames.size()) + 1, WaitMs)) {
            return false;
        }
    }
    return true;
}

class RtspLink : public ::testing::Test
{
protected:
    void SetUp() override
    {
        registerRtspLinkTypes();
        RTSPServer::setTimings({250, 3000});
        configuration = new RTSPServerConfiguration;
        configuration->setRemoteHost("127.0.0.1");
        configuration->setLocalPort(0);
        link = new RTSPServer(LinkConfiguration::share(configuration));
        connected = std::make_unique<QueuedSpy>(link.data(), &LinkInterface::connected);
        disconnected = std::make_unique<QueuedSpy>(link.data(), &LinkInterface::disconnected);
        errors = std::make_unique<QueuedSpy>(link.data(), &LinkInterface::errorOccurred);
    }
    void TearDown() override
    {
        RTSPServer::setTimings({});
        if (link) {
            link->requestDisconnect();
            link->deleteLater();
            ASSERT_EVENTUALLY(!link, WaitMs);
        }
    }

    bool connectLink()
    {
        const int before = connected->size();
        link->requestConnect();
        return kestrow_test::waitFor([&] { return connected->size() > before; }, WaitMs);
    }

    // The port the running server listens on (0: none runs).
    quint16 port()
    {
        quint16 p = 0;
        QMetaObject::invokeMethod(
            link,
            [this, &p] {
                if (auto *server = qobject_cast<zdrtsp::QtRTSPServer *>(link->server())) {
                    p = server->serverPort();
                }
            },
            Qt::BlockingQueuedConnection);
        return p;
    }

    QByteArray url() { return "rtsp://127.0.0.1:" + QByteArray::number(port()) + "/live"; }

    // SETUP (interleaved) and PLAY, returning once the server plays the
    // session; the session id. While the stream flows the PLAY is answered
    // with the session's first packet: the answer is read by played(),
    // once frames were written.
    QByteArray play(rtsptest::RawClient &client)
    {
        const rtsptest::Reply setup =
            client.request("SETUP", url() + "/0", "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n");
        EXPECT_EQ(setup.status, 200) << setup.raw.constData();
        EXPECT_EQ(setup.header("Session").split(';').value(1), QByteArray("timeout=3"))
            << "the session timeout the link was told";
        std::shared_ptr<zdrtsp::ServerBudget> budget;
        QMetaObject::invokeMethod(
            link,
            [this, &budget] {
                if (auto *server = qobject_cast<zdrtsp::QtRTSPServer *>(link->server())) {
                    budget = server->budget();
                }
            },
            Qt::BlockingQueuedConnection);
        const auto playing = [&budget] {
            return budget ? budget->sessions(zdrtsp::ServerBudget::SessionState::Playing) : 0;
        };
        const int before = playing();
        client.sendRequest("PLAY", url(), QByteArray(), setup.session());
        EXPECT_TRUE(kestrow_test::waitFor([&] { return playing() > before; }, WaitMs))
            << "the PLAY was not taken";
        return setup.session();
    }
    void played(rtsptest::RawClient &client)
    {
        const rtsptest::Reply reply = client.read(WaitMs);
        EXPECT_EQ(reply.status, 200) << reply.raw.constData();
    }

    // Writes frames as a relay does, the timestamps 3600 apart from `first`.
    void write(const std::vector<std::pair<QByteArray, bool>> &frames, quint32 first)
    {
        quint32 timestamp = first;
        for (const auto &[unit, key] : frames) {
            link->writeByteArray(videoPacket(unit, timestamp, key));
            timestamp += 3600;
        }
    }

    RTSPServerConfiguration *configuration = nullptr; // owned by the link's shared pointer
    QPointer<RTSPServer> link;
    std::unique_ptr<QueuedSpy> connected, disconnected, errors;
};

TEST_F(RtspLink, DescribesTheStreamAndServesEveryPlayerFromTheNextKeyFrame)
{
    using namespace rtsptest;
    ASSERT_TRUE(connectLink());
    EXPECT_TRUE(link->isConnected());
    ASSERT_NE(port(), 0);

    RawClient first(port());
    const Reply described = first.request("DESCRIBE", url(), "Accept: application/sdp\r\n");
    ASSERT_EQ(described.status, 200) << described.raw.constData();
    const QByteArray body = described.body;
    ASSERT_TRUE(body.contains("m=video")) << body.constData();
    EXPECT_EQ(body.mid(body.indexOf("m=video")), QByteArray("m=video 0 RTP/AVP 98\r\n"
                                                            "a=rtpmap:98 H265/90000\r\n"
                                                            "a=recvonly\r\n"
                                                            "a=control:0\r\n"
                                                            "b=RR:0\r\n"));
    EXPECT_EQ(first.request("DESCRIBE", "rtsp://127.0.0.1:" + QByteArray::number(port()) + "/other").status,
              404)
        << "only the configured path is served";
    EXPECT_EQ(first.request("DESCRIBE", "rtsp://127.0.0.1:" + QByteArray::number(port()) + "//live").status,
              200)
        << "the URL earlier versions copied names the same stream";

    // The first player joins in the middle of a group of pictures: nothing
    // reaches it before the key frame.
    play(first);
    write({{au::delta(), false}, {au::delta(), false}}, 0);
    write({{au::key(), true}, {au::delta(), false}, {au::delta(), false}}, 7200);
    played(first);
    ASSERT_TRUE(first.readFrames(3, WaitMs));
    EXPECT_EQ(rtpTimestamp(first.frames.front().second), 7200u) << "the first packet is the key frame's";
    // The access unit without the frame header: its VPS leads (on its own,
    // or in an aggregation packet).
    const int nalType = (uchar(first.frames.front().second.at(12)) >> 1) & 0x3F;
    EXPECT_TRUE(nalType == 32 || nalType == 48) << nalType;

    // Data that is no video packet is dropped and changes nothing.
    link->writeByteArray(QByteArray("not a frame"));
    link->writeByteArray(QByteArray());

    // A second player, started later in the group, sees the same packets as
    // the first from the next key frame on.
    RawClient second(port());
    play(second);
    write({{au::delta(), false}, {au::key(), true}, {au::delta(), false}}, 18000);
    played(second);
    ASSERT_TRUE(readThrough(second, 25200));
    EXPECT_EQ(rtpTimestamp(second.frames.front().second), 21600u);
    ASSERT_TRUE(readThrough(first, 25200));
    std::vector<QByteArray> fromKey;
    for (const auto &[channel, packet] : first.frames) {
        EXPECT_EQ(channel, 0) << "RTP only, no RTCP";
        if (rtpTimestamp(packet) >= 21600) {
            fromKey.push_back(packet);
        }
    }
    ASSERT_EQ(second.frames.size(), fromKey.size());
    for (size_t i = 0; i < fromKey.size(); ++i) {
        EXPECT_EQ(second.frames[i].second, fromKey[i]) << "packet " << i;
    }
}

TEST_F(RtspLink, ReconnectKeepsThePacketiserAndDropsFramesWhileDown)
{
    using namespace rtsptest;
    write({{au::key(), true}}, 0); // before any server: dropped
    ASSERT_TRUE(connectLink());
    quint16 last = 0;
    {
        RawClient client(port());
        play(client);
        write({{au::key(), true}, {au::delta(), false}}, 3600);
        played(client);
        ASSERT_TRUE(readThrough(client, 7200));
        EXPECT_EQ(rtpSequence(client.frames.front().second), 0)
            << "the frame written before the server never reached the packetiser";
        last = rtpSequence(client.frames.back().second);

        link->requestDisconnect();
        ASSERT_EVENTUALLY(disconnected->size() == 1, WaitMs);
        EXPECT_FALSE(link->isConnected());
        EXPECT_TRUE(client.waitClosed(WaitMs)) << "stopping the server closes its players";
    }
    write({{au::key(), true}}, 10800); // while down: dropped

    ASSERT_TRUE(connectLink());
    RawClient client(port());
    play(client);
    write({{au::key(), true}}, 14400);
    played(client);
    ASSERT_TRUE(client.readFrames(1, WaitMs));
    EXPECT_EQ(rtpTimestamp(client.frames.front().second), 14400u);
    EXPECT_EQ(rtpSequence(client.frames.front().second), quint16(last + 1))
        << "one packetiser for the link's life: sequence numbers go on";
    EXPECT_TRUE(errors->isEmpty());
}

TEST_F(RtspLink, APortInUseEndsInAnErrorAndDisconnected)
{
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost));
    configuration->setLocalPort(taken.serverPort());
    link->requestConnect();
    ASSERT_EVENTUALLY(disconnected->size() == 1, WaitMs);
    ASSERT_EQ(errors->size(), 1);
    // A value of the enumeration, with the system's text.
    EXPECT_EQ(int(errors->at(0).at(0).value<QAbstractSocket::SocketError>()),
              int(QAbstractSocket::AddressInUseError));
    EXPECT_EQ(errors->at(0).at(1).toString(), "The bound address is already in use");
    EXPECT_TRUE(connected->isEmpty());
    EXPECT_FALSE(link->isConnected());

    // Once the port is free the same link comes up.
    taken.close();
    ASSERT_TRUE(connectLink());
    EXPECT_EQ(port(), configuration->localPort());
}

TEST_F(RtspLink, StopsWhileItsClientsAreTalking)
{
    // A client whose requests are still being answered in its connection's
    // thread when the relay stops the link, and the link (with its server)
    // goes right after, as the relay deletes it: the connection answers
    // from what it was made with, never from the server that is gone.
    using namespace rtsptest;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(connectLink());
        RawClient client(port());
        ASSERT_EQ(client.request("OPTIONS", url()).status, 200);
        QByteArray burst;
        for (int i = 0; i < 400; ++i) {
            burst += "DESCRIBE " + url() + " RTSP/1.0\r\nCSeq: " + QByteArray::number(100 + i) +
                     "\r\n\r\nGET_PARAMETER " + url() + " RTSP/1.0\r\nCSeq: " + QByteArray::number(1000 + i) +
                     "\r\n\r\n";
        }
        client.send(burst);
        const int before = disconnected->size();
        link->requestDisconnect();
        ASSERT_EVENTUALLY(disconnected->size() > before, WaitMs);
        EXPECT_TRUE(client.waitClosed(WaitMs));
        if (round % 2 == 1) {
            // As the relay does once its link is down.
            link->deleteLater();
            ASSERT_EVENTUALLY(!link, WaitMs);
            SetUp();
        }
    }
}

} // namespace
