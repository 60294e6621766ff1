#pragma once
// Re-encodes a stream of video frames (TransmissibleAVFrame) into another
// codec on a media event thread of its own, so that the thread feeding it
// (the video data thread) never waits for a decoder or an encoder.
//
// Accelerators are tried in order (the adapter vendor's own, then the
// platform's generic one, then software); a path that keeps failing after it
// opened moves on to the next. Input timestamps (32-bit, 90 kHz, wrapping
// every 13.25 hours, restarting when the device does) become one monotonic
// 64-bit time line from 0. When decoding falls behind, frames are skipped up
// to the next key frame instead of queueing without bound.
#include "transmissibleavframe.h"

#include "avtypes.h"
#include "errorcode.h"
#include "formatstream.h"
#include "videoencoder.h"

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace koav {
class AVStreamParser;
class EventThread;
namespace video {
class FFMpegVideoTranscoder;
class VideoTranscoder;
class FFMpegVideoEncoder;
} // namespace video
} // namespace koav

struct TranscoderOptions
{
    TranscoderOptions(koav::Rational timeBase, koav::Rational frameRate, std::string format, qint64 bitrate);

    // FFmpeg codec names of input and output ("hevc", "h264").
    std::string decoderName;
    std::string encoderName;
    // Of input and output packets.
    koav::Rational timeBase;
    // Output frames per second; also the frames from one key frame to the next.
    koav::Rational frameRate;
    // Container of the `packet` output; TranscoderFormatNone for none.
    std::string format;
    // Bit/s handed to the encoder options; the working rate comes from the provider.
    qint64 bitrate;
    qint32 hardwareFramePoolSize = 64;
    // Kept with the options; the transcoder builds its own list.
    std::vector<std::string> accelerators;
    // Null: the process-wide SimpleBitrateProvider.
    std::shared_ptr<koav::BitrateProvider> bitrateProvider;
    // Frames waiting for the event thread at most; beyond, the transcoder is
    // behind and skips to the next key frame.
    qint32 maxQueuedFrames = 30;
};

// Constants of the device streams.
const koav::Rational &transcoderTimeBase();      // 1/90000
const koav::Rational &transcoderFrameRate();     // 30/1
extern const char *const TranscoderFormatNone;   // "none": no container
extern const char *const TranscoderFormatMpegTS; // "mpegts"

// Bit rate by picture size, for the H.264 outputs of the device streams.
class SimpleBitrateProvider : public koav::BitrateProvider
{
public:
    int64_t bitrate(const Size &size) override;
    // Not supported: code 3.
    koav::ErrorCode updateBitrate(const Size &size, int64_t bitrate) override;

    static std::shared_ptr<SimpleBitrateProvider> instance();
};

// Accelerator names to try, in order, for an adapter of the given PCI vendor
// (none when unknown): the vendor's own ("qsv" Intel, "cuda" NVIDIA, "amf"
// AMD), then "dxva2", then "" (software). Entries whose device type the
// FFmpeg build lacks (`available` answers false) are left out; "" always stays.
std::vector<std::string> transcoderAccelerators(std::optional<quint32> adapterVendor,
                                                const std::function<bool(const std::string &)> &available);
// Whether this FFmpeg build has the device type an accelerator name decodes on.
bool transcoderAcceleratorAvailable(const std::string &accelerator);

// Input timestamps (unsigned 32-bit, wrapping) to a monotonic 64-bit time
// that starts at 0. A step forward of up to `maxStep` is kept as it is;
// anything else (a step back, no step, a jump: the device restarted its
// clock) continues one nominal frame later.
class TimestampUnwrapper
{
public:
    TimestampUnwrapper(qint64 nominalStep, qint64 maxStep);
    qint64 next(quint32 timestamp);

private:
    qint64 m_nominalStep;
    qint64 m_maxStep;
    bool m_started = false;
    quint32 m_last = 0;
    qint64 m_time = 0;
};

class Transcoder : public QObject
{
    Q_OBJECT
public:
    // Makes the media transcoder for one open; tests hand in their own.
    using MediaTranscoderFactory = std::function<std::unique_ptr<koav::video::FFMpegVideoTranscoder>()>;
    // PCI vendor of the graphics adapter, when known.
    using AdapterVendorSource = std::function<std::optional<quint32>()>;

    // Consecutive failed packets after which the path in use is given up.
    static constexpr int FailuresBeforeFallback = 2;

    explicit Transcoder(const TranscoderOptions &options, QObject *parent = nullptr);
    ~Transcoder() override;

    // Opens the first usable accelerator and starts the event thread. False
    // when none could be opened: the transcoder then drops every frame.
    bool init();

    // Before init: where media transcoders come from (default: FFmpeg's).
    void setMediaTranscoderFactory(MediaTranscoderFactory factory);
    // Process-wide: the render environment tells the transcoders the adapter
    // vendor through this (set once at start; default: unknown).
    static void setAdapterVendorSource(AdapterVendorSource source);

    // Accelerator entries tried so far (the one in use is the last of them).
    int attempts() const { return m_attempts.load(); }
    // Frames handed to the event thread and not yet done.
    int queuedFrames() const { return m_queued.load(); }
    // Frames dropped because the transcoder was behind.
    qint64 skippedFrames() const { return m_skipped.load(); }

signals:
    // With format "none": one TransmissibleAVFrame packet per encoded packet;
    // with a container: the container's bytes. Emitted on the event thread.
    void packet(QByteArray data);
    // Each time an encoder comes up (first picture, new picture size, new
    // accelerator). Emitted on the event thread.
    void encoderStreamChanged(koav::AVStream stream);
    // Each encoded packet (pts/dts in the options' time base), before it is
    // written anywhere. Emitted on the event thread.
    void encodedPacket(koav::AVPacket::Ptr packet);

public slots:
    // Queues the frame and returns at once. In the owner's thread.
    void transcode(TransmissibleAVFrame frame);

private:
    koav::ErrorCode openTranscoder(int startPosition);
    bool createTranscoder(const koav::video::VideoDecoderOptions &decoderOptions,
                          const koav::video::VideoEncoderOptions &encoderOptions);
    koav::ErrorCode transcodeFrame(const TransmissibleAVFrame &frame, qint64 time);
    koav::ErrorCode transcodePacket(const koav::AVPacket::Ptr &packet);
    koav::ErrorCode onEncoderCreated(koav::video::VideoTranscoder *transcoder,
                                     koav::video::FFMpegVideoEncoder *encoder);
    koav::ErrorCode handleEncodedPacket(koav::video::VideoTranscoder *transcoder,
                                        const std::shared_ptr<koav::FFmpegAVPacket> &packet);

    const TranscoderOptions m_options;
    MediaTranscoderFactory m_factory;

    // Owner's thread.
    bool m_initialized = false;
    bool m_waitingForKeyFrame = false;
    TimestampUnwrapper m_timeline;

    // Shared between the owner's thread and the event thread.
    std::atomic<int> m_attempts{0};
    std::atomic<int> m_queued{0};
    std::atomic<qint64> m_skipped{0};
    std::atomic<bool> m_stopping{false};

    // Event thread (and init, before the thread starts).
    int m_consecutiveFailures = 0;
    bool m_reopenPending = false;
    // After a re-open: the new decoder starts at a key frame.
    bool m_reopenedAwaitingKey = false;
    std::unique_ptr<koav::video::FFMpegVideoTranscoder> m_mediaTranscoder;
    koav::AVStreamParser *m_parser = nullptr; // owned by m_mediaTranscoder
    std::unique_ptr<koav::AVFormatStream> m_formatStream;

    std::unique_ptr<koav::EventThread> m_eventThread;
};
