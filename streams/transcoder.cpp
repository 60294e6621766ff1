/*
 * Decodes a live video stream and encodes it again, moving to the next acceleration entry when one
 * keeps failing. init() opens the first entry that works and starts the event thread; transcode()
 * then filters frames and assigns their times in the caller's thread and posts the work. In the
 * event thread transcodeFrame() feeds the parser, the parser hands packets to transcodePacket(),
 * and the encoder's output returns through handleEncodedPacket() and leaves as signals. The parser
 * belongs to the current transcoder, so replacing the transcoder is a task of its own and not done
 * from inside a packet call.
 */
#include "transcoder.h"

#include "ffmpeglog.h"

#include "eventbus.h"
#include "hardware.h"
#include "streamparser.h"
#include "videotranscoder.h"

#include <QLoggingCategory>
#include <QMetaMethod>

#include <algorithm>
#include <limits>
#include <mutex>

extern "C" {
#include <libavutil/hwcontext.h>
}

Q_LOGGING_CATEGORY(lcTranscoder, "Streams.Transcoder")

namespace {

// libx264 tuned for live relaying: a preset that keeps one 1080p30 channel
// in real time on two cores, no look-ahead or frame-thread latency, and the
// parameter sets both in the stream description (FLV needs them there) and
// in front of every key frame (MPEG-TS and late joiners need them there).
const std::map<std::string, std::map<std::string, std::string>> &encoderPrivateOptions()
{
    static const std::map<std::string, std::map<std::string, std::string>> options = {
        {"libx264", {{"preset", "veryfast"}, {"tune", "zerolatency"}, {"x264-params", "repeat-headers=1"}}},
    };
    return options;
}

std::mutex g_vendorMutex;
Transcoder::AdapterVendorSource g_vendorSource;

// Read by init() in its caller's thread and by the fallback in an event thread, hence the lock.
// The source runs with the mutex held, so it must not call setAdapterVendorSource() itself, which
// would deadlock. Without a source the vendor is simply unknown.
std::optional<quint32> adapterVendor()
{
    std::lock_guard<std::mutex> lock(g_vendorMutex);
    return g_vendorSource ? g_vendorSource() : std::nullopt;
}

constexpr quint32 VendorIntel = 0x8086;
constexpr quint32 VendorNvidia = 0x10DE;
constexpr quint32 VendorAmd = 0x1002;

// A device clock that jumps more than this is taken as restarted.
constexpr qint64 MaxTimestampStepSeconds = 10;

void registerMetaTypes()
{
    static std::once_flag once;
    // A queued connection finds an argument's type by the name recorded for the signal, so two of
    // the types are registered under a second spelling as well. The space inside those strings is
    // part of the name.
    std::call_once(once, [] {
        qRegisterMetaType<koav::AVPacket::Ptr>();
        qRegisterMetaType<koav::AVPacket::Ptr>("::koav:: AVPacket::Ptr");
        qRegisterMetaType<koav::AVStream>();
        qRegisterMetaType<koav::AVStream>("::koav:: AVStream");
        qRegisterMetaType<TransmissibleAVFrame>("TransmissibleAVFrame");
    });
}

qint64 nominalStep(const TranscoderOptions &o)
{
    // Time-base units per frame: 90000 / 30 = 3000.
    const qint64 num = qint64(o.timeBase.denominator) * o.frameRate.denominator;
    // A fractional rate works too: 30000/1001 at 1/90000 gives 90000 * 1001 / 30000 = 3003.
    const qint64 den = qint64(o.timeBase.numerator) * o.frameRate.numerator;
    // Never below 1, because TimestampUnwrapper adds this step to keep time rising. With a time
    // base of 1/25 and 30 frames per second, 25 / 30 truncates to 0 and becomes 1.
    return den > 0 && num > 0 ? std::max<qint64>(1, num / den) : 1;
}

// The step limit in time-base units: 10 * 90000 / 1 = 900000. Without a usable time base the limit
// is the largest 32-bit step, which lets through any forward step the unwrapper can compute.
qint64 maxStep(const TranscoderOptions &o)
{
    return o.timeBase.numerator > 0 && o.timeBase.denominator > 0
               ? MaxTimestampStepSeconds * o.timeBase.denominator / o.timeBase.numerator
               : std::numeric_limits<qint32>::max();
}

} // namespace

const char *const TranscoderFormatNone = "none";
const char *const TranscoderFormatMpegTS = "mpegts";

const koav::Rational &transcoderTimeBase()
{
    static const koav::Rational value(1, 90000);
    return value;
}

const koav::Rational &transcoderFrameRate()
{
    static const koav::Rational value(30, 1);
    return value;
}

TranscoderOptions::TranscoderOptions(koav::Rational timeBase, koav::Rational frameRate, std::string format,
                                     qint64 bitrate)
    : timeBase(timeBase), frameRate(frameRate), format(std::move(format)), bitrate(bitrate)
{
}

// Picks the first row with at least as many pixels as the picture, so the rows must stay sorted by
// pixel count. For example, 960x540 has 518400 pixels, passes over the 409920 row and gets 1536000
// from the 1280x720 row. The orientation does not matter, since only the product is compared.
int64_t SimpleBitrateProvider::bitrate(const Size &size)
{
    struct Row
    {
        int64_t pixels;
        int64_t bitrate;
    };
    static const Row rows[] = {
        {307200, 819200},   // 640x480
        {409920, 1228800},  // 854x480
        {921600, 1536000},  // 1280x720
        {2073600, 4194304}, // 1920x1080
        {2211840, 4194304}, // 2048x1080
        {8294400, 8388608}, // 3840x2160
    };
    // Widened before multiplying, so that large dimensions cannot overflow an int.
    const int64_t pixels = int64_t(size.width) * size.height;
    for (const Row &row : rows) {
        if (row.pixels >= pixels) {
            return row.bitrate;
        }
    }
    return 1500000;
}

koav::ErrorCode SimpleBitrateProvider::updateBitrate(const Size &, int64_t)
{
    // The table is fixed, so a caller that tries to change a rate is told so instead of being
    // silently ignored.
    return koav::ErrorCode(koav::ErrorCode::NotSupported, std::string());
}

std::shared_ptr<SimpleBitrateProvider> SimpleBitrateProvider::instance()
{
    static const std::shared_ptr<SimpleBitrateProvider> provider = std::make_shared<SimpleBitrateProvider>();
    return provider;
}

// Tells whether the linked FFmpeg was built with the device type, not whether the machine has such
// a device. Opening can still fail after a true answer, and openTranscoder() then goes on to the
// next entry.
bool transcoderAcceleratorAvailable(const std::string &accelerator)
{
    const AVHWDeviceType wanted =
        av_hwdevice_find_type_by_name(koav::video::decoderDeviceName(accelerator).c_str());
    if (wanted == AV_HWDEVICE_TYPE_NONE) {
        return false;
    }
    // find_type_by_name knows every name; only these are built in.
    for (AVHWDeviceType t = av_hwdevice_iterate_types(AV_HWDEVICE_TYPE_NONE); t != AV_HWDEVICE_TYPE_NONE;
         t = av_hwdevice_iterate_types(t)) {
        if (t == wanted) {
            return true;
        }
    }
    return false;
}

// Builds the order of attempts: the adapter vendor's own interface, then DXVA2, then software.
// With vendor 0x10DE and everything available the list is CUDA, DXVA2, none; with an unknown
// vendor it is DXVA2, none. An empty `available` function accepts all candidates.
std::vector<std::string> transcoderAccelerators(std::optional<quint32> adapterVendor,
                                                const std::function<bool(const std::string &)> &available)
{
    std::vector<std::string> candidates;
    if (adapterVendor) {
        if (*adapterVendor == VendorIntel) {
            candidates.emplace_back(koav::HardwareNameQSV);
        } else if (*adapterVendor == VendorNvidia) {
            candidates.emplace_back(koav::HardwareNameCUDA);
        } else if (*adapterVendor == VendorAmd) {
            candidates.emplace_back(koav::HardwareNameAMF);
        }
    }
    candidates.emplace_back(koav::HardwareNameDXVA2);
    std::vector<std::string> list;
    for (const std::string &name : candidates) {
        if (!available || available(name)) {
            list.push_back(name);
        }
    }
    // Added without asking `available`, so the list is never empty and software stays the last
    // resort. transcodePacket() relies on this being the end of the list.
    list.emplace_back(koav::HardwareNameNone);
    return list;
}

TimestampUnwrapper::TimestampUnwrapper(qint64 nominalStep, qint64 maxStep)
    : m_nominalStep(nominalStep), m_maxStep(maxStep)
{
}

// Turns the device's 32-bit clock into a 64-bit time that keeps rising. A repeated or backward
// timestamp, or a jump beyond the limit, advances the time by the nominal step instead: with a
// nominal step of 3000, the same timestamp twice gives +3000.
qint64 TimestampUnwrapper::next(quint32 timestamp)
{
    if (!m_started) {
        m_started = true;
        m_last = timestamp;
        return m_time;
    }
    // Serial difference: a wrap from 0xFFFFF448 to 0x00000BB8 is +6000.
    const qint64 step = qint32(timestamp - m_last);
    // Updated even when the step was refused, so that after a clock restart the next difference is
    // measured on the new clock.
    m_last = timestamp;
    m_time += (step > 0 && step <= m_maxStep) ? step : m_nominalStep;
    return m_time;
}

Transcoder::Transcoder(const TranscoderOptions &options, QObject *parent)
    : QObject(parent), m_options(options), m_timeline(nominalStep(options), maxStep(options)),
      m_eventThread(std::make_unique<koav::EventThread>())
{
    routeFFmpegLog();
    registerMetaTypes();
}

Transcoder::~Transcoder()
{
    // Frames still queued are not worth decoding any more: nobody is left
    // to receive them, and the owner's thread waits here.
    m_stopping.store(true);
    // The thread has to be joined before anything below is released, because its tasks use the
    // parser, the transcoder and the format stream. A task already running finishes first;
    // m_stopping is checked just at the start of each frame task.
    m_eventThread->stop();
    m_eventThread->join();
    m_formatStream.reset();
    m_eventThread.reset();
    m_parser = nullptr;
    m_mediaTranscoder.reset();
}

// Call it before init(). createTranscoder() reads the factory without a lock, and during a
// fallback it does so in the event thread.
void Transcoder::setMediaTranscoderFactory(MediaTranscoderFactory factory)
{
    m_factory = std::move(factory);
}

void Transcoder::setAdapterVendorSource(AdapterVendorSource source)
{
    std::lock_guard<std::mutex> lock(g_vendorMutex);
    g_vendorSource = std::move(source);
}

// Opens the transcoder in the caller's thread before the event thread starts, so the two cannot
// touch its state at once. After a failure m_initialized stays false: transcode() drops its
// frames, and init() may be tried again from the first entry. After a success a further call does
// nothing.
bool Transcoder::init()
{
    if (m_initialized) {
        return true;
    }
    m_attempts.store(0);
    const koav::ErrorCode result = openTranscoder(0);
    if (!result.ok()) {
        qCWarning(lcTranscoder).noquote() << "Failed to create trancoder, error =" << result.message.c_str();
        return false;
    }
    m_eventThread->start();
    // A decoder cannot begin in the middle of a group of pictures, so frames before the first key
    // frame are dropped.
    m_waitingForKeyFrame = true;
    m_initialized = true;
    return true;
}

// Tries the accelerator list from startPosition until one entry opens, then connects the parser of
// the new transcoder. init() starts at 0; the fallback starts at m_attempts, the entry after the
// last one tried. The position is an index into a list that is built again on each call, so the
// list must come out in the same order.
koav::ErrorCode Transcoder::openTranscoder(int startPosition)
{
    // The path about to be opened gets its own full allowance of failures.
    m_consecutiveFailures = 0;

    koav::video::VideoDecoderOptions decoder;
    decoder.setCodecName(m_options.decoderName);
    decoder.timeBase = m_options.timeBase;
    decoder.setHardwareFramePoolSize(m_options.hardwareFramePoolSize);
    // One channel has to keep up in real time on two cores: decode and
    // encode on as many threads as the CPUs allow, as ffmpeg does.
    decoder.threadCount = koav::video::ThreadCountAuto;

    koav::video::VideoEncoderOptions encoder;
    encoder.setCodecName(m_options.encoderName);
    encoder.timeBase = m_options.timeBase;
    encoder.frameRate = m_options.frameRate;
    encoder.bitrate = m_options.bitrate;
    // Counted in frames: at 30/1 this is 30, one second of video.
    encoder.gopSize = m_options.frameRate.numerator;
    encoder.setBitrateProvider(m_options.bitrateProvider ? m_options.bitrateProvider
                                                         : SimpleBitrateProvider::instance());
    encoder.privateOptions = encoderPrivateOptions();
    encoder.globalHeader = true;
    encoder.threadCount = koav::video::ThreadCountAuto;

    const std::vector<std::string> accelerators =
        transcoderAccelerators(adapterVendor(), transcoderAcceleratorAvailable);
    std::string chosen;
    bool created = false;
    for (size_t i = size_t(std::max(0, startPosition)); i < accelerators.size() && !created; ++i) {
        const std::string &entry = accelerators[i];
        // Counts failed and successful attempts alike, so it ends up as the index of the next
        // untried entry. If entry 0 fails and entry 1 opens, it is 2.
        ++m_attempts;
        if (!entry.empty()) {
            qCInfo(lcTranscoder).noquote()
                << "Transcoder: trying to use" << entry.c_str() << "hardware acceleration";
            decoder.setPixelFormat(koav::PixelFormatNV12);
        } else {
            qCInfo(lcTranscoder) << "Transcoder: trying to use software transcoder";
            // A software decoder chooses its own memory format; NV12 left
            // from a hardware attempt would only be a wish it cannot meet.
            decoder.setPixelFormat(koav::PixelFormatNone);
        }
        decoder.setHardwareDeviceName(entry);
        created = createTranscoder(decoder, encoder);
        qCInfo(lcTranscoder).noquote().nospace()
            << "Transcoder: create transcoder, name = " << entry.c_str() << ", success = " << created;
        if (created) {
            chosen = entry;
        } else {
            qCWarning(lcTranscoder).noquote()
                << "Transcoder: failed to initialize transcoder by hardware acceleration " << entry.c_str();
        }
    }
    if (!created) {
        return koav::ErrorCode(koav::ErrorCode::HardwareNotSupported, "Failed to initialize transcoder");
    }
    qCInfo(lcTranscoder).noquote() << "Transcoder: create transcoder successfully, name =" << chosen.c_str();
    m_parser = m_mediaTranscoder->streamParser();
    if (!m_parser) {
        qCWarning(lcTranscoder) << "Failed to get stream parser in Transcoder";
        return koav::ErrorCode(koav::ErrorCode::NotSupported, "Failed to initialize stream packet");
    }
    // The frames come whole, one access unit each: no frame of latency
    // waiting for the next one, and each packet keeps its own time.
    if (auto *ffmpegParser = dynamic_cast<koav::FFMpegAVStreamParser *>(m_parser)) {
        ffmpegParser->setCompleteFrames(true);
    }
    // The first function receives the parsed packets. The last one returns the buffer's own times
    // without rescaling, so the time that transcode() assigned reaches the packet unchanged.
    m_parser->setHandler(new koav::AVStreamPacketHandleFunc(
        [this](const koav::AVPacket::Ptr &packet) { return transcodePacket(packet); },
        [](const koav::AVPacket::Ptr &, const koav::AVStreamParser::ParseBuffer &) {
            return koav::ErrorCode::success();
        },
        [](const koav::AVStreamParser::ParseBuffer &buffer, const koav::Rational &) {
            return koav::AVStreamParser::Handler::PacketTime{buffer.pts, buffer.dts, buffer.pos};
        }));
    qCInfo(lcTranscoder).noquote() << "Transcoder: initialize transcoder successfully, name ="
                                   << chosen.c_str();
    return koav::ErrorCode::success();
}

// Stores the new transcoder only after its init() has succeeded. A failed attempt, including a
// factory that returns null, therefore leaves the previous transcoder and its parser in place.
bool Transcoder::createTranscoder(const koav::video::VideoDecoderOptions &decoderOptions,
                                  const koav::video::VideoEncoderOptions &encoderOptions)
{
    std::unique_ptr<koav::video::FFMpegVideoTranscoder> transcoder =
        m_factory ? m_factory() : std::make_unique<koav::video::FFMpegVideoTranscoder>();
    if (!transcoder) {
        return false;
    }
    koav::video::VideoTranscoderOptions options;
    options.decoderOptions = decoderOptions;
    options.encoderOptions = encoderOptions;
    const koav::ErrorCode result = transcoder->init(options);
    if (!result.ok()) {
        qCWarning(lcTranscoder).noquote()
            << "Failed to initialize VideoTranscoder in Transcoder, error =" << result.message.c_str();
        return false;
    }
    transcoder->setHandler(std::make_shared<koav::video::FFMpegVideoTranscodeFuncHandler>(
        [this](koav::video::VideoTranscoder *t, const std::shared_ptr<koav::FFmpegAVPacket> &packet) {
            return handleEncodedPacket(t, packet);
        },
        [this](koav::video::VideoTranscoder *t, koav::video::FFMpegVideoEncoder *encoder) {
            return onEncoderCreated(t, encoder);
        }));
    // The parser belongs to the transcoder being replaced.
    m_parser = nullptr;
    // Destroys the previous transcoder, so this must never run while a call from that transcoder
    // or its parser is still on the stack.
    m_mediaTranscoder = std::move(transcoder);
    return true;
}

// Admits or drops a frame in the caller's thread and posts the admitted ones to the event thread.
// m_waitingForKeyFrame and m_timeline have no lock, so calls must not overlap.
void Transcoder::transcode(TransmissibleAVFrame frame)
{
    if (!m_initialized) {
        return; // nothing could be opened: no queue that never drains
    }
    const bool key = frame.isKeyFrame();
    if (m_waitingForKeyFrame && !key) {
        return;
    }
    // m_queued includes the frame being worked on, since it goes down after the frame is done. A
    // key frame that meets a full queue is refused as well, and the wait goes on to a later one.
    if (m_queued.load() >= m_options.maxQueuedFrames) {
        if (!m_waitingForKeyFrame) {
            qCWarning(lcTranscoder) << "Transcoder is behind by" << m_queued.load()
                                    << "frames, skipping to the next key frame";
        }
        // Later frames refer to the one refused here, so all of them up to the next key frame have
        // to go too; dropping this one alone would damage the picture.
        m_waitingForKeyFrame = true;
        ++m_skipped;
        return;
    }
    m_waitingForKeyFrame = false;
    // Only admitted frames advance the timeline, and the gap left by skipped ones survives: 60
    // skipped frames of 3000 units make one step of 183000, below the limit of 900000.
    const qint64 time = m_timeline.next(frame.timestamp());
    ++m_queued;
    // The task keeps its own copies of the frame and time, because transcode() returns before it
    // runs.
    m_eventThread->post([this, frame, time] {
        const koav::ErrorCode result =
            m_stopping.load() ? koav::ErrorCode::success() : transcodeFrame(frame, time);
        --m_queued;
        return result;
    });
}

koav::ErrorCode Transcoder::transcodeFrame(const TransmissibleAVFrame &frame, qint64 time)
{
    // Frames queued before a fallback may still follow it, and the new decoder has none of the
    // pictures they refer to. They are dropped as successes until a key frame comes. This flag
    // belongs to the event thread, unlike m_waitingForKeyFrame.
    if (m_reopenedAwaitingKey) {
        if (!frame.isKeyFrame()) {
            return koav::ErrorCode::success();
        }
        m_reopenedAwaitingKey = false;
    }
    if (!m_parser) {
        return koav::ErrorCode(koav::ErrorCode::Uninitialized, "no stream parser");
    }
    koav::AVStreamParser::ParseBuffer buffer;
    // The buffer points into the frame's payload without a copy, so the frame must outlive the
    // parse call.
    buffer.data = reinterpret_cast<const uint8_t *>(frame.payload());
    buffer.size = frame.payloadSize();
    buffer.pts = time;
    buffer.dts = time;
    buffer.pos = -1;
    return m_parser->parse(buffer);
}

// Called by the parser for each packet. Counts failures in a row and, once FailuresBeforeFallback
// is reached, schedules the next accelerator entry. EndOfFile and Again are no sign of a broken
// path, so they clear the count just as a success does.
koav::ErrorCode Transcoder::transcodePacket(const koav::AVPacket::Ptr &packet)
{
    const koav::ErrorCode result = m_mediaTranscoder->transcode(packet);
    if (result.ok() || result.code == koav::ErrorCode::EndOfFile || result.code == koav::ErrorCode::Again) {
        m_consecutiveFailures = 0;
        return koav::ErrorCode::success();
    }
    qCWarning(lcTranscoder).noquote()
        << "Failed to transcode data in Transcoder, error =" << result.message.c_str();
    // Whatever the code: a path that fails packet after packet is given up
    // for the next one (a hardware decoder may open and then answer every
    // packet with ENOSYS). Single bad packets on a working path are not.
    if (++m_consecutiveFailures < FailuresBeforeFallback || m_reopenPending) {
        return result;
    }
    // With three entries and the first one in use, m_attempts is 1 and entry 1 is tried next; once
    // it is 3, the list is used up.
    const int next = m_attempts.load();
    const size_t entries = transcoderAccelerators(adapterVendor(), transcoderAcceleratorAvailable).size();
    if (next < 0 || size_t(next) >= entries) {
        return result; // software already: nothing further to try
    }
    m_reopenPending = true;
    // Posted and not called here, because this function runs inside the parser of the transcoder
    // that openTranscoder() would destroy. m_reopenPending keeps further failures from posting a
    // second fallback in the meantime.
    m_eventThread->post([this, next] {
        // Cleared before opening, so that the new path can ask for its own fallback if it fails in
        // turn.
        m_reopenPending = false;
        const koav::ErrorCode reopened = openTranscoder(next);
        if (reopened.ok()) {
            m_reopenedAwaitingKey = true;
        } else {
            qCWarning(lcTranscoder).noquote()
                << "Transcoder: no further acceleration to fall back to, error =" << reopened.message.c_str();
        }
        return reopened;
    });
    return result;
}

// Announces the encoder's stream description and, unless the format is "none", opens a container
// stream for its packets. A description that cannot be read just leaves out the signal; a
// container that cannot be opened is reported as an error.
koav::ErrorCode Transcoder::onEncoderCreated(koav::video::VideoTranscoder *,
                                             koav::video::FFMpegVideoEncoder *encoder)
{
    koav::ErrorCode error;
    const koav::AVStream stream = encoder->streamInfo(error);
    if (error.ok()) {
        emit encoderStreamChanged(stream);
    }
    if (m_options.format == TranscoderFormatNone) {
        return koav::ErrorCode::success();
    }
    auto *handler = new koav::AVFormatStreamFuncHandler([this](uint8_t *data, int32_t size) {
        // The QByteArray copies the bytes, so receivers in other threads do not depend on the
        // muxer's buffer. Returning the full size tells the muxer that everything was taken.
        emit packet(QByteArray(reinterpret_cast<const char *>(data), size));
        return size;
    });
    // The stream owns the handler, also when it is refused below.
    std::unique_ptr<koav::AVFormatStream> formatStream(
        encoder->createFormatStream(m_options.format, handler, error));
    if (!formatStream || !error.ok()) {
        // A null stream without an error code still has to count as a failure, so it is given
        // UnknownError.
        return error.ok() ? koav::ErrorCode(koav::ErrorCode::UnknownError) : error;
    }
    // The stream comes back opened without its header; a container whose
    // header cannot be written takes no packets.
    error = formatStream->writeHeader();
    if (!error.ok()) {
        qCWarning(lcTranscoder).noquote()
            << "Failed to write header for format stream, error =" << error.message.c_str();
        return error;
    }
    // Kept only once the header is written, since handleEncodedPacket() sends packets to any
    // stream it finds here.
    m_formatStream = std::move(formatStream);
    return koav::ErrorCode::success();
}

// Emits the packet object first, then its bytes in one of two forms. With a container the muxer
// produces them and its handler emits `packet`; without one the encoded data is wrapped as a
// TransmissibleAVFrame.
koav::ErrorCode Transcoder::handleEncodedPacket(koav::video::VideoTranscoder *,
                                                const std::shared_ptr<koav::FFmpegAVPacket> &encoded)
{
    if (!encoded) {
        return koav::ErrorCode::success();
    }
    emit encodedPacket(encoded);
    if (m_formatStream) {
        return m_formatStream->writePacket(encoded);
    }
    // The program takes the packet objects; bytes only for whoever listens.
    static const QMetaMethod packetSignal = QMetaMethod::fromSignal(&Transcoder::packet);
    // Without a listener this saves building and copying the framed packet each time.
    if (!isSignalConnected(packetSignal)) {
        return koav::ErrorCode::success();
    }
    TransmissibleAVFrame frame;
    frame.setKeyFrame(encoded->property(koav::AVPacket::KeyFrameProperty) != 0);
    // Keeps the low 32 bits, so the time wraps: 4294970296 becomes 3000. TimestampUnwrapper undoes
    // the same kind of wrap on the input side.
    frame.setTimestamp(quint32(encoded->pts()));
    frame.setReserved(0);
    emit packet(frame.toPacket([&encoded](QByteArray &out) {
        out.append(reinterpret_cast<const char *>(encoded->data()), encoded->size());
        return qint64(encoded->size());
    }));
    return koav::ErrorCode::success();
}
