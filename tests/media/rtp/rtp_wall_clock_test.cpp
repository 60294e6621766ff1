// The reassembly's time limits and loss records run on a monotonic clock: a
// step of the wall clock (an NTP step, a user fixing the time) neither keeps
// a frame that waits for a lost packet from being given up, nor gives up a
// frame that is still within its time, nor forgets the frames given up. The
// test runs this program a second time with libfaketime preloaded, which
// steps that process's wall clock (only its own, and not its monotonic
// clock) when the test rewrites its offset file. The controller runs on its
// own clock, as it does in the program.
#include "rtp_h265_test_util.h"

#include "preload.h"
#include "qt_wait.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace rtptest;

namespace {

constexpr int WaitMs = 20000;
constexpr const char *ChildVariable = "KESTROW_RTP_WALL_CLOCK_OFFSET_FILE";
constexpr const char *TestFilter = "RTPReassemblyWallClock.StepsOfTheWallClockMoveNoTimeLimit";

// The wall clock of the child, `seconds` from the system's.
bool setWallClockOffset(const QString &file, int seconds)
{
    return ::setWallClockOffset(file, (seconds < 0 ? QByteArray() : QByteArray("+")) + QByteArray::number(seconds));
}

// RTP timestamps of the stream, 30 frames a second at 90 kHz: G, a key
// frame that lost its PPS; C1 to C3, key frames; A, a slice in three
// fragments that lost the middle one; B, a slice.
constexpr quint32 Tick = 3000;
constexpr quint32 G = 90000;
constexpr quint32 C1 = G + Tick, C2 = C1 + Tick, C3 = C2 + Tick;
constexpr quint32 A = C3 + Tick;
constexpr quint32 B = A + Tick;

// One access unit's packets from `seq` on, marker on the last; those at the
// positions in `lost` never arrive (their numbers are used all the same).
std::vector<QByteArray> packets(quint16 &seq, quint32 ts, const QVector<QByteArray> &payloads,
                                std::vector<int> lost = {})
{
    std::vector<QByteArray> out;
    for (int i = 0; i < payloads.size(); i++, seq++) {
        if (std::find(lost.begin(), lost.end(), i) == lost.end())
            out.push_back(rtp(seq, ts, payloads[i], i + 1 == payloads.size()));
    }
    return out;
}

const QVector<QByteArray> KeyUnits = {nal(32, 10), nal(33, 20), nal(34, 6), nal(19, 200, true, 0x11)};

struct Step
{
    const char *what;
    int seconds;
};

// A frame waits for a lost packet when the wall clock steps. `tooSlow` is
// set when the run shows nothing because the machine took longer than the
// frame's time limit to come to the step (the frame may then rightly be
// given up before it).
void runStep(const QString &offsetFile, const Step &step, bool *tooSlow)
{
    *tooSlow = false;
    ASSERT_TRUE(setWallClockOffset(offsetFile, 0));

    H265RTPFrameController ctl;
    std::vector<quint32> out;
    QObject::connect(&ctl, &RTPFrameController::frameComplete,
                     [&out](RTPFrame *f) { out.push_back(f->timestamp); });
    const auto feed = [&ctl](const std::vector<QByteArray> &list) {
        for (const QByteArray &p : list) {
            for (const RTPPacket &u : units(p))
                ctl.input(u);
        }
    };

    // G is given up once three complete frames follow it.
    quint16 seq = 1000;
    feed(packets(seq, G, KeyUnits, {2}));
    std::vector<QByteArray> sent;
    for (quint32 ts : {C1, C2, C3})
        feed(sent = packets(seq, ts, KeyUnits));
    ASSERT_EQ(out, (std::vector<quint32>{C1, C2, C3}));
    ASSERT_NE(ctl.lossRecording()->find(G), nullptr);

    // A waits for its middle fragment, B waits behind A.
    const qint64 limit = static_cast<qint64>(ctl.timeoutPolicy()->otherEstimator().timeout);
    QElapsedTimer sinceA;
    sinceA.start();
    feed(packets(seq, A, fuPayloads(nal(1, 2500, true, 0x22), 1000), {1}));
    feed(packets(seq, B, {nal(1, 100, true, 0x33)}));

    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    ASSERT_TRUE(setWallClockOffset(offsetFile, step.seconds));
    const qint64 moved = QDateTime::currentMSecsSinceEpoch() - before;
    ASSERT_GE((step.seconds < 0 ? -moved : moved), qAbs(step.seconds) * 1000 / 2)
        << "the wall clock did not step: it moved " << moved << " ms";
    if (sinceA.elapsed() >= limit) {
        *tooSlow = true;
        return;
    }
    ASSERT_EQ(out.size(), 3u);

    EXPECT_NE(ctl.lossRecording()->find(G), nullptr) << "the record of a frame given up is forgotten";
    // Every packet that arrives lets the policies look at the waiting
    // frames, also a late copy of one already sent (refused).
    const auto bOut = [&] {
        feed({sent.back()});
        return out.size() > 3;
    };
    ASSERT_TRUE(kestrow_test::waitFor(bOut, WaitMs))
        << "the frame waiting for a lost packet was not given up within " << WaitMs << " ms";
    EXPECT_GE(sinceA.elapsed(), limit) << "a frame was given up within its time limit of " << limit << " ms";
    EXPECT_EQ(out, (std::vector<quint32>{C1, C2, C3, B}));
    const FrameLossRecord *a = ctl.lossRecording()->find(A);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->policyId, TimeoutRTPFrameControlPolicy::Id);
}

void runUnderSteppedClock(const QString &offsetFile)
{
    // Forward past the loss records' age of six minutes.
    const Step steps[] = {{"back a minute", -60}, {"forward ten minutes", 600}};
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        constexpr int Attempts = 10;
        bool tooSlow = false;
        int runs = 0;
        do {
            runStep(offsetFile, step, &tooSlow);
        } while (tooSlow && ++runs < Attempts);
        EXPECT_FALSE(tooSlow) << "in " << Attempts
                              << " runs the machine never came to the step within the frame's time limit";
    }
}

TEST(RTPReassemblyWallClock, StepsOfTheWallClockMoveNoTimeLimit)
{
    const QString offsetFile = qEnvironmentVariable(ChildVariable);
    if (!offsetFile.isEmpty()) {
        runUnderSteppedClock(offsetFile);
        return;
    }
    QString library;
    if (const QString why = steppedClockUntestable(&library); !why.isEmpty()) {
        GTEST_SKIP() << why.toStdString();
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QByteArray output;
    EXPECT_TRUE(passesWithSteppedClock(ChildVariable, QString::fromLatin1(TestFilter), library,
                                       dir.filePath(QStringLiteral("offset")), 4 * WaitMs, &output))
        << output.toStdString();
}

} // namespace
