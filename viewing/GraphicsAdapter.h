#pragma once
// The machine's display adapters, as the render environment reads them.
//
// GraphicsAdapterManager lists the adapters; LinuxGraphicsAdapterManager
// fills the list once from the kernel's DRM cards in sysfs:
//
//   <root>/sys/class/drm/card<N>/device/vendor            "0x8086"
//   <root>/sys/class/drm/card<N>/device/device            "0x5912"
//   <root>/sys/class/drm/card<N>/device/subsystem_vendor  "0x1043"
//   <root>/sys/class/drm/card<N>/device/subsystem_device  "0x8694"
//   <root>/sys/class/drm/card<N>/device/mem_info_vram_total  bytes (amdgpu)
//   <root>/sys/class/drm/card<N>/device/mem_info_gtt_total   bytes (amdgpu)
//
// in card number order; a card whose PCI vendor and device ids cannot be read
// (a firmware frame buffer, a connector entry) is no adapter. The adapter's
// description is its name in the PCI id database (Debian's pci.ids), as lspci
// prints it: "Intel Corporation HD Graphics 630". The root folder is "/" for
// the machine; tests give a folder that holds a fake tree.
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

class GraphicsAdapter : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString description READ description NOTIFY descriptionChanged)
    Q_PROPERTY(qlonglong dedicatedVideoMemory READ dedicatedVideoMemory NOTIFY dedicatedVideoMemoryChanged)
    Q_PROPERTY(qlonglong dedicatedSystemMemory READ dedicatedSystemMemory NOTIFY dedicatedSystemMemoryChanged)
    Q_PROPERTY(qlonglong sharedSystemMemory READ sharedSystemMemory NOTIFY sharedSystemMemoryChanged)
    Q_PROPERTY(QString dedicatedVideoMemoryString READ dedicatedVideoMemoryString WRITE
                   setDedicatedVideoMemoryString NOTIFY dedicatedVideoMemoryStringChanged)
    Q_PROPERTY(QString dedicatedSystemMemoryString READ dedicatedSystemMemoryString WRITE
                   setDedicatedSystemMemoryString NOTIFY dedicatedSystemMemoryStringChanged)
    Q_PROPERTY(QString sharedSystemMemoryString READ sharedSystemMemoryString WRITE
                   setSharedSystemMemoryString NOTIFY sharedSystemMemoryStringChanged)
    // Spelled so: the name the views bind to.
    Q_PROPERTY(uint verdorID READ verdorID NOTIFY verdorIDChanged)
    Q_PROPERTY(uint deviceID READ deviceID NOTIFY deviceIDChanged)
    Q_PROPERTY(uint subSystemID READ subSystemID NOTIFY subSystemIDChanged)

public:
    explicit GraphicsAdapter(QObject *parent = nullptr);

    QString description() const { return m_description; }
    // Bytes.
    qlonglong dedicatedVideoMemory() const { return m_dedicatedVideoMemory; }
    qlonglong dedicatedSystemMemory() const { return m_dedicatedSystemMemory; }
    qlonglong sharedSystemMemory() const { return m_sharedSystemMemory; }
    // The sizes as the user reads them ("2 GB", "1.5 KB").
    QString dedicatedVideoMemoryString() const { return m_dedicatedVideoMemoryString; }
    QString dedicatedSystemMemoryString() const { return m_dedicatedSystemMemoryString; }
    QString sharedSystemMemoryString() const { return m_sharedSystemMemoryString; }
    uint verdorID() const { return m_vendorID; }
    uint deviceID() const { return m_deviceID; }
    // (subsystem device << 16) | subsystem vendor.
    uint subSystemID() const { return m_subSystemID; }

public slots:
    // Each stores and emits only when the value changes; a memory setter also
    // sets its text property.
    void setDescription(const QString &description);
    void setDedicatedVideoMemory(qlonglong bytes);
    void setDedicatedSystemMemory(qlonglong bytes);
    void setSharedSystemMemory(qlonglong bytes);
    void setDedicatedVideoMemoryString(const QString &text);
    void setDedicatedSystemMemoryString(const QString &text);
    void setSharedSystemMemoryString(const QString &text);
    void setVerdorID(uint vendorID);
    void setDeviceID(uint deviceID);
    void setSubSystemID(uint subSystemID);

signals:
    void descriptionChanged(QString description);
    void dedicatedVideoMemoryChanged(qlonglong dedicatedVideoMemory);
    void dedicatedSystemMemoryChanged(qlonglong dedicatedSystemMemory);
    void sharedSystemMemoryChanged(qlonglong sharedSystemMemory);
    void dedicatedVideoMemoryStringChanged(QString dedicatedVideoMemoryString);
    void dedicatedSystemMemoryStringChanged(QString dedicatedSystemMemoryString);
    void sharedSystemMemoryStringChanged(QString sharedSystemMemoryString);
    void verdorIDChanged(uint verdorID);
    void deviceIDChanged(uint deviceID);
    void subSystemIDChanged(uint subSystemID);

private:
    QString m_description;
    qlonglong m_dedicatedVideoMemory = 0;
    qlonglong m_dedicatedSystemMemory = 0;
    qlonglong m_sharedSystemMemory = 0;
    QString m_dedicatedVideoMemoryString;
    QString m_dedicatedSystemMemoryString;
    QString m_sharedSystemMemoryString;
    uint m_vendorID = 0;
    uint m_deviceID = 0;
    uint m_subSystemID = 0;
};

Q_DECLARE_METATYPE(const GraphicsAdapter *)

class GraphicsAdapterManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(
        QList<const GraphicsAdapter *> graphicsAdapters READ graphicsAdapters NOTIFY graphicsAdaptersChanged)
public:
    explicit GraphicsAdapterManager(QObject *parent = nullptr);

    // In the system's order; the first is the one that counts.
    virtual QList<const GraphicsAdapter *> graphicsAdapters() const = 0;

signals:
    // Declared for QML; the list is read once and never changes.
    void graphicsAdaptersChanged(QList<const GraphicsAdapter *> graphicsAdapters);
};

class LinuxGraphicsAdapterManager : public GraphicsAdapterManager
{
    Q_OBJECT
public:
    // The process-wide manager over the machine's sysfs (root "/", or the
    // folder in the environment variable KESTROW_SYSFS_ROOT), made on first
    // use without parent, never deleted.
    static LinuxGraphicsAdapterManager *instance();

    // Reads the adapters under root now. pciIds: the PCI id database; empty
    // takes the system's (/usr/share/misc/pci.ids, /usr/share/hwdata/pci.ids).
    explicit LinuxGraphicsAdapterManager(const QString &root, const QString &pciIds = QString(),
                                         QObject *parent = nullptr);

    QList<const GraphicsAdapter *> graphicsAdapters() const override { return m_adapters; }

private:
    QList<const GraphicsAdapter *> m_adapters;
};

class HardwareManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(GraphicsAdapterManager *graphicsAdapterManager READ graphicsAdapterManager CONSTANT)
public:
    // Made on first use without parent, never deleted.
    static HardwareManager *instance();

    // The process-wide adapter manager of this platform.
    GraphicsAdapterManager *graphicsAdapterManager() const;

private:
    HardwareManager() = default;
};
