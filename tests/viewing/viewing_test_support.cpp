/*
 * Makes reference material for the viewing tests and measures pictures against it. Clips are
 * encoded by an ffmpeg process, cut into access units with libavformat, and decoded a second time
 * by ffmpeg into raw pictures that serve as the truth. The comparison functions build on each
 * other, from per-pixel PSNR through the best of several candidates to a region of a window grab,
 * and do their image work in one pool thread. FrameSource stands in for a video source whose
 * broker lives in its own thread, so calls that read the broker's state have to cross over to it.
 * RecordingSurface is the other end and stores what is presented.
 */
#include "viewing_test_support.h"
#include "stretched_wait.h"

#include "sim_video_capture.h"
#include "transmissibleavframe.h"

#include <QFile>
#include <QMutexLocker>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThreadPool>

#include <cmath>
#include <future>
#include <limits>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

using koq::broker::Broker;
using koq::broker::Message;
using koq::broker::Subscriber;
using koq::broker::Topic;

namespace vt {

QString ffmpegProgram()
{
    return QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
}

namespace {

// Runs ffmpeg to its end and succeeds only on a normal exit with code 0. A program that cannot
// start or outlasts the 120 s limit counts as a failure too. The arguments go to the process as a
// list without a shell, so paths with spaces need no quoting.
bool run(const QStringList &arguments, QString *error)
{
    QProcess process;
    process.start(ffmpegProgram(), arguments);
    if (!kestrow_test::waitForFinished(process, 120000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        *error = QStringLiteral("ffmpeg %1 failed: %2")
                     .arg(arguments.join(QLatin1Char(' ')),
                          QString::fromLocal8Bit(process.readAllStandardError()));
        return false;
    }
    return true;
}

} // namespace

// Every failure is reported through clip.error, and the clip is returned as far as it got, so
// callers must check ok() before they use units or reference.
Clip makeClip(const ClipSpec &spec, const QString &dir, bool withReference)
{
    Clip clip;
    clip.width = spec.width;
    clip.height = spec.height;
    if (ffmpegProgram().isEmpty()) {
        clip.error = QStringLiteral("no ffmpeg");
        return clip;
    }
    clip.path = dir + QLatin1Char('/') + spec.name + QStringLiteral(".hevc");
    // The duration follows from the frame count at 30 frames a second: 12 frames give 12 / 30 =
    // 0.4000 s.
    const QString source = QStringLiteral("%1=size=%2x%3:rate=30:duration=%4")
                               .arg(spec.source)
                               .arg(spec.width)
                               .arg(spec.height)
                               .arg(spec.frames / 30.0, 0, 'f', 4);
    // Equal keyint and min-keyint with scene cuts off put key frames at exact multiples of
    // keyInterval. Without B-frames, decoding order is display order, so unit i and reference
    // picture i show the same frame.
    QStringList args{
        QStringLiteral("-v"),
        QStringLiteral("error"),
        QStringLiteral("-y"),
        QStringLiteral("-f"),
        QStringLiteral("lavfi"),
        QStringLiteral("-i"),
        source,
        QStringLiteral("-frames:v"),
        QString::number(spec.frames),
        QStringLiteral("-c:v"),
        QStringLiteral("libx265"),
        QStringLiteral("-preset"),
        QStringLiteral("ultrafast"),
        QStringLiteral("-x265-params"),
        QStringLiteral("log-level=error:keyint=%1:min-keyint=%1:scenecut=0:bframes=0").arg(spec.keyInterval),
        QStringLiteral("-pix_fmt"),
        spec.pixelFormat};
    // One name such as "bt709" can tag matrix, primaries and transfer alike. "bt2020nc" names only
    // a matrix, so a spec using it must set primaries and transfer as well.
    if (!spec.colorspace.isEmpty()) {
        args << QStringLiteral("-colorspace") << spec.colorspace << QStringLiteral("-color_primaries")
             << (spec.primaries.isEmpty() ? spec.colorspace : spec.primaries) << QStringLiteral("-color_trc")
             << (spec.transfer.isEmpty() ? spec.colorspace : spec.transfer);
    }
    // ffmpeg applies output options to the next output file, so the extra ones must stand before
    // the path; coming last, they also override the defaults above.
    args << spec.extraEncoderOptions << QStringLiteral("-f") << QStringLiteral("hevc") << clip.path;
    if (!run(args, &clip.error)) {
        return clip;
    }
    if (!readAccessUnits(clip.path, &clip.units, &clip.keys, &clip.error)) {
        return clip;
    }
    if (withReference) {
        clip.reference = referencePictures(clip.path, spec.width, spec.height, &clip.error);
        // Tests pair pictures with units by index, so a differing count makes the clip unusable.
        // The ok() check keeps an earlier, more telling error from being overwritten.
        if (clip.ok() && clip.reference.size() != clip.units.size()) {
            clip.error = QStringLiteral("%1 reference pictures for %2 frames")
                             .arg(clip.reference.size())
                             .arg(clip.units.size());
        }
    }
    return clip;
}

const QList<QImage> &simulatorCameraPictures()
{
    // The static initialiser runs once, even with several threads calling. A failure is remembered
    // as well: the list then stays empty for the rest of the process.
    static const QList<QImage> pictures = [] {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("capture.hevc"));
        QFile f(path);
        if (!dir.isValid() || !f.open(QIODevice::WriteOnly) || f.write(simcapture::elementaryStream()) <= 0) {
            return QList<QImage>();
        }
        // Closing flushes the buffered bytes to disk; ffmpeg, a separate process, could otherwise
        // read a truncated stream.
        f.close();
        QString error;
        return referencePictures(path, 320, 240, &error);
    }();
    return pictures;
}

// The raw file has no header, so width and height must be the stream's real size or the pictures
// are cut at the wrong places. It is written next to the input, whose directory must therefore be
// writable.
QList<QImage> referencePictures(const QString &path, int width, int height, QString *error)
{
    const QString reference = path + QStringLiteral(".bgra");
    if (!run({QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-i"), path,
              QStringLiteral("-pix_fmt"), QStringLiteral("bgra"), QStringLiteral("-f"), QStringLiteral("rawvideo"),
              reference},
             error)) {
        return {};
    }
    const QList<QImage> pictures = readBgraFrames(reference, width, height);
    QFile::remove(reference);
    if (pictures.isEmpty()) {
        *error = QStringLiteral("no reference pictures of %1").arg(path);
    }
    return pictures;
}

bool readAccessUnits(const QString &path, QList<QByteArray> *units, QList<bool> *keys, QString *error)
{
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, QFile::encodeName(path).constData(), nullptr, nullptr) < 0) {
        *error = QStringLiteral("cannot open %1").arg(path);
        return false;
    }
    AVPacket *packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
        // The packet's data belongs to libavformat and is gone after the unref below, so the bytes
        // are copied here.
        units->append(QByteArray(reinterpret_cast<const char *>(packet->data), packet->size));
        keys->append((packet->flags & AV_PKT_FLAG_KEY) != 0);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    if (units->isEmpty()) {
        *error = QStringLiteral("no frames in %1").arg(path);
        return false;
    }
    return true;
}

QList<QImage> readBgraFrames(const QString &path, int width, int height)
{
    QList<QImage> frames;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return frames;
    }
    // For 320 x 240 this is 307200 bytes a picture. The 64-bit product keeps large sizes from
    // overflowing an int.
    const qint64 size = qint64(width) * height * 4;
    for (;;) {
        const QByteArray bytes = file.read(size);
        // A short read is the end of the file; an incomplete last picture is dropped.
        if (bytes.size() != size) {
            break;
        }
        QImage image(width, height, QImage::Format_ARGB32);
        for (int y = 0; y < height; ++y) {
            // On a little-endian machine ARGB32 lies in memory as B, G, R, A, which is ffmpeg's
            // bgra, so rows are copied without conversion.
            memcpy(image.scanLine(y), bytes.constData() + qint64(y) * width * 4, size_t(width) * 4);
        }
        frames.append(image);
    }
    return frames;
}

namespace {

// Qt 5.15 splits the smooth scaling and the format conversions of a large
// image into parts for its global thread pool and waits for them on a
// QSemaphore on the caller's stack. A part's release() may still write to
// that semaphore (its futex wake clears a waiter bit) after the caller has
// counted every part and gone on: the write lands in whatever frame took the
// place, which once broke a stack guard of a journey test ("stack smashing
// detected"). Image work asked for by a thread of that pool is done in that
// thread alone, in one piece: the comparisons below run there.
template<typename Work> auto inOnePoolThread(Work work) -> decltype(work())
{
    // Nested calls, such as psnr() inside bestPsnr(), run in place. Queueing them would make a
    // pool thread wait for another one, which never comes when the pool is full.
    QThreadPool *pool = QThreadPool::globalInstance();
    if (pool->contains(QThread::currentThread())) {
        return work();
    }
    // The task and its result outlive whichever side ends first.
    auto task = std::make_shared<std::packaged_task<decltype(work())()>>(std::move(work));
    std::future<decltype(work())> result = task->get_future();
    // The pool stores a copyable function and a packaged_task can only be moved, hence the shared
    // pointer.
    pool->start([task] { (*task)(); });
    // Blocks until the work is done, which is what lets callers capture their locals by reference.
    return result.get();
}

} // namespace

double psnr(const QImage &a, const QImage &b)
{
    if (a.size() != b.size() || a.isNull()) {
        return 0;
    }
    return inOnePoolThread([&a, &b] {
        const QImage x = a.convertToFormat(QImage::Format_ARGB32);
        const QImage y = b.convertToFormat(QImage::Format_ARGB32);
        double sum = 0;
        for (int row = 0; row < x.height(); ++row) {
            const uchar *p = x.constScanLine(row);
            const uchar *q = y.constScanLine(row);
            for (int col = 0; col < x.width() * 4; ++col) {
                if (col % 4 == 3) {
                    continue; // alpha
                }
                const double d = double(p[col]) - double(q[col]);
                sum += d * d;
            }
        }
        // Mean over three colour channels per pixel. If every channel is off by 8, the error is 64
        // and the result 10 * log10(65025 / 64), about 30.1 dB.
        const double mse = sum / (double(x.width()) * x.height() * 3);
        if (mse == 0) {
            return std::numeric_limits<double>::infinity();
        }
        return 10 * std::log10(255.0 * 255.0 / mse);
    });
}

// The first of equally good candidates wins. When none scores above 0, index is left untouched, so
// callers should initialise it.
double bestPsnr(const QImage &picture, const QList<QImage> &candidates, int *index)
{
    return inOnePoolThread([&] {
        double best = 0;
        for (int i = 0; i < candidates.size(); ++i) {
            const double p = psnr(picture, candidates.at(i));
            if (p > best) {
                best = p;
                if (index) {
                    *index = i;
                }
            }
        }
        return best;
    });
}

QRect innerPixels(const QRectF &area)
{
    // An area from 10.5 with width 100 gives pixels 12 to 108, inside its right edge at 110.5.
    // Areas less than 4 pixels wide or high come out empty.
    return QRect(int(std::ceil(area.left())) + 1, int(std::ceil(area.top())) + 1, int(std::floor(area.width())) - 3,
                 int(std::floor(area.height())) - 3);
}

double shownPicturePsnr(const QImage &grab, const QRectF &area, const QList<QImage> &reference, int *index,
                        const QRectF &part)
{
    const QRectF region(area.left() + part.left() * area.width(), area.top() + part.top() * area.height(),
                        part.width() * area.width(), part.height() * area.height());
    const QRect r = innerPixels(area) & region.toAlignedRect();
    if (r.isEmpty()) {
        return 0;
    }
    return inOnePoolThread([&] {
        // Compared at half the size: what is left of the two scalings'
        // different filters is then well below the differences that matter.
        const QSize half = r.size() / 2;
        const auto halved = [half](const QImage &image) {
            return image.scaled(half, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                .convertToFormat(QImage::Format_ARGB32);
        };
        const QImage shown = halved(grab.copy(r));
        // The same cut is taken from each scaled reference, relative to the picture's own corner.
        // An error of one pixel here would lower the PSNR of a correct picture.
        const QPoint offset = r.topLeft() - area.topLeft().toPoint();
        QList<QImage> scaled;
        for (const QImage &picture : reference) {
            const QImage s = picture.scaled(qRound(area.width()), qRound(area.height()),
                                            Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            scaled.append(halved(s.copy(QRect(offset, r.size()))));
        }
        return bestPsnr(shown, scaled, index);
    });
}

QByteArray framePacket(const QByteArray &unit, bool key, quint32 timestamp)
{
    TransmissibleAVFrame frame;
    frame.setKeyFrame(key);
    frame.setTimestamp(timestamp);
    return frame.toPacket([&unit](QByteArray &packet) {
        packet.append(unit);
        return qint64(unit.size());
    });
}

// ---- FrameSource ------------------------------------------------------------------------------

FrameSource::FrameSource() : m_broker(new Broker)
{
    m_thread.setObjectName(QStringLiteral("FrameSource"));
    m_broker->moveToThread(&m_thread);
    // With the broker as context object the lambda runs in the broker's thread, while qualities()
    // reads from the caller's; the mutex guards the list between them.
    connect(m_broker, &Broker::topicAttributeChanged, m_broker,
            [this](const Topic &topic, int key, const QVariant &value) {
                if (key == VideoQualityAttribute) {
                    QMutexLocker lock(&m_mutex);
                    m_qualities.append({topic, value});
                }
            });
    m_thread.start();
}

FrameSource::~FrameSource()
{
    // A stalled broker thread would never reach the blocking call below, so it is released first.
    // The broker is then deleted in its own thread, before that thread's event loop is told to
    // quit.
    resume();
    QMetaObject::invokeMethod(
        m_broker, [broker = m_broker] { delete broker; }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

Subscriber *FrameSource::subscribe(const Topic &topic, Subscriber *subscriber)
{
    // Counts calls, not live subscribers; it never goes down.
    ++m_subscriptions;
    return m_broker->subscribe(topic, subscriber);
}

void FrameSource::publish(const Topic &topic, const QByteArray &data, qint64 timestamp)
{
    m_broker->publishAsync(Message(topic, data, timestamp));
}

void FrameSource::stall()
{
    if (m_stalled) {
        return;
    }
    // The flag is not locked, so stall() and resume() belong to one thread. It also keeps the
    // semaphore to one permit per stall, which works even if resume() comes before the queued
    // acquire() has run.
    m_stalled = true;
    QMetaObject::invokeMethod(
        m_broker, [this] { m_stall.acquire(); }, Qt::QueuedConnection);
}

void FrameSource::resume()
{
    if (m_stalled) {
        m_stalled = false;
        m_stall.release();
    }
}

int FrameSource::subscriberCount(const Topic &topic)
{
    int count = 0;
    // Waits for the broker's thread, so it must not be called from that thread or during a stall.
    // Blocking also keeps the captured locals alive.
    QMetaObject::invokeMethod(
        m_broker, [&] { count = m_broker->subscriberCount(topic); }, Qt::BlockingQueuedConnection);
    return count;
}

QList<QVariant> FrameSource::qualities(const Topic &topic)
{
    // Returns the topic's changes in the order they arrived, repeats included.
    QMutexLocker lock(&m_mutex);
    QList<QVariant> out;
    for (const auto &entry : qAsConst(m_qualities)) {
        if (entry.first == topic) {
            out.append(entry.second);
        }
    }
    return out;
}

int FrameSource::subscriptions()
{
    return m_subscriptions;
}

// ---- RecordingSurface ---------------------------------------------------------------------------

QList<QVideoFrame::PixelFormat>
RecordingSurface::supportedPixelFormats(QAbstractVideoBuffer::HandleType type) const
{
    // Only frames in ordinary memory are accepted, since present() has to map them to read their
    // pixels.
    if (type != QAbstractVideoBuffer::NoHandle) {
        return {};
    }
    return {QVideoFrame::Format_ARGB32, QVideoFrame::Format_RGB32};
}

bool RecordingSurface::start(const QVideoSurfaceFormat &format)
{
    // Counted before the base class decides, so a refused start is recorded too.
    ++starts;
    startFormats.append(format);
    return QAbstractVideoSurface::start(format);
}

bool RecordingSurface::present(const QVideoFrame &frame)
{
    ++presented;
    if (keepPictures) {
        // map() is not const, so a second handle to the same buffer is used; no pixels are copied
        // here.
        QVideoFrame copy(frame);
        if (copy.map(QAbstractVideoBuffer::ReadOnly)) {
            const QImage view(copy.bits(), copy.width(), copy.height(), copy.bytesPerLine(),
                              QVideoFrame::imageFormatFromPixelFormat(copy.pixelFormat()));
            // The view only wraps mapped memory, so a deep copy must be made before unmap(). A
            // frame that cannot be mapped still counts in presented, which may thus exceed the
            // number of pictures.
            pictures.append(view.copy());
            copy.unmap();
        }
    }
    return true;
}

} // namespace vt
