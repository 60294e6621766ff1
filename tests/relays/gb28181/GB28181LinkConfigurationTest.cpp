// The GB28181 link's configuration: the relay-store keys, comparison and
// copies, the password as the one secret, the network interface found by
// hardware address and by name, the relayed device followed in the user's
// model, and the link-type table entry.
#include "GB28181LinkConfiguration.h"
#include "GB28181Link.h"
#include "GB28181LinkTypes.h"
#include "LinkTypes.h"
#include "VELKLinkTerminal.h"
#include "closed_cloud.h"

#include <QNetworkInterface>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

namespace {

// The loopback interface, which every machine has.
QNetworkInterface loopback()
{
    // Gives the first interface flagged as loopback. If there is none, the default-constructed
    // result is invalid, so a test has to check isValid() before it relies on the name or address.
    for (const QNetworkInterface &i : QNetworkInterface::allInterfaces()) {
        if (i.flags() & QNetworkInterface::IsLoopBack)
            return i;
    }
    return {};
}

// Sets the user-editable fields except the network interface, which a test picks itself when it
// needs one. The device ID matches no terminal in the model, so the device name set here stays; a
// bound terminal would replace it with its own, as FollowsTheRelayedDevice shows.
void fill(GB28181LinkConfiguration &c)
{
    c.setRemoteHost(QStringLiteral("192.168.1.10"));
    c.setRemotePort(5060);
    c.setUsername("34020000001320000001");
    c.setPassword("12345678");
    c.setServerID("34020000002000000001");
    c.setDeviceName(QStringLiteral("机库摄像机"));
    c.setChannelID("34020000001320000002");
    c.setDeviceID("DEV-NOT-IN-THE-MODEL");
}

class GB28181LinkConfigurationTest : public ::testing::Test
{
protected:
    // Sets up the closed cloud user before each test body runs, as a configuration looks up its
    // relayed device in that user's model. The returned user is needed only where a test edits the
    // model.
    void SetUp() override { closedCloudUser(); }
};

TEST_F(GB28181LinkConfigurationTest, StoreKeysRoundTrip)
{
    const QNetworkInterface lo = loopback();
    ASSERT_TRUE(lo.isValid());
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("RemoverManager.ini"));
    GB28181LinkConfiguration saved;
    fill(saved);
    saved.setNetworkHumanReadableName(lo.humanReadableName());
    {
        // The block limits this object's life: its destructor writes pending changes to the file
        // before a second QSettings opens the same path.
        QSettings settings(file, QSettings::IniFormat);
        ASSERT_TRUE(saved.save(&settings, QStringLiteral("Remover0/Link")));
        settings.beginGroup(QStringLiteral("Remover0/Link"));
        // The whole key list is compared, so a key added, dropped or renamed fails here. The
        // server ID is stored under "serviceID", and a store already written depends on that
        // spelling.
        EXPECT_EQ(settings.childKeys(),
                  (QStringList{"channelID", "deviceID", "deviceName", "host", "networkInterface", "password",
                               "port", "serviceID", "username"}));
        EXPECT_EQ(settings.value("host").toString(), "192.168.1.10");
        EXPECT_EQ(settings.value("port").toInt(), 5060);
        EXPECT_EQ(settings.value("serviceID").toByteArray(), "34020000002000000001");
        // The interface was chosen by its readable name but is stored as a hardware address.
        // Loading has to turn that address back into the names checked further down.
        EXPECT_EQ(settings.value("networkInterface").toString(), lo.hardwareAddress());
    }
    QSettings settings(file, QSettings::IniFormat);
    GB28181LinkConfiguration loaded;
    // Attached before load(), since a spy records only what is emitted after it is connected.
    QSignalSpy anyChange(&loaded, &GB28181LinkConfiguration::remoteHostChanged);
    ASSERT_TRUE(loaded.load(&settings, QStringLiteral("Remover0/Link")));
    EXPECT_EQ(anyChange.count(), 0); // read, not edited
    EXPECT_EQ(loaded.remoteHost(), "192.168.1.10");
    EXPECT_EQ(loaded.remotePort(), 5060);
    EXPECT_EQ(loaded.username(), "34020000001320000001");
    EXPECT_EQ(loaded.password(), "12345678");
    EXPECT_EQ(loaded.serverID(), "34020000002000000001");
    EXPECT_EQ(loaded.deviceName(), QStringLiteral("机库摄像机"));
    EXPECT_EQ(loaded.deviceID(), "DEV-NOT-IN-THE-MODEL");
    EXPECT_EQ(loaded.channelID(), "34020000001320000002");
    EXPECT_EQ(loaded.networkInterfaceName(), lo.name());
    EXPECT_EQ(loaded.networkHumanReadableName(), lo.humanReadableName());
    EXPECT_EQ(loaded.snapshot().networkInterfaceName, lo.name());
    EXPECT_TRUE(loaded.equal(&saved));

    // Host and port are required; the rest reads as empty.
    settings.setValue(QStringLiteral("Remover1/Link/host"), QStringLiteral("10.0.0.1"));
    // No group is open on this second QSettings, so the keys are written with their full path. At
    // this point the group holds a host but no port, and load() must return false.
    GB28181LinkConfiguration partial;
    EXPECT_FALSE(partial.load(&settings, QStringLiteral("Remover1/Link")));
    // 99999 is above the 16-bit maximum of 65535. Plain truncation would give 99999 - 65536 =
    // 34463, a valid-looking but wrong port, so load() has to refuse the value, leave the port at
    // 0 and name the bad number in storeError().
    settings.setValue(QStringLiteral("Remover1/Link/port"), 99999);
    EXPECT_FALSE(partial.load(&settings, QStringLiteral("Remover1/Link")));
    EXPECT_EQ(partial.remotePort(), 0) << "a port that is none is not taken as another";
    EXPECT_TRUE(partial.storeError().contains(QStringLiteral("99999")));
    settings.setValue(QStringLiteral("Remover1/Link/port"), 15060);
    GB28181LinkConfiguration whole;
    EXPECT_TRUE(whole.load(&settings, QStringLiteral("Remover1/Link")));
    EXPECT_EQ(whole.remotePort(), 15060);
    EXPECT_TRUE(whole.username().isEmpty());
    EXPECT_TRUE(whole.networkInterfaceName().isEmpty());
}

TEST_F(GB28181LinkConfigurationTest, EqualityCopiesAndTheSecret)
{
    GB28181LinkConfiguration a;
    fill(a);
    GB28181LinkConfiguration b(a);
    EXPECT_EQ(b.type(), LinkConfiguration::TypeGB28181);
    EXPECT_EQ(b.password(), a.password());
    EXPECT_EQ(b.channelID(), a.channelID());
    b.setPassword("another");
    b.setDeviceName(QStringLiteral("Cam"));
    // This is the IPv4-mapped IPv6 form of the host that fill() set. The host does take part in
    // equal(), so the two spellings must count as one address.
    b.setRemoteHost(QStringLiteral("::ffff:192.168.1.10"));
    EXPECT_TRUE(a.equal(&b)); // password, name and interface are not compared
    // Each row alters one field that takes part in equality. A field newly added to equal() needs
    // a row here.
    struct Row
    {
        const char *what;
        std::function<void(GB28181LinkConfiguration &)> change;
    } rows[] = {
        {"host", [](auto &c) { c.setRemoteHost(QStringLiteral("192.168.1.11")); }},
        {"port", [](auto &c) { c.setRemotePort(5061); }},
        {"user", [](auto &c) { c.setUsername("34020000001320000009"); }},
        {"server", [](auto &c) { c.setServerID("34020000002000000009"); }},
        {"channel", [](auto &c) { c.setChannelID("34020000001320000009"); }},
        {"device", [](auto &c) { c.setDeviceID("OTHER"); }},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // A fresh copy for each row keeps changes from piling up, so a mismatch can come only from
        // the field named in the trace.
        GB28181LinkConfiguration c(a);
        r.change(c);
        EXPECT_FALSE(a.equal(&c));
    }

    GB28181LinkConfiguration target;
    // Unlike load(), copyFrom() announces what it changes: the password goes from empty to
    // "another" and is signalled once.
    QSignalSpy passwords(&target, &GB28181LinkConfiguration::passwordChanged);
    target.copyFrom(&b);
    EXPECT_TRUE(target.equal(&b));
    // Checked separately because equal() ignores the password and would pass without it.
    EXPECT_EQ(target.password(), "another");
    EXPECT_EQ(passwords.count(), 1);

    EXPECT_EQ(a.secretNames(), QStringList{"password"});
    EXPECT_EQ(a.secret(QStringLiteral("password")), "12345678");
    // The username is set, yet asking for it as a secret gives nothing: secret() answers only for
    // names that secretNames() lists.
    EXPECT_TRUE(a.secret(QStringLiteral("username")).isEmpty());
    a.setSecret(QStringLiteral("password"), "from the keyring");
    EXPECT_EQ(a.snapshot().password, "from the keyring");
    EXPECT_EQ(a.hook(), GB28181ConfigurationHook::instance());
}

TEST_F(GB28181LinkConfigurationTest, InterfaceByHardwareAddressAndByName)
{
    const QNetworkInterface lo = loopback();
    ASSERT_TRUE(lo.isValid());
    GB28181LinkConfiguration c;
    QSignalSpy names(&c, &GB28181LinkConfiguration::networkHumanReadableNameChanged);
    // An unknown name is dropped without a signal, while an unknown hardware address, further
    // down, is kept. A stored address therefore survives its adapter being absent.
    c.setNetworkHumanReadableName(QStringLiteral("no such interface"));
    EXPECT_TRUE(c.networkHardwareAddress().isEmpty());
    EXPECT_EQ(names.count(), 0);
    c.setNetworkHumanReadableName(lo.humanReadableName());
    EXPECT_EQ(c.networkHardwareAddress(), lo.hardwareAddress());
    EXPECT_EQ(c.networkInterfaceName(), lo.name());
    EXPECT_EQ(names.count(), 1);

    // An address no interface has is kept, the names stay as they were.
    GB28181LinkConfiguration gone;
    gone.setNetworkHardwareAddress(QStringLiteral("02:00:5E:10:00:01"));
    EXPECT_EQ(gone.networkHardwareAddress(), "02:00:5E:10:00:01");
    EXPECT_TRUE(gone.networkInterfaceName().isEmpty());
    GB28181LinkConfiguration copy(c);
    EXPECT_EQ(copy.networkInterfaceName(), lo.name());
}

TEST_F(GB28181LinkConfigurationTest, FollowsTheRelayedDevice)
{
    VELKLinkUser *user = closedCloudUser();
    GB28181LinkConfiguration c;
    QSignalSpy online(&c, &GB28181LinkConfiguration::onlineChanged);
    // The ID is set before the model has such a terminal, so the configuration stays unbound and
    // offline until one appears.
    c.setDeviceID("GBDEVICE000000000001");
    EXPECT_EQ(c.boundDevice(), nullptr);
    EXPECT_FALSE(c.online());

    // The device comes into the model: bound at the list's change.
    user->addTerminal("GBDEVICE000000000001", QStringLiteral("Cam"), false, QByteArray());
    VELKLinkTerminal *device = user->getVelkLinkTerminalByCID("GBDEVICE000000000001");
    ASSERT_NE(device, nullptr);
    // Nothing was called on the configuration since setDeviceID(); the binding comes from the
    // model's change alone.
    EXPECT_EQ(c.boundDevice(), device);
    EXPECT_EQ(c.deviceName(), "Cam");
    device->setOnlineStatus(true);
    EXPECT_TRUE(c.online());
    EXPECT_TRUE(c.snapshot().online);
    device->setRemark(QStringLiteral("机库"));
    EXPECT_EQ(c.snapshot().deviceName, QStringLiteral("机库"));
    device->setOnlineStatus(false);
    EXPECT_FALSE(c.online());
    // Two changes, offline to online and back. Binding the device and renaming it must not add to
    // the count.
    EXPECT_EQ(online.count(), 2);

    // A configuration made for a device already there takes its state at once.
    device->setOnlineStatus(true);
    GB28181LinkConfiguration later;
    later.setDeviceID("GBDEVICE000000000001");
    EXPECT_TRUE(later.online());
    EXPECT_EQ(later.deviceName(), QStringLiteral("机库"));

    // Gone from the model: offline, and its signals no longer reach the configuration.
    user->removeTerminal("GBDEVICE000000000001");
    // The configuration was online just before the removal, so the offline state can only come
    // from losing the terminal. The device pointer must not be used from here on.
    EXPECT_EQ(later.boundDevice(), nullptr);
    EXPECT_FALSE(later.online());
}

TEST_F(GB28181LinkConfigurationTest, LinkTypeTable)
{
    // Registration has to come before the factory call, which finds the class to build by its type
    // value.
    registerGB28181LinkTypes();
    std::unique_ptr<LinkConfiguration> made(
        LinkConfiguration::createLinkConfiguration(LinkConfiguration::TypeGB28181));
    auto *gb = qobject_cast<GB28181LinkConfiguration *>(made.get());
    ASSERT_NE(gb, nullptr);
    fill(*gb);
    // Cloning goes through the base class, so the cast below checks that the copy kept its
    // concrete type before its fields are compared.
    std::unique_ptr<LinkConfiguration> clone(LinkConfiguration::cloneLinkConfiguration(gb));
    ASSERT_NE(qobject_cast<GB28181LinkConfiguration *>(clone.get()), nullptr);
    EXPECT_TRUE(clone->equal(gb));
}

} // namespace
