#pragma once
// Frame pacing of one viewer: decoded pictures arrive in bursts (network
// gulps, the decoder as fast as it can); this thread takes them out one by
// one, waits a delay that shrinks as the queue grows and emits each as an
// image, about 30 per second.
//
//   queued after the one taken   delay before it is shown
//   0 .. 2                       33 ms
//   3 .. 16                      (1 - (n - 3) / 13) * 22 + 11 ms: 33, 31, 29 ... 12, 11
//   17 and more                  dropped at once
//
// The backend thread pushes (pushFrame); the pacing thread sleeps and emits
// without holding the lock. Stop: requestInterruption(), push an empty entry
// with wake, wait().
#include "VideoFrame.h"

#include <QImage>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <functional>
#include <list>

class VideoOutputFrameRefreshController : public QThread
{
    Q_OBJECT
public:
    // Blocks the pacing thread for ms milliseconds; the answer (on time or
    // not) is not used.
    using SleepFunction = std::function<bool(int ms)>;

    explicit VideoOutputFrameRefreshController(QObject *parent = nullptr);
    ~VideoOutputFrameRefreshController() override;

    // Before start(); the default is the program's precise sleep.
    void setSleepFunction(const SleepFunction &sleep);

    // Any thread. frame may be null (an empty entry, used to wake the thread
    // when it stops). The thread is woken when wake is set or shouldWake
    // says so.
    void pushFrame(const VideoFrameRef &frame, bool wake);

    // The delay for a picture with `remaining` pictures queued behind it;
    // -1: drop it.
    virtual int frameDelay(int remaining) const;

signals:
    void render(QImage image);

protected:
    void run() override;
    // Called with the lock held, after the entry was appended.
    virtual bool shouldWake(const std::list<VideoFrameRef> &queue);

private:
    QMutex m_mutex;
    QWaitCondition m_condition;
    std::list<VideoFrameRef> m_queue;
    bool m_woken = false;
    bool m_firstFrame = true;
    SleepFunction m_sleep;
};
