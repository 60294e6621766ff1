// The facade without a server: configuration accessors, the single
// instance, the stored TCP state, the offline verdict's source, language
// loading and QML registration.
#include "qt_wait.h"
#include "qt_log_capture.h"
#include "VELKCloud.h"
#include "VELKLinkClientTcp.h"
#include "VELKLinkClientUdp.h"
#include "VELKLinkGlobal.h"
#include "qt_printers.h"

#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTest>
#include <cstring>
#include <gtest/gtest.h>

namespace {

// The facade exists once per process: it is built on first use with a
// configuration that resolves no host, so that the TCP link settles in
// TransientFailure and stays there (the back-off step is an hour).
VELKCloud *facade()
{
    static VELKCloud *cloud = [] {
        VELKCloud::Config config;
        config.appKey = QStringLiteral("QZ7TX2LW5NB0R8YH3MVE");
        VELKCloud::setGlobalConfig(config);
        VELKCloud::LinkTimings timings;
        timings.tcpRetryStep = 3600 * 1000;
        VELKCloud::setLinkTimings(timings);
        return VELKCloud::instance();
    }();
    return cloud;
}

void waitForSettledTcpLink(VELKCloud *cloud)
{
    ASSERT_EVENTUALLY_EQ(cloud->tcpConnectivityState(), int(VELKLinkClientTcp::TransientFailure), 10000);
}

class LanguageChangeCounter : public QObject
{
public:
    int count = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::LanguageChange) {
            ++count;
        }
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
    EXPECT_EQ(first->thread(), QThread::currentThread());
}

TEST(VELKCloudTest, StoredTcpStateEmitsOnlyOnChange)
{
    VELKCloud *cloud = facade();
    waitForSettledTcpLink(cloud);
    QSignalSpy changed(cloud, &VELKCloud::tcpConnectivityStateChanged);
    ASSERT_TRUE(QMetaObject::invokeMethod(cloud, "setTcpConnectivityState", Q_ARG(int, 3)));
    ASSERT_TRUE(QMetaObject::invokeMethod(cloud, "setTcpConnectivityState", Q_ARG(int, 3)));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toInt(), 3);
    EXPECT_EQ(cloud->tcpConnectivityState(), 3);
    EXPECT_EQ(cloud->property("tcpConnectivityState").toInt(), 3);
    ASSERT_TRUE(QMetaObject::invokeMethod(cloud, "setTcpConnectivityState",
                                          Q_ARG(int, int(VELKLinkClientTcp::TransientFailure))));
}

TEST(VELKCloudTest, OnlyTheTcpLinkDeclaresTheServerOffline)
{
    VELKCloud *cloud = facade();
    QSignalSpy linkState(cloud, &VELKCloud::tcpLinkStateChanged);
    emit cloud->udpClientInstance()->serverIsOffline();
    QCoreApplication::processEvents();
    EXPECT_EQ(linkState.count(), 0);

    emit cloud->tcpClientInstance()->serverIsOffline();
    QCoreApplication::processEvents();
    ASSERT_EQ(linkState.count(), 1);
    EXPECT_FALSE(linkState.at(0).at(0).toBool());
}

TEST(VELKCloudTest, AccessorsAnswerAnyOtherServerTypeAsUdp)
{
    facade();
    const VELKCloud::Config saved = VELKCloud::globalConfig();
    VELKCloud::Config config = saved;
    config.tcpHost = QStringLiteral("tcp.invalid");
    config.tcpPort = 1111;
    config.udpHost = QStringLiteral("udp.invalid");
    config.udpPort = 2222;
    VELKCloud::setGlobalConfig(config);

    struct Row
    {
        int serverType;
        const char *host;
        quint16 port;
        const char *certificate;
    };
    const Row rows[] = {
        {VELKLinkEditionControl::ServerTypeTcp, "tcp.invalid", 1111, ":/cer/velk-as-101-server.cer"},
        {VELKLinkEditionControl::ServerTypeUdp, "udp.invalid", 2222, ":/cer/velk-as-102-server.cer"},
        {5, "udp.invalid", 2222, ":/cer/velk-as-102-server.cer"},
        {-1, "udp.invalid", 2222, ":/cer/velk-as-102-server.cer"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.serverType);
        EXPECT_EQ(VELKLinkGlobal::serverHost(row.serverType), QString::fromLatin1(row.host));
        EXPECT_EQ(VELKLinkGlobal::serverPort(row.serverType), row.port);
        EXPECT_EQ(VELKLinkGlobal::serverCertificatePath(row.serverType),
                  QString::fromLatin1(row.certificate));
    }
    EXPECT_EQ(VELKLinkGlobal::applicationKeyBytes(), QByteArray("QZ7TX2LW5NB0R8YH3MVE"));
    VELKCloud::setGlobalConfig(saved);
}

TEST(VELKCloudTest, ToBigEndian64WritesTheMostSignificantByteFirst)
{
    const quint64 value = VELKLinkGlobal::toBigEndian64(1);
    unsigned char bytes[8];
    std::memcpy(bytes, &value, sizeof bytes);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(bytes), 8), QByteArray::fromHex("0000000000000001"));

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
    EXPECT_EQ(languageChanges.count, 2) << "the earlier catalogue is removed";
    EXPECT_EQ(QCoreApplication::translate("VELKCloudTest", "源文本"), QStringLiteral("源文本"));
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_EQ(warnings.messages().at(0),
              QStringLiteral("Failed to loading velk cloud localization for ") + missing.name());

    QCoreApplication::instance()->removeEventFilter(&languageChanges);
}

TEST(VELKCloudTest, QmlTypesOfTheControlsModule)
{
    VELKCloud *cloud = facade();
    cloud->registerCustomQmlType();
    QQmlEngine engine;

    QQmlComponent edition(&engine);
    edition.setData("import VELK.Controls 1.0\nVELKLinkEditionControl {}", QUrl());
    std::unique_ptr<QObject> control(edition.create());
    ASSERT_TRUE(control) << edition.errorString().toStdString();
    EXPECT_TRUE(control->property("isReleaseEdition").toBool());

    QQmlComponent vocabulary(&engine);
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
