// The picture comparison of the viewing and journey tests (viewing_test_support)
// keeps Qt's image work in one thread. Qt 5.15 splits the smooth scaling and
// the format conversions of a large image into parts for its global thread
// pool and waits for them on a semaphore on the caller's stack, which a
// part's release may still write to after the caller went on.
#include "viewing_test_support.h"

#include <QThreadPool>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

TEST(PictureComparison, DoesQtsImageWorkInOneThreadOfThePool)
{
    // A grab of a large screen and the camera's small pictures: scaled to
    // the viewer's area and halved, they are large enough for Qt to split.
    QImage grab(1600, 900, QImage::Format_RGB32);
    grab.fill(QColor(40, 90, 160));
    QList<QImage> reference;
    for (int i = 0; i < 3; ++i) {
        QImage picture(320, 240, QImage::Format_ARGB32);
        picture.fill(QColor(40 + 10 * i, 90, 160));
        reference.append(picture);
    }
    const QRectF area(100, 100, 1400, 700);

    // How many of the pool's threads work at once while the comparisons run.
    QThreadPool *pool = QThreadPool::globalInstance();
    std::atomic<bool> done{false};
    std::atomic<int> most{0};
    std::thread watch([&] {
        while (!done) {
            const int now = pool->activeThreadCount();
            most = std::max(most.load(), now);
            std::this_thread::yield();
        }
    });
    int index = -1;
    double best = 0;
    for (int i = 0; i < 10; ++i) {
        best = vt::shownPicturePsnr(grab, area, reference, &index);
        // Until the thread that did it is idle again: the next comparison's
        // does not overlap its end.
        pool->waitForDone();
    }
    done = true;
    watch.join();

    EXPECT_EQ(index, 0);
    EXPECT_GT(best, 40);
    EXPECT_LE(most.load(), 1) << "threads of the pool at work at once";
}

} // namespace
