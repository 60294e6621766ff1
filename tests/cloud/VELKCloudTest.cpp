// The facade without a server: configuration accessors, the single
// instance, the stored TCP state, the offline verdict's source, language
// loading and QML registration.
#include "VELKCloud.h"
#include "VELKLinkClientTcp.h"
#include "VELKLinkClientUdp.h"
#include "VELKLinkGlobal.h"
#include "qt_log_capture.h"
#include "qt_printers.h"
#include "qt_wait.h"

#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTest>
#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>

namespace {

// The facade exists once per process. Its configuration is set once, before
// the first instance(), as the program does: host names that Qt refuses
// before asking any resolver (an empty label), so that the TCP link settles
// in TransientFailure at once and stays there (the back-off step is an
// hour), and ports that tell the two servers apart.
const char *const TcpHost = "tcp..invalid";
const char *const UdpHost = "udp..invalid";
constexpr quint16 TcpPort = 1111;
constexpr quint16 UdpPort = 2222;

// The lambda initialises a function-local static, so it runs once, on the first call, whichever
// test comes first. Configuration and timings are set before instance() because the link threads
// are already running when the singleton is returned. Tests go through this function rather than
// calling instance() first themselves, which lets each of them run alone or in another order.
VELKCloud *facade()
{
    static VELKCloud *cloud = [] {
        VELKCloud::Config config;
        config.appKey = QStringLiteral("QZ8FE6MQ8JG4B8IB5FYO");
        config.tcpHost = QString::fromLatin1(TcpHost);
        config.tcpPort = TcpPort;
        config.udpHost = QString::fromLatin1(UdpHost);
        config.udpPort = UdpPort;
        VELKCloud::setGlobalConfig(config);
        VELKCloud::LinkTimings timings;
        timings.tcpRetryStep = 3600 * 1000;
        VELKCloud::setLinkTimings(timings);
        return VELKCloud::instance();
    }();
    return cloud;
}

// Returns void because an ASSERT-style macro leaves its function with a bare return. A failure
// here ends this helper but not the calling test.
void waitForSettledTcpLink(VELKCloud *cloud)
{
    ASSERT_EVENTUALLY_EQ(cloud->tcpConnectivityState(), int(VELKLinkClientTcp::TransientFailure), 10000);
}

// Counts LanguageChange events seen by the object it filters. On the application object, Qt sends
// one for an installed translator and one for a removed one, so the count shows how many catalogue
// changes took place.
class LanguageChangeCounter : public QObject
{
public:
    int count = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::LanguageChange) {
            ++count;
        }
        // False passes the event on, so counting does not alter how the application handles it.
        return false;
    }
};

TEST(VELKCloudTest, InstanceIsBuiltOnceWithBothLinkThreads)
{
    VELKCloud *first = facade();
    VELKCloud *second = VELKCloud::instance();
    EXPECT_EQ(first, second);
    ASSERT_NE(first->tcpClientInstance(), nullptr);
    ASSERT_NE(first->udpClientInstance(), nullptr);
    EXPECT_TRUE(first->tcpClientInstance()->isRunning());
    EXPECT_TRUE(first->udpClientInstance()->isRunning());
    // Each client lives in its own thread, not in the caller's.
    EXPECT_EQ(first->tcpClientInstance()->thread(), first->tcpClientInstance());
    EXPECT_EQ(first->udpClientInstance()->thread(), first->udpClientInstance());
    // The facade stays in the thread that built it. The tests below rely on this when they call
    // its slots by name and expect the effect at once.
    EXPECT_EQ(first->thread(), QThread::currentThread());
}

TEST(VELKCloudTest, StoredTcpStateEmitsOnlyOnChange)
{
    VELKCloud *cloud = facade();
    // Lets the link thread's own state reports arrive before the spy is attached; a late one would
    // add to the count.
    waitForSettledTcpLink(cloud);
    QSignalSpy changed(cloud, &VELKCloud::tcpConnectivityStateChanged);
    // Invoked by name from the facade's own thread, the slot runs directly, so the count can be
    // read without an event loop. The first call emits only because the settled state differs from
    // 3; the second repeats the value and must stay silent.
    ASSERT_TRUE(QMetaObject::invokeMethod(cloud, "setTcpConnectivityState", Q_ARG(int, 3)));
    ASSERT_TRUE(QMetaObject::invokeMethod(cloud, "setTcpConnectivityState", Q_ARG(int, 3)));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toInt(), 3);
    EXPECT_EQ(cloud->tcpConnectivityState(), 3);
    EXPECT_EQ(cloud->property("tcpConnectivityState").toInt(), 3);
    // Puts the settled value back. The facade is shared by the whole process, and the link will
    // not report again within its hour of back-off, so a left-over 3 would make a later wait time
    // out.
    ASSERT_TRUE(QMetaObject::invokeMethod(cloud, "setTcpConnectivityState",
                                          Q_ARG(int, int(VELKLinkClientTcp::TransientFailure))));
}

TEST(VELKCloudTest, OnlyTheTcpLinkDeclaresTheServerOffline)
{
    VELKCloud *cloud = facade();
    QSignalSpy linkState(cloud, &VELKCloud::tcpLinkStateChanged);
    emit cloud->udpClientInstance()->serverIsOffline();
    // Delivers the signal's effect if the connection is queued; without it the zero below could
    // merely mean that nothing had been delivered yet.
    QCoreApplication::processEvents();
    EXPECT_EQ(linkState.count(), 0);

    emit cloud->tcpClientInstance()->serverIsOffline();
    QCoreApplication::processEvents();
    ASSERT_EQ(linkState.count(), 1);
    EXPECT_FALSE(linkState.at(0).at(0).toBool());
}

TEST(VELKCloudTest, AccessorsAnswerAnyOtherServerTypeAsUdp)
{
    // Called for its side effect: the accessors below read the configuration that the first call
    // sets.
    facade();
    EXPECT_EQ(VELKCloud::globalConfig().tcpHost, QString::fromLatin1(TcpHost));
    struct Row
    {
        int serverType;
        const char *host;
        quint16 port;
        const char *certificate;
    };
    // The last two rows use types that are neither TCP nor UDP, one above and one below zero, and
    // expect the UDP host, port and certificate.
    const Row rows[] = {
        {VELKLinkEditionControl::ServerTypeTcp, TcpHost, TcpPort, ":/cer/velk-as-101-server.cer"},
        {VELKLinkEditionControl::ServerTypeUdp, UdpHost, UdpPort, ":/cer/velk-as-102-server.cer"},
        {5, UdpHost, UdpPort, ":/cer/velk-as-102-server.cer"},
        {-1, UdpHost, UdpPort, ":/cer/velk-as-102-server.cer"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.serverType);
        EXPECT_EQ(VELKLinkGlobal::serverHost(row.serverType), QString::fromLatin1(row.host));
        EXPECT_EQ(VELKLinkGlobal::serverPort(row.serverType), row.port);
        EXPECT_EQ(VELKLinkGlobal::serverCertificatePath(row.serverType),
                  QString::fromLatin1(row.certificate));
    }
    EXPECT_EQ(VELKLinkGlobal::applicationKeyBytes(), QByteArray("QZ8FE6MQ8JG4B8IB5FYO"));
}

// The link threads read the configuration while a careless program may set
// it again: every read is a whole record, never a torn or freed one. Each
// record's host is a fresh string, freed when the next record replaces it.
TEST(VELKCloudTest, ConfigurationIsReadWholeWhileItChanges)
{
    facade();
    const VELKLinkServerConfig saved = VELKLinkGlobal::serverConfig();
    // Ties host to port so that a mixed record can be recognised: port 7 must come with
    // "7.invalid".
    auto hostFor = [](int port) { return QString::number(port) + QStringLiteral(".invalid"); };
    std::atomic<bool> done{false};
    int torn = 0;
    std::thread reader([&] {
        while (!done.load()) {
            const VELKLinkServerConfig c = VELKLinkGlobal::serverConfig();
            // Until the writer's first record lands, the reader sees the facade's own, whose host
            // is not derived from its port. It is whole too and must not count as torn.
            const bool facades = c.tcpHost == QLatin1String(TcpHost) && c.tcpPort == TcpPort;
            // Adds 1 for a mismatch and 0 otherwise. The plain int needs no lock: only the reader
            // writes it, and the test reads it after join().
            torn += !facades && c.tcpHost != hostFor(c.tcpPort);
        }
    });
    // 50000 stays below the quint16 limit of 65535, so the cast keeps the value and host and port
    // always match in a written record.
    for (int i = 1; i <= 50000; ++i) {
        VELKLinkServerConfig c;
        c.tcpHost = hostFor(i);
        c.tcpPort = quint16(i);
        VELKLinkGlobal::setServerConfig(c);
    }
    done = true;
    reader.join();
    EXPECT_EQ(torn, 0);
    // Later tests in this process expect the facade's hosts and ports, so the saved record goes
    // back once the reader has stopped.
    VELKLinkGlobal::setServerConfig(saved);
    EXPECT_EQ(VELKLinkGlobal::serverHost(VELKLinkEditionControl::ServerTypeTcp),
              QString::fromLatin1(TcpHost));
}

TEST(VELKCloudTest, ToBigEndian64WritesTheMostSignificantByteFirst)
{
    const quint64 value = VELKLinkGlobal::toBigEndian64(1);
    unsigned char bytes[8];
    // Copying the memory out shows the byte order itself, so the expectation holds on
    // little-endian and big-endian hosts alike.
    std::memcpy(bytes, &value, sizeof bytes);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(bytes), 8), QByteArray::fromHex("0000000000000001"));

    // Eight different bytes reveal any misplaced one; the value 1 above shows the position of just
    // one byte.
    const quint64 mixed = VELKLinkGlobal::toBigEndian64(0x0102030405060708ULL);
    std::memcpy(bytes, &mixed, sizeof bytes);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(bytes), 8), QByteArray::fromHex("0102030405060708"));
}

TEST(VELKCloudTest, MissingCatalogueWarnsAndRemovesTheEarlierOne)
{
    VELKCloud *cloud = facade();
    LanguageChangeCounter languageChanges;
    QCoreApplication::instance()->installEventFilter(&languageChanges);
    QtLogCapture warnings(QtWarningMsg);

    // The test catalogue ":/i18n/velk_cloud_eo.qm" stands in for the library's.
    cloud->setLanguage(QLocale(QLocale::Esperanto));
    EXPECT_EQ(languageChanges.count, 1);
    EXPECT_EQ(QCoreApplication::translate("VELKCloudTest", "源文本"), QStringLiteral("fonta teksto"));
    EXPECT_EQ(warnings.size(), 0);

    const QLocale missing(QLocale::French, QLocale::France);
    cloud->setLanguage(missing);
    // One event came from installing the Esperanto catalogue and the second from removing it. The
    // failed load installs nothing, so there is no third.
    EXPECT_EQ(languageChanges.count, 2) << "the earlier catalogue is removed";
    // With no translator that knows the text, translate() returns its source unchanged.
    EXPECT_EQ(QCoreApplication::translate("VELKCloudTest", "源文本"), QStringLiteral("源文本"));
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_EQ(warnings.messages().at(0),
              QStringLiteral("Failed to loading velk cloud localization for ") + missing.name());

    QCoreApplication::instance()->removeEventFilter(&languageChanges);
}

TEST(VELKCloudTest, QmlTypesOfTheControlsModule)
{
    VELKCloud *cloud = facade();
    // Must come before the components are compiled, or the import of VELK.Controls has nothing to
    // resolve to.
    cloud->registerCustomQmlType();
    QQmlEngine engine;

    QQmlComponent edition(&engine);
    edition.setData("import VELK.Controls 1.0\nVELKLinkEditionControl {}", QUrl());
    // create() hands ownership to the caller. Being declared after the engine, the object and its
    // component are also destroyed before it.
    std::unique_ptr<QObject> control(edition.create());
    ASSERT_TRUE(control) << edition.errorString().toStdString();
    EXPECT_TRUE(control->property("isReleaseEdition").toBool());

    QQmlComponent vocabulary(&engine);
    // Reads the enum value through the type's name, without an instance of VELKLinkDataStruct,
    // which the last part of this test shows cannot be created.
    vocabulary.setData(
        "import VELK.Controls 1.0\n"
        "VELKLinkEditionControl { property int ext: VELKLinkDataStruct.KeyExchangedExtensionExToken }",
        QUrl());
    std::unique_ptr<QObject> object(vocabulary.create());
    ASSERT_TRUE(object) << vocabulary.errorString().toStdString();
    EXPECT_EQ(object->property("ext").toInt(), 0x0401);

    QQmlComponent uncreatable(&engine);
    uncreatable.setData("import VELK.Controls 1.0\nVELKLinkDataStruct {}", QUrl());
    std::unique_ptr<QObject> none(uncreatable.create());
    EXPECT_FALSE(none);
    EXPECT_TRUE(uncreatable.errorString().contains(QStringLiteral("Can not be instanced!")))
        << uncreatable.errorString().toStdString();
}

} // namespace
