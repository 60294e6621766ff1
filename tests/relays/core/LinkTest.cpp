// Link configurations and the link interface: the link-type table, clones,
// the shared configuration, setLink, and the write path into a link that
// lives in a pool thread.
#include "FakeLink.h"
#include "UdpLinkConfiguration.h"
#include "qt_log_capture.h"
#include "qt_wait.h"

#include <QPointer>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <memory>

namespace {

class LinkTest : public ::testing::Test
{
protected:
    // This runs once before the suite's first test. The link-type table is reached through static
    // calls, so one registration serves every test here.
    static void SetUpTestSuite() { registerFakeLinkType(); }
};

TEST_F(LinkTest, LinkTypeTableMakesConfigurationsOfRegisteredTypesOnly)
{
    // The values are cast from int so that numbers outside the table (-1, 0, 7) can be tried next
    // to types that have no factory. Type 2 is TypeTCP, so this holds only while nothing in the
    // process has registered that type.
    for (int type : {-1, 0, 7, 2, 3, 4, 5}) {
        EXPECT_EQ(LinkConfiguration::createLinkConfiguration(LinkConfiguration::LinkType(type)), nullptr)
            << type;
    }
    std::unique_ptr<LinkConfiguration> udp(
        LinkConfiguration::createLinkConfiguration(LinkConfiguration::TypeUDP));
    ASSERT_TRUE(qobject_cast<UdpLinkConfiguration *>(udp.get()));
    EXPECT_EQ(udp->type(), LinkConfiguration::TypeUDP);
    EXPECT_EQ(udp->link(), nullptr);
    EXPECT_EQ(udp->hook(), nullptr);

    std::unique_ptr<LinkConfiguration> fake(
        LinkConfiguration::createLinkConfiguration(LinkConfiguration::TypeRTMP));
    ASSERT_TRUE(qobject_cast<FakeLinkConfiguration *>(fake.get()));
    EXPECT_TRUE(LinkTypes::isRegistered(LinkConfiguration::TypeRTMP));
    EXPECT_FALSE(LinkTypes::isRegistered(LinkConfiguration::TypeTCP));
}

TEST_F(LinkTest, CloneCopiesTheSettingsButNeverTheLink)
{
    // A null source gives a null clone, so callers may pass on a missing configuration unchecked.
    EXPECT_EQ(LinkConfiguration::cloneLinkConfiguration(nullptr), nullptr);

    auto shared = LinkConfiguration::share(new UdpLinkConfiguration);
    auto *udp = static_cast<UdpLinkConfiguration *>(shared.data());
    udp->setRemoteHost(QStringLiteral("192.168.1.10"));
    udp->setRemotePort(14550);
    std::unique_ptr<LinkInterface> link(LinkInterface::createConnectedLink(shared));
    ASSERT_TRUE(link);
    // The source must have a link here, or the null link of the clone below would prove nothing.
    udp->setLink(link.get());

    std::unique_ptr<LinkConfiguration> clone(LinkConfiguration::cloneLinkConfiguration(udp));
    auto *copy = qobject_cast<UdpLinkConfiguration *>(clone.get());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->type(), LinkConfiguration::TypeUDP);
    EXPECT_EQ(copy->remoteHost(), QStringLiteral("192.168.1.10"));
    EXPECT_EQ(copy->remotePort(), 14550);
    EXPECT_EQ(copy->link(), nullptr);
    // Equality leaves the link out: udp still has one and the copy has none, yet they are equal.
    EXPECT_TRUE(copy->equal(udp));
    // The peer address must follow the copied host text, so a clone can be used without setting
    // its host again.
    EXPECT_EQ(copy->peer().address, QHostAddress(QStringLiteral("192.168.1.10")));

    // The configuration lets go first, so that it does not still point to the link while that is
    // being destroyed.
    udp->setLink(nullptr);
    // The UDP link lives in a pool thread: delete it there.
    LinkInterface *l = link.release();
    // The blocking call returns only once the link is gone, before the shared configuration leaves
    // scope. Called from the link's own thread it would deadlock.
    QMetaObject::invokeMethod(
        l, [l] { delete l; }, Qt::BlockingQueuedConnection);
}

TEST_F(LinkTest, CreateConnectedLinkWithoutConfigurationWarnsAndGivesNull)
{
    QtLogCapture warnings(QtWarningMsg);
    EXPECT_EQ(LinkInterface::createConnectedLink({}), nullptr);
    // ASSERT, because reading message 0 of an empty list below would be out of range.
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_EQ(warnings.messages().at(0),
              QStringLiteral("LinkInterface: createConnectedLink called with nullptr config"));
}

TEST_F(LinkTest, RequestsWithoutConfigurationAreRefusedAndEmitNothing)
{
    FakeLink link({}, false);
    QSignalSpy connectRequest(&link, &LinkInterface::__connect);
    QSignalSpy disconnectRequest(&link, &LinkInterface::__disconnect);
    EXPECT_FALSE(link.requestConnect());
    EXPECT_FALSE(link.requestDisconnect());
    EXPECT_EQ(connectRequest.count(), 0);
    EXPECT_EQ(disconnectRequest.count(), 0);
    // The refusal comes before any connection is tried: neither the signals nor the link's connect
    // code is reached.
    EXPECT_EQ(link.connectCalls(), 0);
}

TEST_F(LinkTest, SetLinkFollowsOnlyTheCurrentLink)
{
    auto shared = LinkConfiguration::share(new FakeLinkConfiguration);
    LinkConfiguration *config = shared.data();
    // Both links use the same configuration, so only setLink decides which of them it reports on.
    FakeLink a(shared, false);
    FakeLink b(shared, false);
    QSignalSpy changed(config, &LinkConfiguration::linkChanged);
    QSignalSpy up(config, &LinkConfiguration::linkConnected);
    QSignalSpy down(config, &LinkConfiguration::linkDisconnected);

    config->setLink(&a);
    // Setting the same link again is no change: linkChanged stays at one.
    config->setLink(&a);
    ASSERT_EQ(changed.count(), 1);
    a._connect();
    ASSERT_EQ(up.count(), 1);
    EXPECT_EQ(up.at(0).at(0).value<LinkInterface *>(), &a);

    config->setLink(&b);
    a._disconnect(); // no longer followed
    EXPECT_EQ(down.count(), 0);
    b._connect();
    b._disconnect();
    // The two are a's connect while it was current and b's after the switch. The one disconnect is
    // b's, since a's came too late to count.
    EXPECT_EQ(up.count(), 2);
    ASSERT_EQ(down.count(), 1);
    EXPECT_EQ(down.at(0).at(0).value<LinkInterface *>(), &b);

    config->setLink(nullptr);
    // Three changes in all: to a, to b, to null. The repeated null below adds none.
    ASSERT_EQ(changed.count(), 3);
    EXPECT_EQ(changed.at(2).at(0).value<LinkInterface *>(), nullptr);
    config->setLink(nullptr);
    EXPECT_EQ(changed.count(), 3);
    // After setLink(nullptr) the old link must be unhooked too: b connects, and the count stays at
    // two.
    b._connect();
    EXPECT_EQ(up.count(), 2);
}

TEST_F(LinkTest, WritesFromTheGuiThreadArriveInOrderInTheLinksThread)
{
    auto shared = LinkConfiguration::share(new FakeLinkConfiguration);
    auto *link = new FakeLink(shared);
    // If the link lived in this thread, no write would cross threads and the order below would
    // prove nothing.
    ASSERT_NE(link->thread(), QThread::currentThread());

    constexpr int N = 2000;
    for (int i = 0; i < N; ++i) {
        // Odd numbers go through writeBytes and even ones through writeByteArray, so both entry
        // points must share one queue to keep the order.
        if (i % 2) {
            // This array dies at the end of the pass, perhaps before the link's thread has run, so
            // writeBytes must copy the bytes before it returns.
            const QByteArray b = QByteArray::number(i);
            link->writeBytes(b.constData(), b.size());
        } else {
            link->writeByteArray(QByteArray::number(i));
        }
    }
    // A null pointer or a negative size must write nothing. Either one getting through would break
    // the exact count of N below.
    link->writeBytes(nullptr, 3);
    link->writeBytes("x", -1);
    // The wait takes N or more, so that a surplus write fails at the exact check instead of
    // running into the timeout.
    ASSERT_EVENTUALLY(link->written().size() >= N, 5000);
    const QList<QByteArray> written = link->written();
    ASSERT_EQ(written.size(), N);
    for (int i = 0; i < N; ++i) {
        ASSERT_EQ(written.at(i), QByteArray::number(i));
    }
    for (QThread *t : link->writeThreads()) {
        ASSERT_EQ(t, link->thread());
    }

    // A write from the link's own thread runs at once.
    QMetaObject::invokeMethod(
        link,
        [link] {
            // The result is read in the same call, before the thread gets back to its event loop,
            // so a queued write would not be there yet.
            link->writeByteArray("direct");
            EXPECT_EQ(link->written().last(), QByteArray("direct"));
        },
        Qt::BlockingQueuedConnection);
    link->deleteLater();
    ASSERT_EVENTUALLY(FakeLink::s_alive.load() == 0, 5000);
}

// The link holds its own reference; the configuration goes when the last
// one does, in its own thread, even when that last one is a link's in a
// pool thread.
TEST_F(LinkTest, ConfigurationLivesUntilTheLastReferenceAndDiesInItsThread)
{
    auto shared = LinkConfiguration::share(new FakeLinkConfiguration);
    QPointer<LinkConfiguration> config = shared.data();
    auto *link = new FakeLink(shared);
    EXPECT_EQ(link->configuration(), shared);
    // From here the link's own reference is the only one that keeps the configuration alive.
    shared.reset();
    ASSERT_TRUE(config);

    bool deletedInGuiThread = false;
    // A direct connection runs the lambda in the thread that deletes the object, which is what is
    // being measured. A call queued to an object already being destroyed would never run.
    QObject::connect(
        config, &QObject::destroyed, config,
        [&] { deletedInGuiThread = QThread::currentThread() == qApp->thread(); }, Qt::DirectConnection);
    link->deleteLater(); // the link drops the last reference in its thread
    ASSERT_EVENTUALLY(!config, 5000);
    EXPECT_TRUE(deletedInGuiThread);
}

} // namespace
