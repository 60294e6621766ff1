// The render environment over fake sysfs trees: which adapter counts, its
// names (from a small PCI id database of the test and from Debian's), and
// whether hardware decoding is allowed on it.
#include "RenderEnvironment.h"
#include "FormatByteSize.h"
#include "GraphicsAdapter.h"
#include "PciIds.h"

#include "qt_printers.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// The layout is that of pci.ids: a vendor starts at the margin, its devices follow after one tab,
// a subsystem of a device after two, and the lines from "C 03" on are device classes, not vendors.
// The expected renderer texts below are a vendor name and a device name from here joined by a
// space, so a change of wording here must be made in the cases too. Intel's device 0000 is left
// out on purpose of its case, which expects "Device 0000" in place of a name.
const char *Database = "# test database\n"
                       "1002  Advanced Micro Devices, Inc. [AMD/ATI]\n"
                       "\t67df  Ellesmere [Radeon RX 470/480/570/570X/580/580X/590]\n"
                       "\t\t1043 0517  RX 580\n"
                       "10de  NVIDIA Corporation\n"
                       "\t1b80  GP104 [GeForce GTX 1080]\n"
                       "8086  Intel Corporation\n"
                       "\t0412  Xeon E3-1200 v3/4th Gen Core Processor Integrated Graphics Controller\n"
                       "\t5912  HD Graphics 630\n"
                       "C 03  Display controller\n"
                       "\t00  VGA compatible controller\n";

// One cardN folder to be created. With sameDeviceAs set, only the link is made and the IDs and
// memory sizes are ignored.
struct Card
{
    Card(const QString &name, uint vendor, uint device, uint subVendor = 0, uint subDevice = 0,
         qlonglong vram = -1, qlonglong gtt = -1, const QString &sameDeviceAs = QString())
        : name(name), vendor(vendor), device(device), subVendor(subVendor), subDevice(subDevice), vram(vram),
          gtt(gtt), sameDeviceAs(sameDeviceAs)
    {
    }
    QString name; // "card0"
    uint vendor;
    uint device;
    uint subVendor;
    uint subDevice;
    // Only a negative size leaves the file out; 0 would write a file that says 0.
    qlonglong vram; // -1: no such file
    qlonglong gtt;
    QString sameDeviceAs; // a card whose device folder this one links to
};

// A fake /sys under a temporary folder, with the database beside it.
class FakeSysfs
{
public:
    // Builds the whole tree at once, so it has to exist before an adapter manager is given root().
    // The cards are created in the order of the list, which lets a case put card1 before card0 and
    // show that this order does not matter.
    explicit FakeSysfs(const QList<Card> &cards, const QStringList &otherEntries = {})
    {
        QDir(dir.path()).mkpath(QStringLiteral("sys/class/drm"));
        const QString drm = dir.filePath(QStringLiteral("sys/class/drm"));
        for (const Card &card : cards) {
            const QString cardDir = drm + QLatin1Char('/') + card.name;
            QDir().mkpath(cardDir);
            // A second card for the same PCI device is a link to the first one's device folder, so
            // both resolve to one path. The link holds an absolute path inside the temporary
            // folder, and the encoded names are temporaries that live until the call returns.
            if (!card.sameDeviceAs.isEmpty()) {
                ::symlink(
                    QFile::encodeName(drm + QLatin1Char('/') + card.sameDeviceAs + QStringLiteral("/device"))
                        .constData(),
                    QFile::encodeName(cardDir + QStringLiteral("/device")).constData());
                continue;
            }
            const QString device = cardDir + QStringLiteral("/device");
            QDir().mkpath(device);
            // Four hex digits padded with zeros, with prefix and line end as in sysfs: 0x412 is
            // written as "0x0412".
            write(device + QStringLiteral("/vendor"),
                  QStringLiteral("0x%1\n").arg(card.vendor, 4, 16, QLatin1Char('0')));
            write(device + QStringLiteral("/device"),
                  QStringLiteral("0x%1\n").arg(card.device, 4, 16, QLatin1Char('0')));
            write(device + QStringLiteral("/subsystem_vendor"),
                  QStringLiteral("0x%1\n").arg(card.subVendor, 4, 16, QLatin1Char('0')));
            write(device + QStringLiteral("/subsystem_device"),
                  QStringLiteral("0x%1\n").arg(card.subDevice, 4, 16, QLatin1Char('0')));
            if (card.vram >= 0) {
                write(device + QStringLiteral("/mem_info_vram_total"),
                      QString::number(card.vram) + QLatin1Char('\n'));
            }
            if (card.gtt >= 0) {
                write(device + QStringLiteral("/mem_info_gtt_total"),
                      QString::number(card.gtt) + QLatin1Char('\n'));
            }
        }
        // These entries get no device folder; they stand for connectors, render nodes and the
        // version entry, which must not count as adapters.
        for (const QString &entry : otherEntries) {
            QDir().mkpath(drm + QLatin1Char('/') + entry);
        }
        database = dir.filePath(QStringLiteral("pci.ids"));
        write(database, QString::fromLatin1(Database));
    }

    QString root() const { return dir.path(); }
    QString database;

private:
    // ASSERT_TRUE returns from the function it stands in, so it needs one that returns void and
    // cannot be used in the constructor itself. A file that cannot be opened marks the test as
    // failed, but the constructor goes on with the next one.
    static void write(const QString &path, const QString &text)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.toUtf8());
    }
    // Removes the tree when the object is destroyed, so root() and database name existing paths
    // only as long as the FakeSysfs lives.
    QTemporaryDir dir;
};

// The tree to build, then what the environment must answer for it. The cases are initialised by
// position, so a new field in the middle shifts the values of each case.
struct EnvironmentCase
{
    const char *name;
    QList<Card> cards;
    QStringList otherEntries;
    QString vendor;
    QString renderer;
    uint vendorID;
    uint deviceID;
    bool intel;
    bool nvidia;
    // The answer for the default acceleration and for DXVA2; QSV is checked against the intel
    // field instead.
    bool hardwareAllowed;
};

TEST(RenderEnvironment, FirstAdapterDecidesNamesAndHardwareDecoding)
{
    // Without an adapter the names are empty and the IDs 0, yet hardware decoding is allowed;
    // device 0 is refused only together with Intel's vendor ID. The card2 and card10 case tells
    // order by number from order by text, where "card10" would come first.
    const EnvironmentCase cases[] = {
        {"no_drm_cards", {}, {}, QString(), QString(), 0, 0, false, false, true},
        {"only_connectors_and_render_nodes",
         {},
         {QStringLiteral("card0-HDMI-A-1"), QStringLiteral("renderD128"), QStringLiteral("version")},
         QString(),
         QString(),
         0,
         0,
         false,
         false,
         true},
        {"intel_blacklisted_0412",
         {{QStringLiteral("card0"), 0x8086, 0x0412}},
         {},
         QStringLiteral("INTEL"),
         QStringLiteral(
             "Intel Corporation Xeon E3-1200 v3/4th Gen Core Processor Integrated Graphics Controller"),
         0x8086,
         0x0412,
         true,
         false,
         false},
        {"intel_5912_allowed",
         {{QStringLiteral("card0"), 0x8086, 0x5912}},
         {},
         QStringLiteral("INTEL"),
         QStringLiteral("Intel Corporation HD Graphics 630"),
         0x8086,
         0x5912,
         true,
         false,
         true},
        {"intel_device_0_refused",
         {{QStringLiteral("card0"), 0x8086, 0x0000}},
         {},
         QStringLiteral("INTEL"),
         QStringLiteral("Intel Corporation Device 0000"),
         0x8086,
         0,
         true,
         false,
         false},
        {"nvidia_allowed",
         {{QStringLiteral("card0"), 0x10de, 0x1b80}},
         {},
         QStringLiteral("NVIDIA"),
         QStringLiteral("NVIDIA Corporation GP104 [GeForce GTX 1080]"),
         0x10de,
         0x1b80,
         false,
         true,
         true},
        {"amd",
         {{QStringLiteral("card0"), 0x1002, 0x67df}},
         {},
         QStringLiteral("ATI"),
         QStringLiteral(
             "Advanced Micro Devices, Inc. [AMD/ATI] Ellesmere [Radeon RX 470/480/570/570X/580/580X/590]"),
         0x1002,
         0x67df,
         false,
         false,
         true},
        {"unknown_vendor",
         {{QStringLiteral("card0"), 0x1234, 0x1111}},
         {},
         QStringLiteral("Unknow"),
         QStringLiteral("Device 1234:1111"),
         0x1234,
         0x1111,
         false,
         false,
         true},
        // Integrated and discrete graphics: the first card counts, by number.
        {"two_adapters_first_counts",
         {{QStringLiteral("card1"), 0x8086, 0x0412}, {QStringLiteral("card0"), 0x10de, 0x1b80}},
         {},
         QStringLiteral("NVIDIA"),
         QStringLiteral("NVIDIA Corporation GP104 [GeForce GTX 1080]"),
         0x10de,
         0x1b80,
         false,
         true,
         true},
        {"card2_before_card10",
         {{QStringLiteral("card10"), 0x10de, 0x1b80}, {QStringLiteral("card2"), 0x8086, 0x0412}},
         {},
         QStringLiteral("INTEL"),
         QStringLiteral(
             "Intel Corporation Xeon E3-1200 v3/4th Gen Core Processor Integrated Graphics Controller"),
         0x8086,
         0x0412,
         true,
         false,
         false},
    };
    for (const EnvironmentCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The order of these three matters: the environment points to the manager and the manager
        // was given the tree's paths, and they are destroyed in reverse, the environment first.
        FakeSysfs sysfs(c.cards, c.otherEntries);
        LinuxGraphicsAdapterManager adapters(sysfs.root(), sysfs.database);
        RenderEnvironment environment(&adapters);
        EXPECT_EQ(environment.vendor(), c.vendor);
        EXPECT_EQ(environment.renderer(), c.renderer);
        EXPECT_EQ(environment.vendorID(), c.vendorID);
        EXPECT_EQ(environment.deviceID(), c.deviceID);
        EXPECT_EQ(environment.isIntel(), c.intel);
        EXPECT_EQ(environment.isNvdia(), c.nvidia);
        EXPECT_EQ(environment.canUseHawrdAcceleration(), c.hardwareAllowed);
        EXPECT_EQ(environment.canUseHawrdAcceleration(RenderEnvironment::AccelerationDXVA2),
                  c.hardwareAllowed);
        // No acceleration is accepted on each adapter, the blacklisted ones included.
        EXPECT_TRUE(environment.canUseHawrdAcceleration(RenderEnvironment::AccelerationNone));
        // QSV depends on the vendor alone here: Intel's 0412 is refused by default but accepted
        // for QSV, while the NVIDIA card is allowed by default and refused for QSV.
        EXPECT_EQ(environment.canUseHawrdAcceleration(RenderEnvironment::AccelerationQSV), c.intel);
    }
}

TEST(RenderEnvironment, AdapterFieldsFromSysfs)
{
    FakeSysfs sysfs({{QStringLiteral("card0"), 0x1002, 0x67df, 0x1043, 0x0517, 8589934592LL, 1536},
                     // The same PCI device listed twice is one adapter.
                     {QStringLiteral("card1"), 0, 0, 0, 0, -1, -1, QStringLiteral("card0")}});
    LinuxGraphicsAdapterManager adapters(sysfs.root(), sysfs.database);
    const QList<const GraphicsAdapter *> list = adapters.graphicsAdapters();
    ASSERT_EQ(list.size(), 1);
    const GraphicsAdapter *a = list.first();
    EXPECT_EQ(a->verdorID(), 0x1002u);
    EXPECT_EQ(a->deviceID(), 0x67dfu);
    // The subsystem's device is in the upper 16 bits and its vendor in the lower: 0x0517 and
    // 0x1043 give 0x05171043.
    EXPECT_EQ(a->subSystemID(), 0x05171043u);
    // 8589934592 is 8 * 1024^3, hence "8 GB"; the GTT size of 1536 is 1.5 * 1024 and becomes the
    // shared system memory.
    EXPECT_EQ(a->dedicatedVideoMemory(), 8589934592LL);
    EXPECT_EQ(a->dedicatedVideoMemoryString(), QStringLiteral("8 GB"));
    EXPECT_EQ(a->sharedSystemMemoryString(), QStringLiteral("1.5 KB"));
    EXPECT_EQ(a->dedicatedSystemMemory(), 0);
    // Reads the list as QML or other meta-object code would. If the property did not hold exactly
    // this list type, value() would return an empty list and the size would be 0.
    EXPECT_EQ(adapters.property("graphicsAdapters").value<QList<const GraphicsAdapter *>>().size(), 1);
}

// An ID of 0 gives "Unknow" like an unlisted vendor, whereas an environment that found no adapter
// has an empty vendor text.
TEST(RenderEnvironment, VendorNames)
{
    const QPair<uint, const char *> names[] = {
        {0x1002, "ATI"},   {0x10DE, "NVIDIA"},       {0x1106, "VIA"},    {0x5333, "S3 Graphics"},
        {0x8086, "INTEL"}, {0x4D4F4351, "Qualcomm"}, {0x1234, "Unknow"}, {0, "Unknow"}};
    for (const auto &n : names) {
        EXPECT_EQ(RenderEnvironment::vendorName(n.first), QString::fromLatin1(n.second))
            << std::hex << n.first;
    }
}

TEST(RenderEnvironment, BlacklistAnswerIsKeptAndSettersEmitOnlyOnChange)
{
    // Without a manager the IDs come from the setters alone.
    RenderEnvironment environment(nullptr);
    QSignalSpy vendorIDs(&environment, &RenderEnvironment::vendorIDChanged);
    environment.setVendorID(0x8086);
    environment.setVendorID(0x8086);
    environment.setDeviceID(0x0412);
    EXPECT_EQ(vendorIDs.size(), 1);
    // This first question settles the answer, for 8086:0412, so both IDs must be set before it.
    // 5912 would be allowed in a fresh environment, as the case table above shows.
    EXPECT_FALSE(environment.canUseHawrdAcceleration());
    environment.setDeviceID(0x5912);
    EXPECT_FALSE(environment.canUseHawrdAcceleration()) << "the first answer is kept";
    EXPECT_FALSE(environment.canUseHawrdAcceleration(RenderEnvironment::AccelerationCUDA));
}

// An entry matches by vendor and device together: 0 is listed for Intel but not for vendor 0, and
// 0412 under NVIDIA's ID is not listed.
TEST(RenderEnvironment, BlacklistTable)
{
    for (uint id : {0x1606u, 0x162Bu, 0x402u, 0x41Au, 0x2E02u, 0x2772u, 0x27AEu, 0u}) {
        EXPECT_TRUE(HardwareDecodingBlacklist::contains(0x8086, id)) << std::hex << id;
    }
    for (uint id : {0x5912u, 0x3E92u, 0x9A49u}) {
        EXPECT_FALSE(HardwareDecodingBlacklist::contains(0x8086, id)) << std::hex << id;
    }
    EXPECT_FALSE(HardwareDecodingBlacklist::contains(0x10DE, 0x0412));
    EXPECT_FALSE(HardwareDecodingBlacklist::contains(0, 0));
}

TEST(GraphicsAdapter, MemorySettersSetTheirTextsAndEmitOnChange)
{
    const QPair<qlonglong, const char *> sizes[] = {{2147483648LL, "2 GB"},
                                                    {1536, "1.5 KB"},
                                                    {500, "500 Byte"},
                                                    {1048576, "1 MB"},
                                                    {1610612736, "1.5 GB"}};
    for (const auto &s : sizes) {
        // A new adapter for each size, so the counts start at 0 and the first set is a change from
        // the initial value. The second set of the same size must emit neither signal.
        GraphicsAdapter adapter;
        QSignalSpy numbers(&adapter, &GraphicsAdapter::dedicatedVideoMemoryChanged);
        QSignalSpy texts(&adapter, &GraphicsAdapter::dedicatedVideoMemoryStringChanged);
        adapter.setDedicatedVideoMemory(s.first);
        adapter.setDedicatedVideoMemory(s.first);
        EXPECT_EQ(adapter.dedicatedVideoMemoryString(), QString::fromLatin1(s.second));
        EXPECT_EQ(numbers.size(), 1);
        EXPECT_EQ(texts.size(), 1);
    }
    // The LL keeps the product in 64 bits: 3 * 1024^3 is 3221225472, too large for a 32-bit int,
    // before it is halved to 1610612736.
    EXPECT_EQ(formatByteSize(1024LL * 1024 * 1024 * 3 / 2), QStringLiteral("1.5 GB"));
}

TEST(PciIds, DebiansDatabaseNamesTheCommonAdapters)
{
    const QString system = PciIds::systemDatabases().first();
    if (!QFile::exists(system)) {
        GTEST_SKIP() << "no " << system.toStdString() << " (Debian package pci.ids)";
    }
    EXPECT_EQ(PciIds::deviceDescription(0x8086, 0x5912), QStringLiteral("Intel Corporation HD Graphics 630"));
    // Only the start is compared, as the rest of the name may differ between releases of the
    // database.
    EXPECT_TRUE(
        PciIds::deviceDescription(0x10de, 0x1b80).startsWith(QLatin1String("NVIDIA Corporation GP104")));
    // A known vendor keeps its name and only the device falls back to its number; with an unknown
    // vendor both numbers are shown.
    EXPECT_EQ(PciIds::deviceDescription(0x8086, 0xfffe), QStringLiteral("Intel Corporation Device fffe"));
    EXPECT_EQ(PciIds::deviceDescription(0x0002, 0x0001), QStringLiteral("Device 0002:0001"));
    // A database that cannot be read gives the numbers, even for a device that the system's
    // database has just named.
    EXPECT_EQ(PciIds::deviceDescription(0x8086, 0x5912, QStringLiteral("/nonexistent/pci.ids")),
              QStringLiteral("Device 8086:5912"));
}

// Runs against the real machine, so it checks only that the objects are shared and where they
// live, not which adapter they report. It needs a QCoreApplication to exist, whose thread the
// environment must belong to.
TEST(RenderEnvironment, ProcessWideObjectReadsTheMachineOnce)
{
    RenderEnvironment *environment = RenderEnvironment::instance();
    ASSERT_NE(environment, nullptr);
    EXPECT_EQ(environment, RenderEnvironment::instance());
    EXPECT_EQ(environment->thread(), QCoreApplication::instance()->thread());
    EXPECT_EQ(HardwareManager::instance()->graphicsAdapterManager(), LinuxGraphicsAdapterManager::instance());
}

} // namespace
