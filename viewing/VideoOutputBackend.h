#pragma once
// The working half of a video output: a thread of its own (the object lives
// in it) that holds the subscription to the camera channel's H.265 frames,
// the decoder controller and the pacing thread.
//
//   framer's thread      backend thread                  pacing thread     GUI thread
//   frame published ---> onMessage: header parsed,
//                        decoded at once -------------> queue, delay
//                                                        render(QImage) -> renderImage --> VideoOutput
//
// The subscription is made by the first camera quality asked for
// (setVideoQuality), which it sets as the topic's VideoQualityAttribute,
// with force, once subscribed; later qualities set it again. A subscription
// the source ends on its own (topic removed) is forgotten: the next quality
// subscribes anew.
//
// Closing (requestClose, from the GUI thread): the pacing thread is stopped,
// the subscription left, and when the source confirms (or after
// UnsubscribeWaitMs without an answer) the thread ends. The GUI thread waits
// only as long as it chooses (waitClosed); a backend that has not ended by
// then is deleted by deleteWhenFinished once it has.
#include "VideoDecoderController.h"
#include "VideoFrame.h"

#include <QByteArray>
#include <QImage>
#include <QPointer>
#include <QThread>

#include <atomic>

class DeviceVideoProtocol;
class VideoOutputFrameRefreshController;

namespace koq {
namespace broker {
class Message;
class Subscriber;
} // namespace broker
} // namespace koq

class VideoOutputBackend : public QThread
{
    Q_OBJECT
    Q_PROPERTY(QByteArray deviceID READ deviceID WRITE setDeviceID NOTIFY deviceIDChanged)
    Q_PROPERTY(uchar channel READ channel WRITE setChannel NOTIFY channelChanged)
    Q_PROPERTY(uchar decoderType READ decoderType WRITE setDecoderType NOTIFY decoderTypeChanged)
public:
    // How long a closing backend waits for the source to confirm that it
    // left the topic before it ends anyway (ms).
    static constexpr int UnsubscribeWaitMs = 1000;

    explicit VideoOutputBackend(QObject *parent = nullptr);
    // Only once the thread has finished.
    ~VideoOutputBackend() override;

    // The source of H.265 frames (before start); null takes
    // CloudDeviceVideoH265Framer::instance().
    void setFrameSource(DeviceVideoProtocol *source);

    QByteArray deviceID() const { return m_deviceID; }
    uchar channel() const { return m_channel; }
    // The decoder controller's type; 0 until the thread has made it. Any thread.
    uchar decoderType() const { return m_decoderType.load(); }

    // GUI thread. Asks the thread to end; answers at once.
    void requestClose();
    // Waits up to ms for the thread to end; true when it has.
    bool waitClosed(int ms);
    // requestClose, then waits without limit (the thread always ends: see
    // UnsubscribeWaitMs).
    void close();
    // Deletes the backend once its thread has finished (at once when it has),
    // from the application's thread. One still ending when the application
    // object is destroyed is waited for then, for at most twice
    // UnsubscribeWaitMs, and deleted.
    static void deleteWhenFinished(VideoOutputBackend *backend);

signals:
    void _close();
    void _setVideoQuality(uchar videoQuality);
    void closed();
    void deviceIDChanged(QByteArray deviceID);
    void channelChanged(uchar channel);
    void decoderTypeChanged(uchar decoderType);
    // Declared for the output's interface; the camera reports these.
    void videoQualityChanged(uchar videoQuality);
    void supportedVideoQualitysChanged(QList<qint32> supportedVideoQualitys);
    void videoQualityNameChanged(QString videoQualityName);
    void supportedVideoQualityNamesChanged(QStringList supportedVideoQualityNames);
    void renderImage(QImage image);

public slots:
    void setDeviceID(const QByteArray &deviceID);
    void setChannel(uchar channel);
    // Backend thread (queued from others): to the decoder controller.
    void setDecoderType(uchar decoderType);
    void setVideoQuality(uchar videoQuality);

protected slots:
    void onMessage(const koq::broker::Message &msg);
    void onFrameUnsubscribed();
    void onClose();
    void onClosed();
    void onResourceFreed();
    void onSetVideoQuality(uchar videoQuality);
    void onDecoderTypeChanged(VideoDecoderController::DecoderType type);
    void onRefreshImage(QImage img);
    void onDecodedFrame(VideoFrameRef frame);

protected:
    void run() override;

private:
    DeviceVideoProtocol *frameSource() const;

    QByteArray m_deviceID;
    uchar m_channel = 0;
    QPointer<DeviceVideoProtocol> m_source;
    bool m_sourceGiven = false;
    koq::broker::Subscriber *m_subscriber = nullptr;
    VideoDecoderController *m_decoderController = nullptr;
    VideoOutputFrameRefreshController *m_refreshController = nullptr;
    std::atomic<uchar> m_decoderType{0};
    // The quality asked for last.
    uchar m_quality = 0;
    bool m_closing = false;
};
