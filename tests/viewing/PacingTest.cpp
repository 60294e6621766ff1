// Frame pacing with its sleep replaced by a hook: the delay table, a backlog
// dropped without waiting, the first picture's wake-up, and stopping while
// the thread waits or sleeps.
#include "VideoOutputFrameRefreshController.h"

#include "qt_wait.h"

#include <QMutex>
#include <QSemaphore>
#include <gtest/gtest.h>

#include <atomic>

namespace {

VideoFrameRef picture(int id)
{
    auto *frame = new FFMpegVideoFrame(VideoFrame::FormatARGB, 4, 2);
    frame->image(); // the image shares its pixels with the frame
    frame->bits()[0] = uchar(id);
    return VideoFrameRef(frame);
}

int idOf(const QImage &image)
{
    return image.constBits()[0];
}

// Records the delays asked for and the pictures emitted, both in the pacing
// thread's order.
class Recorder
{
public:
    explicit Recorder(VideoOutputFrameRefreshController &pacing)
    {
        pacing.setSleepFunction([this](int ms) {
            QMutexLocker lock(&mutex);
            events.append(ms);
            return true;
        });
        QObject::connect(
            &pacing, &VideoOutputFrameRefreshController::render, &pacing,
            [this](const QImage &image) {
                QMutexLocker lock(&mutex);
                events.append(-1000 - idOf(image));
                ++rendered;
            },
            Qt::DirectConnection);
    }
    QList<int> take()
    {
        QMutexLocker lock(&mutex);
        return events;
    }
    QMutex mutex;
    QList<int> events; // >= 0: a sleep of that many ms; -1000 - id: picture id shown
    std::atomic<int> rendered{0};
};

void stop(VideoOutputFrameRefreshController &pacing)
{
    pacing.requestInterruption();
    pacing.pushFrame(VideoFrameRef(), true);
    ASSERT_TRUE(pacing.wait(5000));
}

TEST(Pacing, DelayTable)
{
    VideoOutputFrameRefreshController pacing;
    const int expected[] = {33, 33, 33, 33, 31, 29, 27, 26, 24, 22, 21, 19, 17, 16, 14, 12, 11, -1, -1};
    for (int remaining = 0; remaining < int(std::size(expected)); ++remaining) {
        EXPECT_EQ(pacing.frameDelay(remaining), expected[remaining]) << "remaining " << remaining;
    }
    EXPECT_EQ(pacing.frameDelay(1000), -1);
}

TEST(Pacing, BacklogIsDroppedWithoutWaitingThenShownFaster)
{
    VideoOutputFrameRefreshController pacing;
    Recorder recorder(pacing);
    for (int i = 0; i < 20; ++i) {
        pacing.pushFrame(picture(i), false);
    }
    pacing.start();
    ASSERT_EVENTUALLY(recorder.rendered == 17, 5000);
    stop(pacing);
    QList<int> expected;
    const int delays[] = {11, 12, 14, 16, 17, 19, 21, 22, 24, 26, 27, 29, 31, 33, 33, 33, 33};
    for (int i = 3; i < 20; ++i) {
        expected << delays[i - 3] << -1000 - i;
    }
    EXPECT_EQ(recorder.take(), expected) << "the three oldest go unseen, the fourth after 11 ms";
}

TEST(Pacing, FourQueuedShowTheFirstAfterAFullFrame)
{
    VideoOutputFrameRefreshController pacing;
    Recorder recorder(pacing);
    for (int i = 0; i < 4; ++i) {
        pacing.pushFrame(picture(i), false);
    }
    pacing.start();
    ASSERT_EVENTUALLY(recorder.rendered == 4, 5000);
    stop(pacing);
    EXPECT_EQ(recorder.take(), (QList<int>{33, -1000, 33, -1001, 33, -1002, 33, -1003}));
}

TEST(Pacing, APictureIntoAWaitingQueueIsShownAfter33ms)
{
    VideoOutputFrameRefreshController pacing;
    Recorder recorder(pacing);
    pacing.start();
    for (int i = 0; i < 3; ++i) {
        pacing.pushFrame(picture(i), false); // the backend never asks to wake
        ASSERT_EVENTUALLY(recorder.rendered == i + 1, 5000);
    }
    stop(pacing);
    EXPECT_EQ(recorder.take(), (QList<int>{33, -1000, 33, -1001, 33, -1002}));
}

TEST(Pacing, StopWhileWaitingEndsAtOnce)
{
    VideoOutputFrameRefreshController pacing;
    Recorder recorder(pacing);
    pacing.start();
    stop(pacing);
    EXPECT_TRUE(recorder.take().isEmpty());
}

TEST(Pacing, StopWhileSleepingShowsThatPictureThenEnds)
{
    VideoOutputFrameRefreshController pacing;
    QSemaphore entered;
    QSemaphore release;
    std::atomic<int> rendered{0};
    pacing.setSleepFunction([&](int) {
        entered.release();
        release.acquire();
        return true;
    });
    QObject::connect(
        &pacing, &VideoOutputFrameRefreshController::render, &pacing, [&](const QImage &) { ++rendered; },
        Qt::DirectConnection);
    pacing.start();
    pacing.pushFrame(picture(1), false);
    pacing.pushFrame(picture(2), false);
    ASSERT_TRUE(entered.tryAcquire(1, 5000));
    pacing.requestInterruption();
    pacing.pushFrame(VideoFrameRef(), true);
    release.release(10);
    ASSERT_TRUE(pacing.wait(5000));
    EXPECT_EQ(rendered, 1) << "the picture being waited for is shown, the next is not";
}

TEST(Pacing, QueuedPicturesAreReleasedWithTheController)
{
    std::weak_ptr<int> probe;
    VideoFrameRef frame = picture(7);
    QWeakPointer<VideoFrame> weak = frame;
    {
        VideoOutputFrameRefreshController pacing;
        pacing.pushFrame(frame, false);
        frame.reset();
        EXPECT_FALSE(weak.isNull());
    }
    EXPECT_TRUE(weak.isNull());
}

} // namespace
