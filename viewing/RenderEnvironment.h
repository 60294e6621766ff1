#pragma once
// Which graphics adapter the machine has and whether hardware video
// decoding may be used on it. One process-wide object; the viewers' decoder
// controllers ask it for their first decoder choice, the hardware decoder
// ranks FFmpeg's acceleration back-ends by its vendor, and the video view
// reads the adapter's name from it (QML singleton "RenderEnvironment" of
// "PX.Environment" 1.0).
//
// The first adapter of the platform's adapter manager counts; others are
// ignored. With no adapter the names are empty, the ids 0, and hardware
// decoding is allowed: the viewers then fall back to software by
// themselves when no accelerator can be opened.
#include <QObject>
#include <QString>

#include <mutex>

class GraphicsAdapterManager;

// Adapters whose hardware decoding is known to be unusable: Intel graphics
// of the generations before HEVC decoding (device id 0 included).
class HardwareDecodingBlacklist
{
public:
    static bool contains(uint vendorID, uint deviceID);
};

class RenderEnvironment : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString vendor READ vendor WRITE setVendor NOTIFY vendorChanged)
    Q_PROPERTY(QString renderer READ renderer WRITE setRenderer NOTIFY rendererChanged)
    Q_PROPERTY(uint vendorID READ vendorID WRITE setVendorID NOTIFY vendorIDChanged)
    Q_PROPERTY(uint deviceID READ deviceID WRITE setDeviceID NOTIFY deviceIDChanged)

public:
    enum Codec
    {
        CodecHEVC = 0
    };
    Q_ENUM(Codec)

    // Not registered with the meta-object system. Only two values decide
    // anything: AccelerationNone is always allowed, AccelerationQSV only on
    // Intel; the others get the blacklist's answer.
    enum Acceleration
    {
        AccelerationNone = 0,
        AccelerationDXVA2 = 1,
        AccelerationD3D11VA = 2,
        AccelerationQSV = 3,
        AccelerationCUDA = 4,
        AccelerationVAAPI = 5
    };

    static constexpr uint VendorIntel = 0x8086;
    static constexpr uint VendorNvidia = 0x10DE;

    // The process-wide environment over HardwareManager's adapters; the
    // first call (any thread) makes it and reads the adapter, it is never
    // deleted and lives in the application's thread.
    static RenderEnvironment *instance();

    // Reads the first adapter of manager (null: none). For the process-wide
    // object and for tests.
    explicit RenderEnvironment(const GraphicsAdapterManager *manager, QObject *parent = nullptr);

    // "ATI", "NVIDIA", "VIA", "S3 Graphics", "INTEL", "Qualcomm", or "Unknow".
    static QString vendorName(uint vendorID);

    QString vendor() const { return m_vendor; }
    QString renderer() const { return m_renderer; }
    uint vendorID() const { return m_vendorID; }
    uint deviceID() const { return m_deviceID; }

    Q_INVOKABLE bool isIntel() const;
    // Spelled so: the name the views call.
    Q_INVOKABLE bool isNvdia() const;

    // Spelled so. The codec decides nothing. The blacklist's answer is taken
    // on the first question and kept: later changes of the ids through the
    // setters do not change it.
    Q_INVOKABLE bool canUseHawrdAcceleration(const Acceleration &acceleration,
                                             const Codec &codec = CodecHEVC) const;
    Q_INVOKABLE bool canUseHawrdAcceleration(const Codec &codec = CodecHEVC) const;

public slots:
    void setVendor(const QString &vendor);
    void setRenderer(const QString &renderer);
    void setVendorID(uint vendorID);
    void setDeviceID(uint deviceID);

signals:
    void vendorChanged(QString vendor);
    void rendererChanged(QString renderer);
    void vendorIDChanged(uint vendorID);
    void deviceIDChanged(uint deviceID);

private:
    bool blacklistAnswer() const;

    QString m_vendor;
    QString m_renderer;
    uint m_vendorID = 0;
    uint m_deviceID = 0;
    mutable std::once_flag m_answerOnce;
    mutable bool m_allowed = true;
};
