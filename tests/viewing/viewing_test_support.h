#pragma once
// What the viewing tests share: H.265 clips made at test time by the ffmpeg
// command line with FFmpeg's own ARGB reference pictures, the pictures'
// PSNR, video packets as the H.265 framer publishes them, a frame source in
// a thread of its own (as the cloud's video data thread), and a video
// surface that records what is presented on it.
#include "DeviceVideoProtocol.h"
#include "broker.h"

#include <QAbstractVideoSurface>
#include <QByteArray>
#include <QElapsedTimer>
#include <QImage>
#include <QList>
#include <QRect>
#include <QMutex>
#include <QSemaphore>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVideoFrame>
#include <QVideoSurfaceFormat>

#include <atomic>

namespace vt {

// The ffmpeg command line; empty when it is not installed.
QString ffmpegProgram();

struct ClipSpec
{
    QString name;                                     // file name stem
    QString pixelFormat = QStringLiteral("yuvj420p"); // ffmpeg's -pix_fmt
    QString colorspace;                               // matrix, e.g. "bt709" or "bt2020nc"
    QString primaries;                                // empty: as colorspace
    QString transfer;                                 // empty: as colorspace
    int width = 320;
    int height = 240;
    int frames = 12;
    int keyInterval = 30;
    QString source = QStringLiteral("testsrc2"); // lavfi source
    QStringList extraEncoderOptions;             // more ffmpeg options
};

struct Clip
{
    QString path;
    int width = 0;
    int height = 0;
    // One Annex-B access unit per frame, in decoding order, and its key flag.
    QList<QByteArray> units;
    QList<bool> keys;
    // FFmpeg's decoding of the clip converted by FFmpeg to bgra (QImage
    // ARGB32), one per frame; empty unless asked for.
    QList<QImage> reference;
    QString error;
    bool ok() const { return error.isEmpty(); }
};

// Encodes the clip with libx265 into dir (and decodes the references when
// withReference).
Clip makeClip(const ClipSpec &spec, const QString &dir, bool withReference = true);

// FFmpeg's decoding of an H.265 file converted by FFmpeg to bgra (QImage
// ARGB32), one per picture; empty with error set on failure.
QList<QImage> referencePictures(const QString &path, int width, int height, QString *error);

// FFmpeg's decoding of what the cloud simulator's cameras send (its
// capture, 320 x 240), made once per process; empty when it cannot be.
const QList<QImage> &simulatorCameraPictures();

// The access units of an H.265 elementary stream file (libavformat's
// demuxer and parser cut it).
bool readAccessUnits(const QString &path, QList<QByteArray> *units, QList<bool> *keys, QString *error);

// Raw bgra frames of a file, as QImage ARGB32.
QList<QImage> readBgraFrames(const QString &path, int width, int height);

// Over the colour channels of two ARGB32 images of one size (alpha ignored);
// +infinity when they are equal, 0 when they cannot be compared.
double psnr(const QImage &a, const QImage &b);

// The best PSNR of picture against any of the candidates, and which one.
double bestPsnr(const QImage &picture, const QList<QImage> &candidates, int *index = nullptr);

// The whole pixels of a picture drawn in `area` (a window's coordinates):
// its edges are blended with what surrounds it.
QRect innerPixels(const QRectF &area);

// The best PSNR of what a grab of a window shows in `area` against the
// reference pictures scaled to the area (as a video element scales them),
// and which picture; 0 for an empty area. `part` (fractions of the area)
// leaves out what a view draws over the picture. Compared at half the size,
// where the texture filtering of the window and Qt's smooth scaling of the
// reference differ by little (35 to 45 dB); swapped colour channels, another
// clip or a black viewer are far below 30 dB.
double shownPicturePsnr(const QImage &grab, const QRectF &area, const QList<QImage> &reference,
                        int *index = nullptr, const QRectF &part = QRectF(0, 0, 1, 1));

// An access unit as the H.265 framer publishes it (15-byte header).
QByteArray framePacket(const QByteArray &unit, bool key, quint32 timestamp);

// A source of video messages with its broker in a thread of its own.
class FrameSource : public DeviceVideoProtocol
{
    Q_OBJECT
public:
    FrameSource();
    ~FrameSource() override;

    koq::broker::Subscriber *subscribe(const koq::broker::Topic &topic,
                                       koq::broker::Subscriber *subscriber) override;
    void restart() override {}
    void requestVideoChannelState(QByteArray, quint8) override {}

    // Publishes in the broker's thread (queued, in order).
    void publish(const koq::broker::Topic &topic, const QByteArray &data, qint64 timestamp = 0);
    // Blocks the broker's thread until resume(): the source stops answering.
    void stall();
    void resume();

    // Broker-thread facts, read under the lock.
    int subscriberCount(const koq::broker::Topic &topic);
    QList<QVariant> qualities(const koq::broker::Topic &topic);
    int subscriptions();

    koq::broker::Broker *broker() const { return m_broker; }

private:
    QThread m_thread;
    koq::broker::Broker *m_broker;
    QMutex m_mutex;
    QList<QPair<koq::broker::Topic, QVariant>> m_qualities;
    std::atomic<int> m_subscriptions{0};
    QSemaphore m_stall;
    bool m_stalled = false;
};

// Takes ARGB32 and RGB32 frames; keeps each presented picture and when.
class RecordingSurface : public QAbstractVideoSurface
{
    Q_OBJECT
public:
    QList<QVideoFrame::PixelFormat> supportedPixelFormats(
        QAbstractVideoBuffer::HandleType type = QAbstractVideoBuffer::NoHandle) const override;
    bool start(const QVideoSurfaceFormat &format) override;
    bool present(const QVideoFrame &frame) override;

    int starts = 0;
    QList<QVideoSurfaceFormat> startFormats;
    QList<QImage> pictures;
    bool keepPictures = true;
    int presented = 0;
};

} // namespace vt
