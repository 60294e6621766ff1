/*
 * Reads the machine's display adapters from sysfs once and presents them as property objects that
 * report changes. The LinuxGraphicsAdapterManager constructor does the work: it collects the card
 * folders, orders them, skips unreadable or repeated devices and fills one GraphicsAdapter for
 * each that remains, naming it through PciIds. HardwareManager is the way in, and its
 * graphicsAdapterManager() triggers the read on first use. Both singletons move to the
 * application's thread if the application object exists by then.
 */
#include "GraphicsAdapter.h"

#include "FormatByteSize.h"
#include "PciIds.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

// ---- GraphicsAdapter ---------------------------------------------------------------------------

GraphicsAdapter::GraphicsAdapter(QObject *parent) : QObject(parent) {}

// Storing before emitting lets a slot read the new value back, and the equality test keeps a
// two-way binding from looping. The other setters follow the same pattern.
void GraphicsAdapter::setDescription(const QString &description)
{
    if (m_description == description) {
        return;
    }
    m_description = description;
    emit descriptionChanged(m_description);
}

void GraphicsAdapter::setDedicatedVideoMemory(qlonglong bytes)
{
    if (m_dedicatedVideoMemory == bytes) {
        return;
    }
    m_dedicatedVideoMemory = bytes;
    emit dedicatedVideoMemoryChanged(bytes);
    // The text follows the byte signal, so a slot on dedicatedVideoMemoryChanged that reads the
    // string still sees the old one; the string has its own signal.
    setDedicatedVideoMemoryString(formatByteSize(bytes));
}

void GraphicsAdapter::setDedicatedSystemMemory(qlonglong bytes)
{
    if (m_dedicatedSystemMemory == bytes) {
        return;
    }
    m_dedicatedSystemMemory = bytes;
    emit dedicatedSystemMemoryChanged(bytes);
    setDedicatedSystemMemoryString(formatByteSize(bytes));
}

void GraphicsAdapter::setSharedSystemMemory(qlonglong bytes)
{
    if (m_sharedSystemMemory == bytes) {
        return;
    }
    m_sharedSystemMemory = bytes;
    emit sharedSystemMemoryChanged(bytes);
    setSharedSystemMemoryString(formatByteSize(bytes));
}

void GraphicsAdapter::setDedicatedVideoMemoryString(const QString &text)
{
    if (m_dedicatedVideoMemoryString == text) {
        return;
    }
    m_dedicatedVideoMemoryString = text;
    emit dedicatedVideoMemoryStringChanged(text);
}

void GraphicsAdapter::setDedicatedSystemMemoryString(const QString &text)
{
    if (m_dedicatedSystemMemoryString == text) {
        return;
    }
    m_dedicatedSystemMemoryString = text;
    emit dedicatedSystemMemoryStringChanged(text);
}

void GraphicsAdapter::setSharedSystemMemoryString(const QString &text)
{
    if (m_sharedSystemMemoryString == text) {
        return;
    }
    m_sharedSystemMemoryString = text;
    emit sharedSystemMemoryStringChanged(text);
}

void GraphicsAdapter::setVerdorID(uint vendorID)
{
    if (m_vendorID == vendorID) {
        return;
    }
    m_vendorID = vendorID;
    emit verdorIDChanged(vendorID);
}

void GraphicsAdapter::setDeviceID(uint deviceID)
{
    if (m_deviceID == deviceID) {
        return;
    }
    m_deviceID = deviceID;
    emit deviceIDChanged(deviceID);
}

void GraphicsAdapter::setSubSystemID(uint subSystemID)
{
    if (m_subSystemID == subSystemID) {
        return;
    }
    m_subSystemID = subSystemID;
    emit subSystemIDChanged(subSystemID);
}

// ---- managers --------------------------------------------------------------------------------

GraphicsAdapterManager::GraphicsAdapterManager(QObject *parent) : QObject(parent)
{
    // Lets these types travel in queued signals.
    qRegisterMetaType<const GraphicsAdapter *>();
    qRegisterMetaType<QList<const GraphicsAdapter *>>();
}

namespace {

// A sysfs attribute holding one number ("0x8086", "4294967296"); false when
// absent or not a number.
bool readNumber(const QString &path, qulonglong *value)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    // Base 0 below takes the radix from the prefix, so "0x8086" gives 32902 and "4096" stays
    // decimal; trimming drops the newline that ends a sysfs value.
    const QByteArray text = file.read(64).trimmed();
    bool ok = false;
    *value = text.toULongLong(&ok, 0);
    return ok;
}

} // namespace

LinuxGraphicsAdapterManager *LinuxGraphicsAdapterManager::instance()
{
    // The static's initializer runs once even when threads race here. The first caller may be on a
    // worker thread, hence the move; the adapters are children of the manager and move with it.
    static LinuxGraphicsAdapterManager *manager = [] {
        QString root = qEnvironmentVariable("KESTROW_SYSFS_ROOT");
        if (root.isEmpty()) {
            root = QStringLiteral("/");
        }
        auto *m = new LinuxGraphicsAdapterManager(root);
        if (QCoreApplication *app = QCoreApplication::instance()) {
            m->moveToThread(app->thread());
        }
        return m;
    }();
    return manager;
}

LinuxGraphicsAdapterManager::LinuxGraphicsAdapterManager(const QString &root, const QString &pciIds,
                                                         QObject *parent)
    : GraphicsAdapterManager(parent)
{
    const QDir drm(QDir(root).filePath(QStringLiteral("sys/class/drm")));
    // Anchored at both ends, so connector entries such as card0-HDMI-A-1 and render nodes such as
    // renderD128 do not match.
    static const QRegularExpression cardName(QStringLiteral("^card(\\d+)$"));
    // Paired with the number so that card2 sorts before card10, which ordering by name would
    // reverse.
    QList<QPair<int, QString>> cards;
    for (const QString &entry : drm.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System)) {
        const QRegularExpressionMatch m = cardName.match(entry);
        if (m.hasMatch()) {
            cards.append({m.captured(1).toInt(), entry});
        }
    }
    std::sort(cards.begin(), cards.end());

    QSet<QString> seen; // one PCI device may show as more than one card
    for (const auto &card : cards) {
        const QString device = drm.filePath(card.second + QStringLiteral("/device"));
        // Resolves the device link to its real path, the key for spotting a second card of the
        // same device; it is empty when the path does not exist, and then nothing is compared.
        const QString canonical = QFileInfo(device).canonicalFilePath();
        qulonglong vendor = 0;
        qulonglong id = 0;
        // Ids above 0xFFFFFFFF are refused so that the casts to uint below lose nothing.
        if (!readNumber(device + QStringLiteral("/vendor"), &vendor) ||
            !readNumber(device + QStringLiteral("/device"), &id) || vendor > 0xFFFFFFFF || id > 0xFFFFFFFF ||
            (!canonical.isEmpty() && seen.contains(canonical))) {
            continue;
        }
        seen.insert(canonical);
        qulonglong subVendor = 0;
        qulonglong subDevice = 0;
        // These attributes are optional: the results are ignored and a missing file leaves the 0
        // set above.
        readNumber(device + QStringLiteral("/subsystem_vendor"), &subVendor);
        readNumber(device + QStringLiteral("/subsystem_device"), &subDevice);
        qulonglong vram = 0;
        qulonglong gtt = 0;
        readNumber(device + QStringLiteral("/mem_info_vram_total"), &vram);
        readNumber(device + QStringLiteral("/mem_info_gtt_total"), &gtt);

        auto *adapter = new GraphicsAdapter(this);
        adapter->setDescription(PciIds::deviceDescription(uint(vendor), uint(id), pciIds));
        adapter->setDeviceID(uint(id));
        adapter->setVerdorID(uint(vendor));
        // Subsystem device 0x8694 and vendor 0x1043 give 0x86941043; the masks keep each half to
        // 16 bits.
        adapter->setSubSystemID(uint(((subDevice & 0xFFFF) << 16) | (subVendor & 0xFFFF)));
        // Clamped first, since a value above LLONG_MAX would not fit the signed property.
        adapter->setSharedSystemMemory(qlonglong(std::min<qulonglong>(gtt, LLONG_MAX)));
        adapter->setDedicatedVideoMemory(qlonglong(std::min<qulonglong>(vram, LLONG_MAX)));
        adapter->setDedicatedSystemMemory(0);
        m_adapters.append(adapter);
    }
}

HardwareManager *HardwareManager::instance()
{
    static HardwareManager *manager = [] {
        auto *m = new HardwareManager;
        if (QCoreApplication *app = QCoreApplication::instance()) {
            m->moveToThread(app->thread());
        }
        return m;
    }();
    return manager;
}

GraphicsAdapterManager *HardwareManager::graphicsAdapterManager() const
{
    return LinuxGraphicsAdapterManager::instance();
}
