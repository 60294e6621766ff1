#pragma once
// Frame pacing of one viewer: decoded pictures arrive in bursts (network
// gulps, the decoder as fast as it can); this thread shows them one by one,
// each at least a delay after the picture before it. The delay shrinks as
// the queue grows:
//
//   queued behind the picture    delay since the picture before
//   0 .. 16                      27 - n ms: 27, 26, 25 ... 12, 11
//   17 and more                  dropped at once
//
// Three rules keep a live picture from falling behind for good:
// - the delay counts from when the previous picture was shown: a picture
//   that comes after a quiet spell (a live stream at its own pace) is shown
//   at once, only the pictures of a burst wait;
// - the queue behind a waiting picture is counted again whenever a picture
//   is pushed, so one that comes during the wait shortens it;
// - even a picture alone waits less than a 30 per second stream's 33 ms:
//   at the stream's own pace, a picture made late by one hiccup (a slow
//   first decode, a network gulp) would hold every later one as late, and
//   the pictures queued behind it would stay queued, for as long as the
//   stream runs. A stream of 30 per second is shown at its own pace.
//
// The backend thread pushes (pushFrame); the pacing thread waits and emits
// without holding the lock. Stop: requestInterruption(), push an empty entry
// with wake, wait(); a picture waiting for its time is then not shown.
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
    // Blocks the pacing thread for up to ms milliseconds while a picture
    // waits for its time (the default returns early when a picture is
    // pushed); the answer is not used.
    using SleepFunction = std::function<bool(int ms)>;
    // Milliseconds on a monotonic clock.
    using ClockFunction = std::function<qint64()>;

    explicit VideoOutputFrameRefreshController(QObject *parent = nullptr);
    ~VideoOutputFrameRefreshController() override;

    // Before start(); null: the default.
    void setSleepFunction(const SleepFunction &sleep);
    // Before start(); null: the default, the monotonic clock.
    void setClockFunction(const ClockFunction &clock);

    // Any thread. frame may be null (an empty entry, used to wake the thread
    // when it stops). The thread is woken when wake is set or shouldWake
    // says so.
    void pushFrame(const VideoFrameRef &frame, bool wake);

    // The least time between the picture before and one with `remaining`
    // pictures queued behind it; -1: drop it.
    virtual int frameDelay(int remaining) const;

signals:
    void render(QImage image);

protected:
    void run() override;
    // Called with the lock held, after the entry was appended.
    virtual bool shouldWake(const std::list<VideoFrameRef> &queue);

private:
    // The default sleep: up to ms, or until a picture is pushed.
    bool waitForPush(int ms);

    QMutex m_mutex;
    QWaitCondition m_condition;
    std::list<VideoFrameRef> m_queue;
    bool m_woken = false;
    bool m_firstFrame = true;
    // Pushes so far, and as counted when the thread began to wait.
    quint64 m_pushes = 0;
    quint64 m_pushesSeen = 0;
    SleepFunction m_sleep;
    ClockFunction m_clock;
};
