// The interface list: read when the kernel says the interfaces changed and
// never in between (a counting reader), looked at every 50 ms where the
// kernel says nothing. The kernel is the peer: in a network namespace of
// its own (unshare -rn, where user namespaces are allowed) the test adds and
// removes an interface with iproute2 and gives it only an IPv6 address.
#include "NetworkInterfaceManager.h"
#include "NetworkInterfaceWatcher.h"

#include "qt_printers.h"
#include "qt_wait.h"
#include "test_outcome.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTimer>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

namespace {

QStringList systemNames()
{
    // Asks Qt anew at each call and keeps the order of the system, because the comparison with the
    // manager's list includes the order.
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
    // The two lists run in parallel, so one row number means the same interface in both.
    EXPECT_EQ(manager.humanReadableNames().size(), manager.interfaceNames().size());
    ASSERT_FALSE(manager.interfaceNames().isEmpty());

    // One step outside the list at either end gives an invalid interface, which the caller can
    // test for.
    EXPECT_FALSE(manager.interfaceAt(-1).isValid());
    EXPECT_FALSE(manager.interfaceAt(manager.interfaceNames().size()).isValid());
    EXPECT_EQ(manager.interfaceAt(0).name(), manager.interfaceNames().first());
    EXPECT_EQ(manager.indexOf(manager.humanReadableNames().last()), manager.humanReadableNames().size() - 1);
    EXPECT_EQ(manager.indexOf(QStringLiteral("kestrow-no-such-interface")), -1);

    EXPECT_EQ(manager.addressOfInterface(QStringLiteral("lo"), QAbstractSocket::IPv4Protocol),
              QHostAddress(QHostAddress::LocalHost));
    EXPECT_TRUE(
        manager.addressOfInterface(QStringLiteral("kestrow-none"), QAbstractSocket::IPv4Protocol).isNull());
    // Seven bytes, where an Ethernet address has six, so no Ethernet card of the machine can
    // match.
    EXPECT_FALSE(manager.interfaceByHardwareAddress(QStringLiteral("02:00:5E:00:53:FF:EE")).isValid());

    // Nothing is reported while the set stays the same.
    QSignalSpy changed(&manager, &NetworkInterfaceManager::humanReadableNamesChanged);
    // Long enough for five looks if the manager has to poll, so an unchanged list would have had
    // its chance to be reported wrongly.
    QTest::qWait(5 * NetworkInterfaceManager::PollInterval);
    EXPECT_EQ(changed.count(), 0);

    QSignalSpy names(&manager, &NetworkInterfaceManager::interfaceNamesChanged);
    const QStringList before = manager.interfaceNames();
    // Setting an equal list is no change and sends no signal. A different one sends it once but
    // leaves the human-readable names alone, so the two lists can then differ in length.
    manager.setInterfaceNames(before);
    EXPECT_EQ(names.count(), 0);
    manager.setInterfaceNames(QStringList{QStringLiteral("x")});
    EXPECT_EQ(names.count(), 1);
    EXPECT_EQ(manager.humanReadableNames().size(), before.size()) << "human-readable names stay";
}

// findChildren goes down the whole tree of children, but a timer without a parent in that tree
// would not be seen here.
bool timerRuns(const QObject &object)
{
    for (const QTimer *timer : object.findChildren<QTimer *>()) {
        if (timer->isActive()) {
            return true;
        }
    }
    return false;
}

// Where the kernel tells of changes, nothing looks at the interfaces in
// between: an idle program opened a socket and failed an ioctl per
// interface twenty times a second.
TEST(NetworkInterfaceManagerTest, NothingLooksAtTheInterfacesWhileTheKernelSaysNothing)
{
    // Only asks whether such a socket can be made at all.
    const int probe = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, 0);
    if (probe < 0) {
        GTEST_SKIP() << "no netlink socket here: the manager looks every 50 ms";
    }
    ::close(probe);
    NetworkInterfaceManager manager;
    EXPECT_FALSE(timerRuns(manager)) << "no timer runs to look again";
}

// A watcher that says what the test tells it to.
class ToldWatcher : public NetworkInterfaceWatcher
{
public:
    bool start() override
    {
        // With failures = 3 the calls 1, 2 and 3 give false and the fourth gives true; with 0 the
        // first succeeds.
        ++starts;
        return watching = starts > failures;
    }
    bool isWatching() const override { return watching; }

    int failures = 0; // starts that fail before one succeeds
    int starts = 0;
    bool watching = false;
};

struct CountingReader
{
    NetworkInterfaceManager::Names names{{"Loopback", "Ethernet"}, {"lo", "eth0"}};
    int reads = 0;
    NetworkInterfaceManager::Reader reader()
    {
        // The function keeps a pointer to this object, so the reader's source must outlive the
        // manager; the tests declare it first for that. It returns a copy of names, which a test
        // can change between two reads.
        return [this] {
            ++reads;
            return names;
        };
    }
};

TEST(NetworkInterfaceManagerTest, TheListIsReadOnceAndAgainOnlyWhenTheWatcherSaysItChanged)
{
    CountingReader source;
    auto *watcher = new ToldWatcher;
    NetworkInterfaceManager manager(source.reader(), watcher);
    EXPECT_EQ(source.reads, 1);
    EXPECT_EQ(watcher->starts, 1);
    EXPECT_TRUE(manager.isWatching());
    EXPECT_FALSE(timerRuns(manager));
    EXPECT_EQ(manager.interfaceNames(), QStringList({"lo", "eth0"}));
    EXPECT_EQ(manager.humanReadableNames(), QStringList({"Loopback", "Ethernet"}));

    QStringList order;
    QObject::connect(&manager, &NetworkInterfaceManager::humanReadableNamesChanged,
                     [&](const QStringList &names) { order << QStringLiteral("human ") + names.join(','); });
    QObject::connect(&manager, &NetworkInterfaceManager::interfaceNamesChanged,
                     [&](const QStringList &names) { order << QStringLiteral("names ") + names.join(','); });
    // Each row starts from the state the row before it left. What counts is the set of system
    // names: a new order or a new human-readable name reports nothing, while usb0 becoming usb1
    // reports both lists, although the human-readable one is the same.
    const struct
    {
        const char *what;
        NetworkInterfaceManager::Names names;
        QStringList reported;
    } rows[] = {
        {"nothing changed", {{"Loopback", "Ethernet"}, {"lo", "eth0"}}, {}},
        {"a new order", {{"Ethernet", "Loopback"}, {"eth0", "lo"}}, {}},
        {"only a human-readable name", {{"Loopback", "LAN"}, {"lo", "eth0"}}, {}},
        {"an adapter plugged in",
         {{"Loopback", "Ethernet", "USB"}, {"lo", "eth0", "usb0"}},
         {"human Loopback,Ethernet,USB", "names lo,eth0,usb0"}},
        {"one renamed",
         {{"Loopback", "Ethernet", "USB"}, {"lo", "eth0", "usb1"}},
         {"human Loopback,Ethernet,USB", "names lo,eth0,usb1"}},
        {"it goes again",
         {{"Loopback", "Ethernet"}, {"lo", "eth0"}},
         {"human Loopback,Ethernet", "names lo,eth0"}},
    };
    int reads = source.reads;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        order.clear();
        source.names = row.names;
        // The checks follow without waiting, so the read and both signals have to happen within
        // this emit.
        emit watcher->changed();
        EXPECT_EQ(source.reads, ++reads) << "one read per announcement";
        EXPECT_EQ(order, row.reported);
    }
    EXPECT_FALSE(timerRuns(manager));
}

TEST(NetworkInterfaceManagerTest, WhereTheKernelSaysNothingItLooksEvery50msAndTriesToWatchAgain)
{
    CountingReader source;
    auto *watcher = new ToldWatcher;
    // Must be set before the manager is made, because its constructor already calls start once.
    watcher->failures = 3;
    NetworkInterfaceManager manager(source.reader(), watcher);
    EXPECT_FALSE(manager.isWatching());
    EXPECT_TRUE(timerRuns(manager));
    QSignalSpy names(&manager, &NetworkInterfaceManager::interfaceNamesChanged);
    source.names = {{"Loopback"}, {"lo"}};
    // Found by looking, then each look tries to watch; once it does, no more looks.
    ASSERT_EVENTUALLY(names.count() == 1, 2000);
    ASSERT_EVENTUALLY(manager.isWatching(), 2000);
    // The constructor's start is the first failure, the looks add two more, and the third look
    // makes the fourth start, which succeeds. That gives one read at first plus three looks, so 4
    // reads as well.
    EXPECT_EQ(watcher->starts, 4);
    EXPECT_FALSE(timerRuns(manager));
    EXPECT_EQ(source.reads, 4) << "the first read and one per look";
}

bool ip(const QStringList &arguments, QString *error = nullptr)
{
    QProcess p;
    p.start(QStringLiteral("ip"), arguments);
    // The exit status is checked too, because the exit code means nothing after a crash. The error
    // text is filled only on failure.
    const bool ok = kestrow_test::waitForFinished(p, 10000) && p.exitStatus() == QProcess::NormalExit &&
                    p.exitCode() == 0;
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
    // Taken as a base so the test does not depend on what a new namespace contains.
    const int before = manager.interfaceNames().size();
    QSignalSpy human(&manager, &NetworkInterfaceManager::humanReadableNamesChanged);
    QSignalSpy names(&manager, &NetworkInterfaceManager::interfaceNamesChanged);

    QString error;
    // A bridge needs no hardware; some kernels lack the dummy type.
    ASSERT_TRUE(ip({"link", "add", "kt0", "type", "bridge"}, &error)) << error.toStdString();
    ASSERT_EVENTUALLY(names.count() == 1, 2000);
    // Needs no wait of its own: the human-readable signal is sent before the one just awaited.
    EXPECT_EQ(human.count(), 1);
    EXPECT_EQ(manager.interfaceNames().size(), before + 1);
    EXPECT_TRUE(manager.interfaceNames().contains(QStringLiteral("kt0")));
    // Works with the system name because Qt gives the interface name as the human-readable one on
    // Linux.
    const int row = manager.indexOf(QStringLiteral("kt0"));
    ASSERT_GE(row, 0);
    EXPECT_EQ(manager.interfaceAt(row).name(), QStringLiteral("kt0"));
    EXPECT_EQ(manager.interfaceByHardwareAddress(manager.interfaceAt(row).hardwareAddress()).name(),
              QStringLiteral("kt0"));

    // Only an IPv6 address: asked for IPv4, nothing.
    ASSERT_TRUE(ip({"link", "set", "kt0", "up"}, &error)) << error.toStdString();
    // The nodad option leaves out duplicate address detection, so the address is not held as
    // tentative first and can be asked for at once.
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
    // A trial run with the same rights the child needs. Its namespace ends with the process, so
    // its kt0 does not clash with the one the child adds.
    QProcess probe;
    probe.start(QStringLiteral("unshare"),
                {QStringLiteral("-rn"), QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("add"),
                 QStringLiteral("kt0"), QStringLiteral("type"), QStringLiteral("bridge")});
    if (!kestrow_test::waitForFinished(probe, 10000) || probe.exitCode() != 0) {
        GTEST_SKIP() << "cannot make a network namespace with an interface here: "
                     << probe.readAllStandardError().toStdString();
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KESTROW_IN_NETNS"), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    // Joins both channels, so the text shown on failure also holds what the child wrote to
    // standard error.
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral("unshare"), {QStringLiteral("-rn"), QCoreApplication::applicationFilePath(),
                                            QStringLiteral("--gtest_filter=NetworkInterfaceNamespace.*")});
    ASSERT_TRUE(kestrow_test::waitForFinished(child, 60000));
    const QByteArray out = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    // A skipped test or a filter that matches nothing also ends with 0, so the line that reports
    // the test as passed is required too.
    EXPECT_TRUE(out.contains("[       OK ] NetworkInterfaceNamespace.AddedAndRemovedInterfaces"))
        << out.toStdString();
}

} // namespace
