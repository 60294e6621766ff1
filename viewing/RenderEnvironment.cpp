/*
 * Takes the vendor, name and ids of one graphics adapter and answers from them whether hardware
 * decoding may be tried. The constructor fills the four properties through their own setters, and
 * instance() wraps that in a single shared object. Questions about an acceleration are either
 * settled by the kind asked for or passed to blacklistAnswer(), which looks the id pair up in a
 * fixed table and caches the result.
 */
#include "RenderEnvironment.h"

#include "GraphicsAdapter.h"

#include <QCoreApplication>
#include <QHash>
#include <QSet>

// ---- blacklist -------------------------------------------------------------------------------

bool HardwareDecodingBlacklist::contains(uint vendorID, uint deviceID)
{
    // Filled on the first call. C++ lets one thread initialise a local static while others wait,
    // and afterwards the table is only read, so contains() needs no lock.
    static const QHash<uint, QSet<uint>> table = [] {
        QHash<uint, QSet<uint>> t;
        t.insert(RenderEnvironment::VendorIntel,
                 QSet<uint>{0x1606, 0x160E, 0x1612, 0x1616, 0x161A, 0x161E, 0x1622, 0x1626, 0x162A,
                            0x162B, 0x402,  0x406,  0x40A,  0x412,  0x416,  0x41E,  0x41A,  0xA06,
                            0xA0E,  0xA16,  0xA1E,  0xA26,  0xA2E,  0xD22,  0xD26,  0x2A42, 0x2A43,
                            0x2E02, 0x2E03, 0x2E12, 0x2E13, 0x2E22, 0x2E23, 0x2E32, 0x2E33, 0x2E42,
                            0x2E43, 0x2E92, 0x2E93, 0x29D3, 0x29D2, 0x29B3, 0x29B2, 0x29C3, 0x29C2,
                            0x2A13, 0x2A12, 0x2A03, 0x2A02, 0x2973, 0x2972, 0x29A3, 0x29A2, 0x2993,
                            0x2992, 0x2983, 0x2982, 0x2772, 0x2776, 0x27A2, 0x27A6, 0x27AE, 0x0});
        return t;
    }();
    // A vendor without an entry is never listed: 0x10DE gives false for every device, while 0x8086
    // with device 0x412 gives true.
    const auto entry = table.constFind(vendorID);
    return entry != table.constEnd() && entry->contains(deviceID);
}

// ---- environment ------------------------------------------------------------------------------

RenderEnvironment *RenderEnvironment::instance()
{
    static RenderEnvironment *environment = [] {
        auto *e = new RenderEnvironment(HardwareManager::instance()->graphicsAdapterManager());
        // Made by whichever thread asks first (a viewer's decoding thread may);
        // it belongs to the application's thread, where QML reads it.
        if (QCoreApplication *app = QCoreApplication::instance()) {
            // moveToThread() works only from the object's current thread and on an object without
            // a parent. Both hold here, because this thread has just made it. Without an
            // application object it stays in the creating thread.
            e->moveToThread(app->thread());
        }
        return e;
    }();
    return environment;
}

RenderEnvironment::RenderEnvironment(const GraphicsAdapterManager *manager, QObject *parent) : QObject(parent)
{
    if (!manager) {
        return;
    }
    // Null entries are skipped, and the break ends the loop after the first real adapter. If there
    // is none, the members keep their initial values.
    for (const GraphicsAdapter *adapter : manager->graphicsAdapters()) {
        if (!adapter) {
            continue;
        }
        setVendor(vendorName(adapter->verdorID()));
        setRenderer(adapter->description());
        setVendorID(adapter->verdorID());
        setDeviceID(adapter->deviceID());
        break;
    }
}

QString RenderEnvironment::vendorName(uint vendorID)
{
    switch (vendorID) {
    case 0x1002:
        return QStringLiteral("ATI");
    case VendorNvidia:
        return QStringLiteral("NVIDIA");
    case 0x1106:
        return QStringLiteral("VIA");
    case 0x5333:
        return QStringLiteral("S3 Graphics");
    case VendorIntel:
        return QStringLiteral("INTEL");
    case 0x4D4F4351:
        return QStringLiteral("Qualcomm");
    default:
        return QStringLiteral("Unknow");
    }
}

bool RenderEnvironment::isIntel() const
{
    return m_vendorID == VendorIntel;
}

bool RenderEnvironment::isNvdia() const
{
    return m_vendorID == VendorNvidia;
}

bool RenderEnvironment::canUseHawrdAcceleration(const Acceleration &acceleration, const Codec &codec) const
{
    Q_UNUSED(codec)
    switch (acceleration) {
    case AccelerationNone:
        return true;
    case AccelerationQSV:
        return isIntel();
    // Here the device matters too: Intel device 0x412 is refused for AccelerationDXVA2, although
    // AccelerationQSV is granted by vendor alone.
    default:
        return blacklistAnswer();
    }
}

bool RenderEnvironment::canUseHawrdAcceleration(const Codec &codec) const
{
    Q_UNUSED(codec)
    return blacklistAnswer();
}

bool RenderEnvironment::blacklistAnswer() const
{
    // Threads asking at the same time wait until the first has stored m_allowed, so the plain bool
    // can be read without a lock. With both ids 0 the vendor has no table entry and the answer is
    // true.
    std::call_once(m_answerOnce,
                   [this] { m_allowed = !HardwareDecodingBlacklist::contains(m_vendorID, m_deviceID); });
    return m_allowed;
}

void RenderEnvironment::setVendor(const QString &vendor)
{
    // An equal value emits nothing, so bindings are not evaluated again. The member is set before
    // the signal, so a slot that reads the property sees the new value. The other setters follow
    // the same pattern.
    if (m_vendor == vendor) {
        return;
    }
    m_vendor = vendor;
    emit vendorChanged(vendor);
}

void RenderEnvironment::setRenderer(const QString &renderer)
{
    if (m_renderer == renderer) {
        return;
    }
    m_renderer = renderer;
    emit rendererChanged(renderer);
}

void RenderEnvironment::setVendorID(uint vendorID)
{
    if (m_vendorID == vendorID) {
        return;
    }
    m_vendorID = vendorID;
    emit vendorIDChanged(vendorID);
}

void RenderEnvironment::setDeviceID(uint deviceID)
{
    if (m_deviceID == deviceID) {
        return;
    }
    m_deviceID = deviceID;
    emit deviceIDChanged(deviceID);
}
