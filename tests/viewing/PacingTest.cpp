// Frame pacing with its clock and sleep replaced by hooks (time passes only
// by the sleeps and by what a test adds): the delay table, a backlog dropped
// without waiting, the delay counted from the picture before, the first
// picture's wake-up, and stopping while the thread waits or sleeps.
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
// thread's order; a sleep moves the clock on by its length.
class Recorder
{
public:
    explicit Recorder(VideoOutputFrameRefreshController &pacing)
    {
        pacing.setClockFunction([this] { return now.load(); });
        pacing.setSleepFunction([this](int ms) {
            QMutexLocker lock(&mutex);
            events.append(ms);
            now += ms;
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
    std::atomic<qint64> now{1000}; // ms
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
    const int expected[] = {27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, -1, -1};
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
    QList<int> expected{-1003};
    const int delays[] = {12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27};
    for (int i = 4; i < 20; ++i) {
        expected << delays[i - 4] << -1000 - i;
    }
    EXPECT_EQ(recorder.take(), expected)
        << "the three oldest go unseen, the fourth at once, the rest spaced as the queue shrinks";
}

TEST(Pacing, FourQueuedAreSpacedByTheQueueBehindEach)
{
    VideoOutputFrameRefreshController pacing;
    Recorder recorder(pacing);
    for (int i = 0; i < 4; ++i) {
        pacing.pushFrame(picture(i), false);
    }
    pacing.start();
    ASSERT_EVENTUALLY(recorder.rendered == 4, 5000);
    stop(pacing);
    EXPECT_EQ(recorder.take(), (QList<int>{-1000, 25, -1001, 26, -1002, 27, -1003}));
}

TEST(Pacing, APictureWaitsOnlyWhatIsLeftOfItsDelayAfterThePictureBefore)
{
    VideoOutputFrameRefreshController pacing;
    Recorder recorder(pacing);
    pacing.start();
    // ms since the picture before when the next comes -> the sleep before it
    // is shown (none: at once).
    const struct
    {
        int after;
        int sleep;
    } cases[] = {{0, -1}, {50, -1}, {27, -1}, {10, 17}, {26, 1}, {0, 27}};
    QList<int> expected;
    for (int i = 0; i < int(std::size(cases)); ++i) {
        recorder.now += cases[i].after;
        pacing.pushFrame(picture(i), false); // the backend never asks to wake
        ASSERT_EVENTUALLY(recorder.rendered == i + 1, 5000);
        if (cases[i].sleep >= 0) {
            expected << cases[i].sleep;
        }
        expected << -1000 - i;
    }
    stop(pacing);
    EXPECT_EQ(recorder.take(), expected);
}

TEST(Pacing, APictureWaitingForItsTimeGoesSoonerWhenAnotherComesBehindIt)
{
    // The thread's own wait (woken by a push) with a clock the test moves.
    VideoOutputFrameRefreshController pacing;
    std::atomic<qint64> now{1000};
    pacing.setClockFunction([&] { return now.load(); });
    QMutex mutex;
    QList<int> shown;
    QObject::connect(
        &pacing, &VideoOutputFrameRefreshController::render, &pacing,
        [&](const QImage &image) {
            QMutexLocker lock(&mutex);
            shown << idOf(image);
        },
        Qt::DirectConnection);
    auto shownNow = [&] {
        QMutexLocker lock(&mutex);
        return shown;
    };
    pacing.start();
    pacing.pushFrame(picture(1), false);
    ASSERT_EVENTUALLY(shownNow().size() == 1, 5000);
    pacing.pushFrame(picture(2), false); // alone: 27 ms after picture 1
    now += 26;
    pacing.pushFrame(picture(3), false); // one behind picture 2: 26 ms
    ASSERT_EVENTUALLY(shownNow().size() == 2, 5000);
    now += 26; // picture 3 alone: due at 27
    pacing.pushFrame(picture(4), false); // now due at 26
    ASSERT_EVENTUALLY(shownNow().size() == 3, 5000);
    EXPECT_EQ(shownNow(), (QList<int>{1, 2, 3})) << "picture 4, alone, 27 ms after picture 3";
    now += 27;
    ASSERT_EVENTUALLY(shownNow().size() == 4, 5000);
    stop(pacing);
}

TEST(Pacing, StopWhileWaitingEndsAtOnce)
{
    VideoOutputFrameRefreshController pacing;
    Recorder recorder(pacing);
    pacing.start();
    stop(pacing);
    EXPECT_TRUE(recorder.take().isEmpty());
}

TEST(Pacing, StopWhileAPictureWaitsForItsTimeEndsWithoutIt)
{
    VideoOutputFrameRefreshController pacing;
    QSemaphore entered;
    QSemaphore release;
    std::atomic<int> rendered{0};
    pacing.setClockFunction([] { return qint64(0); }); // every picture waits its whole delay
    pacing.setSleepFunction([&](int) {
        entered.release();
        release.acquire();
        return true;
    });
    QObject::connect(
        &pacing, &VideoOutputFrameRefreshController::render, &pacing, [&](const QImage &) { ++rendered; },
        Qt::DirectConnection);
    pacing.start();
    pacing.pushFrame(picture(1), false); // shown at once
    pacing.pushFrame(picture(2), false);
    pacing.pushFrame(picture(3), false);
    ASSERT_TRUE(entered.tryAcquire(1, 5000));
    pacing.requestInterruption();
    pacing.pushFrame(VideoFrameRef(), true);
    release.release(10);
    ASSERT_TRUE(pacing.wait(5000));
    EXPECT_EQ(rendered, 1) << "only the picture shown at once";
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
