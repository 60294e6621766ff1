/*
 * Runs one video subscription in a thread of its own: broker messages become packets, the decoder
 * controller turns these into frames, and the refresh controller's thread paces them out as
 * images. The object lives in the thread it starts, so calls from outside are turned into signals
 * that its event loop handles in order. The first quality creates the subscription and later ones
 * only change its attribute. Closing stops the pacing, leaves the subscription, and then ends the
 * loop, after which run() deletes what it made.
 */
#include "VideoOutputBackend.h"

#include "CloudDeviceVideoH265Framer.h"
#include "DeviceVideoProtocol.h"
#include "VideoOutputFrameRefreshController.h"
#include "ViewingLogging.h"
#include "broker.h"
#include "transmissibleavframe.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSet>
#include <QTimer>

#include <mutex>
#include <utility>

using koq::broker::Message;
using koq::broker::Subscriber;
using koq::broker::Topic;

namespace {

// Backends handed to deleteWhenFinished that have not ended yet (GUI thread).
QSet<VideoOutputBackend *> &leftToFinish()
{
    static QSet<VideoOutputBackend *> backends;
    return backends;
}

std::once_flag exitRoutineOnce;

// When the application object goes, the call that would delete a backend
// ending later goes with it: the backends still ending are waited for here
// (each ends within its unsubscribe wait of its close) and deleted. One
// that does not end in that time is left running, as it cannot be deleted.
void deleteLeftBackendsAtExit()
{
    const QSet<VideoOutputBackend *> backends = std::exchange(leftToFinish(), {});
    // One deadline for all of them together, so many stuck backends delay the exit no longer than
    // one.
    const QDeadlineTimer deadline(2 * VideoOutputBackend::UnsubscribeWaitMs);
    for (VideoOutputBackend *backend : backends) {
        if (backend->wait(deadline)) {
            delete backend;
        } else {
            qCWarning(lcViewing).noquote() << "Video output: a closing backend did not end by the exit";
        }
    }
}

} // namespace

VideoOutputBackend::VideoOutputBackend(QObject *parent) : QThread(parent)
{
    setObjectName(QStringLiteral("VideoOutputBackend"));
    registerVideoDecodingMetaTypes();
    qRegisterMetaType<koq::broker::Message>();
    // A QThread object belongs to the thread that created it. Moved into itself, its queued slots
    // run in the new thread, and the objects made in run() may have it as their parent.
    moveToThread(this);
    connect(this, &VideoOutputBackend::_setVideoQuality, this, &VideoOutputBackend::onSetVideoQuality);
    connect(this, &VideoOutputBackend::_close, this, &VideoOutputBackend::onClose);
    // Queued so that quit() comes from the event loop, after the slot that emitted closed() has
    // returned.
    connect(this, &VideoOutputBackend::closed, this, &VideoOutputBackend::onClosed, Qt::QueuedConnection);
}

VideoOutputBackend::~VideoOutputBackend()
{
    if (isRunning()) {
        // Waits without a limit, so the deletion must come from another thread: a thread cannot
        // wait for itself.
        close();
    }
}

void VideoOutputBackend::setFrameSource(DeviceVideoProtocol *source)
{
    m_source = source;
    // The flag decides, not the pointer: once a source was given, frameSource() does not fall back
    // to the cloud's framer, even if m_source yields null.
    m_sourceGiven = source != nullptr;
}

DeviceVideoProtocol *VideoOutputBackend::frameSource() const
{
    return m_sourceGiven ? m_source.data() : CloudDeviceVideoH265Framer::instance();
}

void VideoOutputBackend::setDeviceID(const QByteArray &deviceID)
{
    if (m_deviceID == deviceID) {
        return;
    }
    m_deviceID = deviceID;
    emit deviceIDChanged(deviceID);
}

void VideoOutputBackend::setChannel(uchar channel)
{
    if (m_channel == channel) {
        return;
    }
    m_channel = channel;
    emit channelChanged(channel);
}

void VideoOutputBackend::setDecoderType(uchar decoderType)
{
    // The controller exists only while run() is active and belongs to this thread, so calls should
    // arrive through a queued connection, as VideoOutput's do.
    if (m_decoderController) {
        m_decoderController->setDecoderType(VideoDecoderController::DecoderType(decoderType));
    }
}

void VideoOutputBackend::setVideoQuality(uchar videoQuality)
{
    // May be called from other threads and before start(): the queued call waits until exec()
    // handles it.
    emit _setVideoQuality(videoQuality);
}

// ---- thread ---------------------------------------------------------------------------------

void VideoOutputBackend::run()
{
    m_refreshController = new VideoOutputFrameRefreshController(this);
    // Straight from the pacing thread on to the output: through this thread's
    // queue an image would wait behind the decoding of the next picture.
    connect(m_refreshController, &VideoOutputFrameRefreshController::render, this,
            &VideoOutputBackend::onRefreshImage, Qt::DirectConnection);
    m_refreshController->start(QThread::InheritPriority);

    m_decoderController = new VideoDecoderController(this);
    connect(m_decoderController, &VideoDecoderController::decoderTypeChanged, this,
            &VideoOutputBackend::onDecoderTypeChanged);
    connect(m_decoderController, &VideoDecoderController::decoded, this, &VideoOutputBackend::onDecodedFrame);
    // Announces the starting type, since anyone who read decoderType() before the thread ran saw
    // the value from before the controller existed.
    m_decoderType = uchar(m_decoderController->decoderType());
    emit decoderTypeChanged(m_decoderType);

    exec();

    // What lives in this thread ends in it: the decoders (and their FFmpeg
    // threads) and the subscription, which the source treats as leaving
    // when it has not confirmed yet.
    if (m_refreshController) {
        m_refreshController->requestInterruption();
        m_refreshController->pushFrame(VideoFrameRef(), true);
        m_refreshController->wait();
        delete m_refreshController;
        m_refreshController = nullptr;
    }
    delete m_decoderController;
    m_decoderController = nullptr;
    delete m_subscriber;
    m_subscriber = nullptr;
}

void VideoOutputBackend::onSetVideoQuality(uchar videoQuality)
{
    if (m_closing) {
        return;
    }
    // Stored before anything else because the lambda below reads it later. If 129 is asked for and
    // then 131 before the broker confirms, the confirmation sends 131.
    m_quality = videoQuality;
    if (m_subscriber) {
        m_subscriber->setTopicAttribute(VideoQualityAttribute, QVariant(int(videoQuality)), true);
        return;
    }
    DeviceVideoProtocol *source = frameSource();
    auto *subscriber = new Subscriber(nullptr, this);
    connect(subscriber, &Subscriber::message, this, &VideoOutputBackend::onMessage);
    connect(subscriber, &Subscriber::unsubscribed, this, &VideoOutputBackend::onFrameUnsubscribed);
    connect(this, &QObject::destroyed, subscriber, &Subscriber::requestUnsubscribe);
    // The quality asked for last, which may have changed while the broker
    // was adding the subscriber (it hears a subscriber only once added).
    connect(subscriber, &Subscriber::subscribed, this, [this, subscriber] {
        subscriber->setTopicAttribute(VideoQualityAttribute, QVariant(int(m_quality)), true);
    });
    m_subscriber = source ? source->subscribe(Topic(m_deviceID, m_channel), subscriber) : nullptr;
    // With no source or a refused subscription m_subscriber stays null, so the next quality chosen
    // tries again.
    if (!m_subscriber) {
        delete subscriber;
        qCWarning(lcViewing).noquote() << "Video output: cannot subscribe to the video of"
                                       << QString::fromLatin1(m_deviceID) << "channel" << m_channel;
    }
}

void VideoOutputBackend::onMessage(const Message &msg)
{
    if (!m_decoderController) {
        return;
    }
    TransmissibleAVFrame frame;
    if (!TransmissibleAVFrame::fromPacket(msg.constData(), &frame)) {
        return;
    }
    VideoDataPacket packet;
    // This constructor copies the payload, so the packet stays valid after the message and its
    // bytes are gone.
    packet.data = QByteArray(frame.payload(), frame.payloadSize());
    packet.properties.insert(VideoDataPacket::PacketKeyFrameProperty, frame.isKeyFrame());
    packet.properties.insert(VideoDataPacket::PacketTimestampProperty, uint(frame.timestamp()));
    m_decoderController->decodeVideoPacket(packet);
}

void VideoOutputBackend::onFrameUnsubscribed()
{
    auto *subscriber = qobject_cast<Subscriber *>(sender());
    if (!subscriber) {
        return;
    }
    // The subscriber is the sender of the signal being handled, so deleting it at once would
    // destroy it in the middle of its own emission.
    subscriber->deleteLater();
    // A late signal from an earlier subscriber must not clear the current one.
    if (subscriber == m_subscriber) {
        m_subscriber = nullptr;
        if (!m_closing) {
            qCInfo(lcViewing).noquote()
                << "Video output: the video of" << QString::fromLatin1(m_deviceID) << "channel" << m_channel
                << "was ended by its source; the next quality chosen subscribes again";
        }
    }
}

void VideoOutputBackend::onDecodedFrame(VideoFrameRef frame)
{
    // Null once closing has begun; pictures decoded after that are dropped.
    if (m_refreshController) {
        m_refreshController->pushFrame(frame, false);
    }
}

void VideoOutputBackend::onRefreshImage(QImage img)
{
    // Runs in the pacing thread through the direct connection, so it must not touch members that
    // belong to the backend's thread.
    emit renderImage(img);
}

void VideoOutputBackend::onDecoderTypeChanged(VideoDecoderController::DecoderType type)
{
    m_decoderType = uchar(type);
    emit decoderTypeChanged(uchar(type));
}

// ---- closing --------------------------------------------------------------------------------

void VideoOutputBackend::requestClose()
{
    // Without a running thread no event loop would handle _close, so the end is reported right
    // here.
    if (!isRunning()) {
        emit closed();
        return;
    }
    emit _close();
}

bool VideoOutputBackend::waitClosed(int ms)
{
    // A negative time is raised to 0, because QDeadlineTimer takes -1 as never expiring.
    return wait(QDeadlineTimer(qMax(0, ms)));
}

void VideoOutputBackend::close()
{
    requestClose();
    wait();
}

void VideoOutputBackend::onClose()
{
    if (m_closing) {
        return;
    }
    // Set first, so that a quality request still waiting in the queue cannot subscribe again.
    m_closing = true;
    if (m_refreshController) {
        m_refreshController->requestInterruption();
        m_refreshController->pushFrame(VideoFrameRef(), true);
        // Once this returns the pacing thread has ended and no further image can be emitted. The
        // decoder controller stays until run() cleans up.
        m_refreshController->wait();
        m_refreshController->deleteLater();
        m_refreshController = nullptr;
    }
    if (!m_subscriber) {
        emit closed();
        return;
    }
    // Connected after onFrameUnsubscribed(), so it runs second: m_subscriber is already null by
    // then, and the sender still exists because its deletion was deferred.
    connect(m_subscriber, &Subscriber::unsubscribed, this, &VideoOutputBackend::onResourceFreed);
    m_subscriber->unsubscribe();
    // A source that does not answer (its thread stuck or gone) must not keep
    // this thread alive: leaving by deleting the subscriber is also leaving.
    QTimer::singleShot(UnsubscribeWaitMs, this, [this] { emit closed(); });
}

void VideoOutputBackend::onResourceFreed()
{
    if (qobject_cast<Subscriber *>(sender())) {
        emit closed();
    }
}

void VideoOutputBackend::onClosed()
{
    // May be reached twice, by the source's answer and by the timer; a second quit() changes
    // nothing.
    quit();
}

void VideoOutputBackend::deleteWhenFinished(VideoOutputBackend *backend)
{
    if (!backend) {
        return;
    }
    QPointer<VideoOutputBackend> guarded(backend);
    QObject *context = QCoreApplication::instance();
    // Connected before the check below, so a thread that ends in between is not missed. If the
    // check deletes the backend itself, the queued call finds the guarded pointer null and does
    // nothing.
    connect(
        backend, &QThread::finished, context,
        [guarded] {
            if (guarded) {
                leftToFinish().remove(guarded.data());
                // finished() is emitted shortly before the thread has really ended; the wait
                // covers that gap before the deletion.
                guarded->wait();
                delete guarded.data();
            }
        },
        Qt::QueuedConnection);
    if (backend->isFinished()) {
        backend->wait();
        delete backend;
        return;
    }
    leftToFinish().insert(backend);
    // Registered once, because Qt runs a post routine as many times as it was added.
    std::call_once(exitRoutineOnce, [] { qAddPostRoutine(deleteLeftBackendsAtExit); });
}
