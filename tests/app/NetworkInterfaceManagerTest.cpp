// The interface list. The kernel is the peer: in a network namespace of its
// own (unshare -rn, where user namespaces are allowed) the test adds and
// removes an interface with iproute2 and gives it only an IPv6 address.
#include "NetworkInterfaceManager.h"

#include "qt_printers.h"
#include "qt_wait.h"
#include "test_outcome.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <gtest/gtest.h>

namespace {

QStringList systemNames()
{
    QStringList names;
    for (const QNetworkInterface &i : QNetworkInterface::allInterfaces()) {
        names.append(i.name());
    }
    return names;
}

TEST(NetworkInterfaceManagerTest, ListsTheSystemsInterfaces)
{
    NetworkInterfaceManager manager;
    EXPECT_EQ(manager.interfaceNames(), systemNames());
    EXPECT_EQ(manager.humanReadableNames().size(), manager.interfaceNames().size());
    ASSERT_FALSE(manager.interfaceNames().isEmpty());

    EXPECT_FALSE(manager.interfaceAt(-1).isValid());
    EXPECT_FALSE(manager.interfaceAt(manager.interfaceNames().size()).isValid());
    EXPECT_EQ(manager.interfaceAt(0).name(), manager.interfaceNames().first());
    EXPECT_EQ(manager.indexOf(manager.humanReadableNames().last()), manager.humanReadableNames().size() - 1);
    EXPECT_EQ(manager.indexOf(QStringLiteral("kestrow-no-such-interface")), -1);

    EXPECT_EQ(manager.addressOfInterface(QStringLiteral("lo"), QAbstractSocket::IPv4Protocol),
              QHostAddress(QHostAddress::LocalHost));
    EXPECT_TRUE(
        manager.addressOfInterface(QStringLiteral("kestrow-none"), QAbstractSocket::IPv4Protocol).isNull());
    EXPECT_FALSE(manager.interfaceByHardwareAddress(QStringLiteral("02:00:5E:00:53:FF:EE")).isValid());

    // The poll reports nothing while the set stays the same.
    QSignalSpy changed(&manager, &NetworkInterfaceManager::humanReadableNamesChanged);
    QTest::qWait(5 * NetworkInterfaceManager::PollInterval);
    EXPECT_EQ(changed.count(), 0);

    QSignalSpy names(&manager, &NetworkInterfaceManager::interfaceNamesChanged);
    const QStringList before = manager.interfaceNames();
    manager.setInterfaceNames(before);
    EXPECT_EQ(names.count(), 0);
    manager.setInterfaceNames(QStringList{QStringLiteral("x")});
    EXPECT_EQ(names.count(), 1);
    EXPECT_EQ(manager.humanReadableNames().size(), before.size()) << "human-readable names stay";
}

bool ip(const QStringList &arguments, QString *error = nullptr)
{
    QProcess p;
    p.start(QStringLiteral("ip"), arguments);
    const bool ok = p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (!ok && error) {
        *error = QString::fromLocal8Bit(p.readAllStandardError());
    }
    return ok;
}

// Runs inside the namespace (see KernelChangesAreReported).
TEST(NetworkInterfaceNamespace, AddedAndRemovedInterfaces)
{
    if (!qEnvironmentVariableIsSet("KESTROW_IN_NETNS")) {
        SKIP_RUNS_ELSEWHERE("runs in a network namespace, started by KernelChangesAreReported");
    }
    NetworkInterfaceManager manager;
    const int before = manager.interfaceNames().size();
    QSignalSpy human(&manager, &NetworkInterfaceManager::humanReadableNamesChanged);
    QSignalSpy names(&manager, &NetworkInterfaceManager::interfaceNamesChanged);

    QString error;
    // A bridge needs no hardware; some kernels lack the dummy type.
    ASSERT_TRUE(ip({"link", "add", "kt0", "type", "bridge"}, &error)) << error.toStdString();
    ASSERT_EVENTUALLY(names.count() == 1, 2000);
    EXPECT_EQ(human.count(), 1);
    EXPECT_EQ(manager.interfaceNames().size(), before + 1);
    EXPECT_TRUE(manager.interfaceNames().contains(QStringLiteral("kt0")));
    const int row = manager.indexOf(QStringLiteral("kt0"));
    ASSERT_GE(row, 0);
    EXPECT_EQ(manager.interfaceAt(row).name(), QStringLiteral("kt0"));
    EXPECT_EQ(manager.interfaceByHardwareAddress(manager.interfaceAt(row).hardwareAddress()).name(),
              QStringLiteral("kt0"));

    // Only an IPv6 address: asked for IPv4, nothing.
    ASSERT_TRUE(ip({"link", "set", "kt0", "up"}, &error)) << error.toStdString();
    ASSERT_TRUE(ip({"-6", "addr", "add", "fd00:4b54::1/64", "dev", "kt0", "nodad"}, &error))
        << error.toStdString();
    EXPECT_TRUE(manager.addressOfInterface(QStringLiteral("kt0"), QAbstractSocket::IPv4Protocol).isNull());
    EXPECT_EQ(manager.addressOfInterface(QStringLiteral("kt0"), QAbstractSocket::IPv6Protocol),
              QHostAddress(QStringLiteral("fd00:4b54::1")));
    QTest::qWait(5 * NetworkInterfaceManager::PollInterval);
    EXPECT_EQ(names.count(), 1) << "an address change is not a change of the list";

    ASSERT_TRUE(ip({"link", "del", "kt0"}, &error)) << error.toStdString();
    ASSERT_EVENTUALLY(names.count() == 2, 2000);
    EXPECT_EQ(human.count(), 2);
    EXPECT_EQ(manager.interfaceNames().size(), before);
    EXPECT_FALSE(manager.interfaceAt(manager.interfaceNames().size()).isValid());
}

TEST(NetworkInterfaceManagerTest, KernelChangesAreReported)
{
    if (QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("ip")).isEmpty()) {
        GTEST_SKIP() << "needs unshare (util-linux) and ip (iproute2)";
    }
    QProcess probe;
    probe.start(QStringLiteral("unshare"),
                {QStringLiteral("-rn"), QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("add"),
                 QStringLiteral("kt0"), QStringLiteral("type"), QStringLiteral("bridge")});
    if (!probe.waitForFinished(10000) || probe.exitCode() != 0) {
        GTEST_SKIP() << "cannot make a network namespace with an interface here: "
                     << probe.readAllStandardError().toStdString();
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KESTROW_IN_NETNS"), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral("unshare"), {QStringLiteral("-rn"), QCoreApplication::applicationFilePath(),
                                            QStringLiteral("--gtest_filter=NetworkInterfaceNamespace.*")});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QByteArray out = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains("[       OK ] NetworkInterfaceNamespace.AddedAndRemovedInterfaces"))
        << out.toStdString();
}

} // namespace
