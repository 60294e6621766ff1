// MAVLink packet sequencer: windows, give-up by count and by time, burst
// loss, wrap, late and duplicate packets, steps of the cloud's clock,
// senders of one device and their bound, the watch gate and device resets,
// and what it drops or gives up, counted per device and told in the log.
#include "DeviceProtocols.h"
#include "MavlinkPacketSequencer.h"
#include "TransmissionWatcher.h"
#include "qt_printers.h"

#include "qt_log_capture.h"
#include "qt_wait.h"

#include <QMap>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cstring>
#include <functional>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

namespace {

const QByteArray A = QByteArrayLiteral("T-DEMO-ALICE-0000001");
const QByteArray B = QByteArrayLiteral("T-DEMO-BOB-000000001");

// "10" is a MAVLink 2 packet with sequence 10 from system 1, component 1;
// "1.154:10" names the sender; "v1:10" is MAVLink 1; "raw:TEXT" is TEXT;
// "10'" is packet 10 with other bytes (a sender that counts afresh);
// "266" is packet 10 of the sender's second round of numbers, with bytes of
// its own (as a sender's next packets have).
QByteArray packet(const QString &spec)
{
    if (spec.startsWith(QLatin1String("raw:"))) {
        return QByteArray::fromHex(spec.mid(4).toLatin1());
    }
    if (spec.endsWith(QLatin1Char('\''))) {
        QByteArray p = packet(spec.chopped(1));
        p[p.size() - 3] = '\x01'; // the payload's last byte
        return p;
    }
    const bool v1 = spec.startsWith(QLatin1String("v1:"));
    const QString rest = v1 ? spec.mid(3) : spec;
    quint8 sys = 1, comp = 1;
    QString seqText = rest;
    if (rest.contains(QLatin1Char(':'))) {
        const QStringList s = rest.split(QLatin1Char(':'));
        sys = quint8(s.at(0).section(QLatin1Char('.'), 0, 0).toUInt());
        comp = quint8(s.at(0).section(QLatin1Char('.'), 1, 1).toUInt());
        seqText = s.at(1);
    }
    const uint number = seqText.toUInt();
    const auto seq = char(number % 256);
    // HEARTBEAT-sized payloads; the checksum is not looked at.
    QByteArray p =
        v1 ? QByteArray("\xFE\x09", 2) + seq + char(sys) + char(comp) + QByteArray(1 + 9 + 2, '\0')
           : QByteArray("\xFD\x09\x00\x00", 4) + seq + char(sys) + char(comp) + QByteArray(3 + 9 + 2, '\0');
    p[p.size() - 4] = char(number / 256); // the payload's last but one byte: the round
    return p;
}

// "0..9" stands for "0", "1", ... "9", "0..9'" for "0'" ... "9'"; `as` is
// the form each bare number takes ("%1", or "1.1:%1" for what the
// sequencer passes on).
QStringList expand(const QStringList &specs, const QString &as = QStringLiteral("%1"))
{
    static const QRegularExpression range(QStringLiteral("^(\\d+)(?:\\.\\.(\\d+))?('?)$"));
    QStringList out;
    for (const QString &s : specs) {
        const QRegularExpressionMatch m = range.match(s);
        if (!m.hasMatch()) {
            out << s;
            continue;
        }
        const int last = m.captured(2).isEmpty() ? m.captured(1).toInt() : m.captured(2).toInt();
        for (int n = m.captured(1).toInt(); n <= last; ++n) {
            out << as.arg(n) + m.captured(3);
        }
    }
    return out;
}

QString describe(const QByteArray &data)
{
    const auto *p = reinterpret_cast<const uchar *>(data.constData());
    if (data.size() >= 10 && p[0] == 0xFD) {
        const bool other = data.at(data.size() - 3) == '\x01';
        const int number = p[4] + 256 * p[data.size() - 4];
        return QStringLiteral("%1.%2:%3").arg(p[5]).arg(p[6]).arg(number) +
               (other ? QStringLiteral("'") : QString());
    }
    if (data.size() >= 6 && p[0] == 0xFE) {
        return QStringLiteral("v1 %1.%2:%3").arg(p[3]).arg(p[4]).arg(p[2] + 256 * p[data.size() - 4]);
    }
    return QStringLiteral("raw:") + QString::fromLatin1(data.toHex());
}

// The MAVLink watcher as far as the sequencer asks it: the devices' requests.
class GateWatcher : public TransmissionWatcher
{
    Q_OBJECT
public:
    bool watch(const WatchRequest &) override { return true; }
    void close() override {}
    WatchRequest record(const WatchKey &key) override { return requests.value(key.cid()); }
    int transmissionState(const WatchKey &) override { return 0; }
    QMap<QByteArray, WatchRequest> requests;
};

class SequencerFixture
{
public:
    SequencerFixture()
    {
        QObject::connect(&sequencer, &MavlinkPacketSequencer::sendMavlinkPacket,
                         [this](QByteArray cid, QByteArray data) {
                             out << (cid == A ? QString() : QStringLiteral("B ")) + describe(data);
                         });
    }
    QStringList feed(const QStringList &specs, const QByteArray &cid = A)
    {
        for (const QString &s : expand(specs)) {
            if (cloudClock) {
                const QByteArray p = packet(s);
                sequencer.recvMavlinkDatagram(cid, p, QByteArray::number(++serial) + p, cloudClock());
            } else {
                sequencer.recvMavlinkPacket(cid, packet(s));
            }
        }
        return out;
    }
    MavlinkPacketSequencer sequencer;
    QStringList out;
    // Where set, each packet comes in a cloud datagram of its own (the
    // cloud numbers them), stamped with this clock's time (ms since the
    // epoch).
    std::function<quint64()> cloudClock;
    int serial = 0;
};

struct Case
{
    const char *name;
    QStringList in;
    QStringList out;
};

class Sequencing : public ::testing::TestWithParam<Case>
{
};

TEST_P(Sequencing, ReleasesInOrder)
{
    setTransmissionWatchers(nullptr, nullptr); // no gate
    SequencerFixture f;
    EXPECT_EQ(f.feed(GetParam().in), expand(GetParam().out, QStringLiteral("1.1:%1")));
}

INSTANTIATE_TEST_SUITE_P(
    Sequencer, Sequencing,
    ::testing::Values(
        Case{"FirstPacketPassesWhateverItsNumber", {"200", "201"}, {"1.1:200", "1.1:201"}},
        Case{"EarlyPacketsWaitForTheMissingOne",
             {"10", "12", "13", "11", "14"},
             {"1.1:10", "1.1:11", "1.1:12", "1.1:13", "1.1:14"}},
        Case{"MissingPacketGivenUpAfterFiveHeld",
             {"9", "11", "12", "13", "14", "15", "16"},
             {"1.1:9", "1.1:11", "1.1:12", "1.1:13", "1.1:14", "1.1:15", "1.1:16"}},
        Case{"TwoMissingGivenUpTogetherAfterFiveHeld",
             {"9", "12", "13", "14", "15", "16"},
             {"1.1:9", "1.1:12", "1.1:13", "1.1:14", "1.1:15", "1.1:16"}},
        Case{"OnlyTheGapBeforeTheFirstHeldIsGivenUp",
             {"9", "11", "13", "14", "15", "16", "12"},
             {"1.1:9", "1.1:11", "1.1:12", "1.1:13", "1.1:14", "1.1:15", "1.1:16"}},
        // A burst of loss: what arrives after it passes, whatever the burst's
        // length up to half the sequence space; past it, the packets the
        // restart rule takes.
        Case{"BurstOf20Lost", {"0..9", "30..329"}, {"0..9", "30..329"}},
        Case{"BurstOf60Lost", {"0..9", "70..369"}, {"0..9", "70..369"}},
        Case{"BurstOf100Lost", {"0..9", "110..409"}, {"0..9", "110..409"}},
        Case{"BurstOf127Lost", {"0..9", "137..436"}, {"0..9", "137..436"}},
        Case{"BurstOf128Lost", {"0..9", "138..437"}, {"0..9", "138..437"}},
        Case{"BurstOf129LostIsFollowedFromItsFirstPacket", {"0..9", "139..438"}, {"0..9", "139..438"}},
        Case{"BurstOf140LostIsFollowedFromItsFirstPacket", {"0..9", "150..449"}, {"0..9", "150..449"}},
        Case{"WrapFrom255To0", {"254", "0", "255", "1"}, {"1.1:254", "1.1:255", "1.1:0", "1.1:1"}},
        Case{"LatePacketDropped", {"10", "11", "12", "9", "13"}, {"1.1:10", "1.1:11", "1.1:12", "1.1:13"}},
        Case{"DuplicateOfAPassedPacketDropped", {"10", "10", "11", "11"}, {"1.1:10", "1.1:11"}},
        Case{"GivenUpPacketArrivingLaterIsDropped",
             {"9", "11", "12", "13", "14", "15", "10", "16"},
             {"1.1:9", "1.1:11", "1.1:12", "1.1:13", "1.1:14", "1.1:15", "1.1:16"}},
        Case{"DuplicateOfAHeldPacketNeitherCountsNorPassesTwice",
             {"10", "12", "12", "12", "12", "12", "11"},
             {"1.1:10", "1.1:11", "1.1:12"}},
        // Behind expected nothing passes: a packet behind was either passed
        // (the same bytes: a duplicate), or given up, or sent before the
        // sender's first packet.
        Case{"StragglersOfAGivenUpGapAreDroppedAndHoldNothingBack",
             {"0..9", "15..19", "10..14", "20..24"},
             {"0..9", "15..24"}},
        Case{"RepeatedRunPassesOnce", {"0..9", "5..9", "10..14"}, {"0..14"}},
        Case{"RepeatedRunsAcrossTheWrapPassOnce", {"250..265", "255..265", "266"}, {"250..266"}},
        Case{"StragglersBeforeTheFirstPacketAreDropped", {"15..19", "10..14", "3..9", "20"}, {"15..20"}},
        // Other bytes under numbers that passed, two in a row: the sender
        // counts afresh, and is followed from the first of them on.
        Case{"SenderThatRestartedIsFollowedFromItsFirstNewPacket", {"0..20", "0..3'"}, {"0..20", "0..3'"}},
        // One alone is no restart: a packet of the count in place after it
        // drops it (a straggler of an earlier round, a copy held up longer
        // than it is remembered), however often that comes.
        Case{"OneLatePacketUnderAPassedNumberIsNoRestart", {"0..20", "5'", "21"}, {"0..21"}},
        Case{"LatePacketsWithTheCountGoingOnBetweenThemAreNoRestart",
             {"0..20", "5'", "21", "6'", "22", "7'", "23"},
             {"0..23"}},
        Case{"RestartPassesWhatWasHeldThenTheNewCount",
             {"0..20", "22", "0'", "1'"},
             {"0..20", "22", "0'", "1'"}},
        Case{"DuplicatesAfterARestartAreDropped",
             {"0..20", "0'", "1'", "1'", "0'", "2'"},
             {"0..20", "0'", "1'", "2'"}},
        Case{
            "OldPacketsAfterARestartAreDropped", {"0..20", "0'", "1'", "19", "20", "2'"}, {"0..20", "0..2'"}},
        // Five late in a row are a restart, which starts at the first of
        // them: none of the new count is left behind.
        Case{"SenderThatRestartedItsCountIsFollowedAfterFiveLate",
             {"100", "101", "50", "51", "52", "53", "54", "55"},
             {"1.1:100", "1.1:101", "1.1:50", "1.1:51", "1.1:52", "1.1:53", "1.1:54", "1.1:55"}},
        Case{"RestartPassesWhatWasHeldFirst",
             {"100", "102", "50", "51", "52", "53", "54", "55"},
             {"1.1:100", "1.1:102", "1.1:50", "1.1:51", "1.1:52", "1.1:53", "1.1:54", "1.1:55"}},
        Case{"LateRunBrokenByAGapRestartsFromItsLastPart",
             {"100", "101", "40", "41", "50", "51", "52", "53", "54"},
             {"1.1:100", "1.1:101", "1.1:50", "1.1:51", "1.1:52", "1.1:53", "1.1:54"}},
        Case{"LatePacketsDroppedWhenTheCountGoesOn",
             {"100", "101", "50", "51", "52", "53", "102", "54", "55", "56", "57", "103"},
             {"1.1:100", "1.1:101", "1.1:102", "1.1:103"}},
        Case{"AheadBy128IsHeld", {"0", "129..133"}, {"0", "129..133"}},
        Case{"AheadBy129IsLate", {"0", "130..133", "1"}, {"0", "1"}},
        Case{"SendersOfOneDeviceKeepTheirOwnOrder",
             {"1.1:10", "1.154:200", "1.1:12", "1.154:201", "1.1:11", "1.154:202"},
             {"1.1:10", "1.154:200", "1.154:201", "1.1:11", "1.1:12", "1.154:202"}},
        Case{"MavlinkOneAndTwo", {"v1:7", "v1:9", "v1:8"}, {"v1 1.1:7", "v1 1.1:8", "v1 1.1:9"}},
        Case{"NotMavlinkPassesAtOnce",
             {"10", "raw:0102", "raw:fe0102", "raw:fd01020304", "12", "raw:00"},
             {"1.1:10", "raw:0102", "raw:fe0102", "raw:fd01020304", "raw:00"}}),
    [](const auto &info) { return std::string(info.param.name); });

// One sender's packets as the cloud's datagram path may hand them over: some
// lost, some twice, some late by a few places, now and then a run of them
// late together; between runs the sender restarts its count at 0 (after a
// pause: nothing of one run arrives after the next has begun). Whatever the
// path does, no packet passes twice or after a packet sent later, and each
// run is followed: what is neither lost nor late passes. So too where each
// packet comes in a cloud datagram stamped when the cloud sent it.
TEST(Sequencer, NeverPassesAPacketTwiceNorAfterALaterOne)
{
    setTransmissionWatchers(nullptr, nullptr);
    // A HEARTBEAT numbered `sequence` whose payload carries the packet's
    // index, so that every packet sent has bytes of its own.
    const auto packetOf = [](int index, quint8 sequence) {
        QByteArray p =
            QByteArray("\xFD\x09\x00\x00", 4) + char(sequence) + QByteArray("\x01\x01\x00\x00\x00", 5);
        p += QByteArray(reinterpret_cast<const char *>(&index), 4) + QByteArray(5 + 2, '\0');
        return p;
    };
    const auto indexOf = [](const QByteArray &p) {
        int index;
        std::memcpy(&index, p.constData() + 10, 4);
        return index;
    };
    // Stamped, the cloud's clock may also be set back 3 s in the middle of
    // each run.
    for (const auto &[timed, stamped, stepped] :
         {std::tuple(false, false, false), std::tuple(true, false, false), std::tuple(false, true, false),
          std::tuple(true, true, false), std::tuple(false, true, true), std::tuple(true, true, true)}) {
        for (unsigned seed = 1; seed <= 20; ++seed) {
            SCOPED_TRACE(testing::Message() << (timed ? "waits of 50 ms, " : "held packets only, ")
                                            << (stamped ? "stamped datagrams, " : "")
                                            << (stepped ? "the clock set back mid-run, " : "") << "seed " << seed);
            std::mt19937 random(seed);
            const auto chance = [&random](int percent) { return int(random() % 100) < percent; };
            // (arrival key, index, sequence, the cloud's stamp in ms)
            std::vector<std::tuple<double, int, quint8, qint64>> path;
            std::vector<int> runOf;
            int index = 0;
            for (int run = 0; run < 4; ++run) {
                const int base = run * 100000; // no packet crosses into the next run
                const int length = 300 + int(random() % 700);
                int delayRun = 0, runDelay = 0;
                for (int i = 0; i < length; ++i, ++index) {
                    runOf.push_back(run);
                    double delay = 0;
                    if (delayRun > 0) {
                        --delayRun;
                        delay = runDelay;
                    } else if (chance(1)) {
                        delayRun = 4 + int(random() % 5);
                        runDelay = 6 + int(random() % 7);
                        delay = runDelay;
                    } else if (chance(10)) {
                        delay = 1 + int(random() % 8);
                    }
                    if (chance(3)) {
                        continue; // lost
                    }
                    // The cloud's clock, from the run's middle on 3 s behind.
                    const qint64 stamp = base + i - (stepped && i >= length / 2 ? 3000 : 0);
                    path.emplace_back(base + i + delay + 0.5 * random() / random.max(), index, quint8(i), stamp);
                    if (chance(3)) {
                        path.emplace_back(base + i + 1 + random() % 10 + 0.25, index, quint8(i), stamp);
                    }
                }
            }
            std::stable_sort(path.begin(), path.end(),
                             [](const auto &a, const auto &b) { return std::get<0>(a) < std::get<0>(b); });

            MavlinkPacketSequencer sequencer;
            qint64 clock = 0;
            sequencer.setClock([&clock] { return clock; });
            sequencer.setWaitLimit(timed ? 50 : 0);
            std::vector<int> passed;
            QObject::connect(
                &sequencer, &MavlinkPacketSequencer::sendMavlinkPacket,
                [&](const QByteArray &, const QByteArray &data) { passed.push_back(indexOf(data)); });
            for (const auto &[key, i, sequence, sentAt] : path) {
                clock = qint64(key);
                const QByteArray p = packetOf(i, sequence);
                if (stamped) {
                    sequencer.recvMavlinkDatagram(A, p, QByteArray::number(i) + p,
                                                  quint64(1'700'000'000'000 + sentAt));
                } else {
                    sequencer.recvMavlinkPacket(A, p);
                }
                if (timed) {
                    sequencer.releaseOverdue();
                }
            }

            for (size_t k = 1; k < passed.size(); ++k) {
                ASSERT_LT(passed[k - 1], passed[k])
                    << "packet " << passed[k] << " passed after " << passed[k - 1];
            }
            // Followed: per run, at most what the path lost or made late
            // (its late packets, and the ones given up before them) stays behind.
            std::vector<int> sent(4), through(4);
            for (size_t i = 0; i < runOf.size(); ++i) {
                ++sent[size_t(runOf[i])];
            }
            for (int i : passed) {
                ++through[size_t(runOf[size_t(i)])];
            }
            for (size_t run = 0; run < 4; ++run) {
                EXPECT_GT(through[run], sent[run] * 75 / 100) << "run " << run;
            }
        }
    }
}

// A component that sends only HEARTBEATs, once a second, repeats its bytes
// number for number when it restarts: what it sent after the restart is
// the same as what it sent after its start. Wherever its count stood when
// it restarted (behind the old one by a little, by half the space, ahead of
// it, or past a wrap), the restarted sender is followed from its first new
// packet (which passes with the second): nothing it sends is lost.
TEST(Sequencer, HeartbeatOnlySenderThatRestartsLosesNothing)
{
    setTransmissionWatchers(nullptr, nullptr);
    for (const auto &[restartAfter, stamped] :
         {std::pair(10, false), std::pair(60, false), std::pair(120, false), std::pair(200, false),
          std::pair(300, false), std::pair(10, true), std::pair(120, true), std::pair(300, true)}) {
        SCOPED_TRACE(testing::Message() << "restart after " << restartAfter << " packets"
                                        << (stamped ? ", stamped datagrams" : ""));
        SequencerFixture f;
        qint64 clock = 0;
        f.sequencer.setClock([&clock] { return clock; });
        if (stamped) {
            f.cloudClock = [&clock] { return quint64(1'700'000'000'000 + clock); };
        }
        QStringList sent;
        const auto send = [&](int count) {
            for (int i = 0; i < count; ++i) {
                const QString p = QString::number(i % 256);
                sent << QStringLiteral("1.1:") + p;
                clock += 1000;
                f.sequencer.releaseOverdue(); // the timer, had it been set
                f.feed({p});
            }
        };
        send(restartAfter);
        clock += 5000; // the component boots
        send(restartAfter + 20);
        clock += 1000;
        f.sequencer.releaseOverdue();
        EXPECT_EQ(f.out.size(), sent.size()) << "packets lost";
        EXPECT_EQ(f.out, sent);
    }
}

// The same bytes under a number that passed are a copy while they come
// within the duplicate window of the first's arrival (also when that one
// was held back first); from then on they are late packets like any other,
// and two in a row a restarted sender.
TEST(Sequencer, SameBytesAreACopyOnlyWithinTheDuplicateWindow)
{
    setTransmissionWatchers(nullptr, nullptr);
    SequencerFixture f;
    qint64 clock = 0;
    f.sequencer.setClock([&clock] { return clock; });
    const int window = f.sequencer.duplicateWindow();
    ASSERT_EQ(window, MavlinkPacketSequencer::DefaultDuplicateWindowMs);

    f.feed({"10", "12"}); // 12 held back from 0 ms
    clock = 30;
    f.feed({"11"}); // 11 passes, 12 follows
    clock = window - 1;
    f.feed({"10", "11", "12", "13"});
    EXPECT_EQ(f.out, expand({"10..13"}, QStringLiteral("1.1:%1"))) << "copies within the window";
    clock = window;
    f.feed({"12", "14"});
    EXPECT_EQ(f.out, expand({"10..14"}, QStringLiteral("1.1:%1")))
        << "12 a window after it arrived: late, and dropped as the count goes on";
    clock = 2 * window;
    f.feed({"12", "13"});
    EXPECT_EQ(f.out, expand({"10..14", "12..13"}, QStringLiteral("1.1:%1")))
        << "12 and 13 a window after they arrived, in a row: a restart, followed";
}

// Where the cloud datagram a packet came in is known, a copy is the same
// datagram: the cloud numbers and stamps each one it sends. A steady stream
// at 1,000 packets a second whose packets repeat their MAVLink bytes one
// round of the number later (a capture replayed in a loop of a length that
// does not divide 256) passes whole, while the same stream without its
// datagrams loses those packets as copies of themselves.
TEST(Sequencer, ASteadyStreamThatRepeatsItsBytesOneRoundLaterPassesWholeByItsDatagrams)
{
    setTransmissionWatchers(nullptr, nullptr);
    constexpr int Loop = 28; // packets of the capture; 256 % 28 == 4
    const auto packetOf = [](int index) {
        // The capture's payloads repeat every 8 packets: packet i and packet
        // i + 256 (i + 4 in the loop) are the same bytes where i % 8 < 4.
        const int payload = (index % Loop) % 8 < 4 ? (index % Loop) % 4 : index % Loop;
        return QByteArray("\xFD\x09\x00\x00", 4) + char(index & 0xFF) +
               QByteArray("\x01\x01\x00\x00\x00", 5) + char(payload) + QByteArray(8 + 2, '\0');
    };
    // timestamp (8) | CID (20) | length (2) | MAVLink, behind a header with
    // the cloud's serial: every datagram is new.
    const auto datagramOf = [](int index, const QByteArray &packet) {
        QByteArray d("\xCA\x12\x00\x00\x80\xC0", 6);
        d += char((index >> 8) & 0xFF) + QByteArray(1, char(index & 0xFF)) + QByteArray(4, '\0');
        d += QByteArray(8, char(index / 1000)) + A + char(0) + char(packet.size()) + packet;
        return d;
    };
    for (const bool withDatagrams : {true, false}) {
        SCOPED_TRACE(withDatagrams ? "with its datagrams" : "MAVLink bytes alone");
        MavlinkPacketSequencer sequencer;
        qint64 clock = 0;
        sequencer.setClock([&clock] { return clock; });
        int passed = 0;
        QObject::connect(&sequencer, &MavlinkPacketSequencer::sendMavlinkPacket,
                         [&](const QByteArray &, const QByteArray &) { ++passed; });
        constexpr int Sent = 5000;
        for (int i = 0; i < Sent; ++i) {
            clock = i;
            sequencer.releaseOverdue();
            const QByteArray p = packetOf(i);
            if (withDatagrams) {
                sequencer.recvMavlinkDatagram(A, p, datagramOf(i, p));
            } else {
                sequencer.recvMavlinkPacket(A, p);
            }
        }
        if (withDatagrams) {
            EXPECT_EQ(passed, Sent);
        } else {
            EXPECT_LT(passed, Sent) << "the packets that repeat a round later were taken for copies";
        }
    }
}

// A sender that loops over 28 packets byte for byte under their own numbers
// (a loop every 560 ms, longer than the duplicate window, so its rounds are
// new packets) while this process is held up now and then (a busy
// machine): what came during a hold-up is taken at its end, together with
// the next round's first packets. Sent a loop apart, as the datagrams'
// time stamps say, no round is a copy of the one before, and every packet
// passes in order; without the stamps the rounds that came together are
// taken for copies. A packet the device sent twice, in two datagrams
// stamped 100 ms apart, is a copy all the same.
TEST(Sequencer, ARoundOfALoopingSenderHeldUpByThisProcessIsNoCopyByItsStamps)
{
    setTransmissionWatchers(nullptr, nullptr);
    constexpr int Loop = 28;
    constexpr int EveryMs = 20;
    const auto packetOf = [](int index) {
        return QByteArray("\xFD\x09\x00\x00", 4) + char(index % Loop) + QByteArray("\x01\x01\x00\x00\x00", 5) +
               char(index % Loop) + QByteArray(8 + 2, '\0');
    };
    for (const bool stamped : {true, false}) {
        SCOPED_TRACE(stamped ? "stamped datagrams" : "datagrams without a stamp");
        MavlinkPacketSequencer sequencer;
        qint64 clock = 0;
        sequencer.setClock([&clock] { return clock; });
        QVector<int> passed;
        QObject::connect(&sequencer, &MavlinkPacketSequencer::sendMavlinkPacket,
                         [&](const QByteArray &, const QByteArray &data) { passed << uchar(data.at(4)); });
        constexpr int Sent = 40 * Loop;
        QVector<int> sent;
        for (int i = 0; i < Sent; ++i) {
            const qint64 sentAt = qint64(i) * EveryMs;
            // Held up for 400 ms in every 1,500: what came meanwhile waits.
            const qint64 heldUntil = sentAt % 1500 < 400 ? sentAt - sentAt % 1500 + 400 : sentAt;
            clock = std::max(clock, heldUntil);
            sequencer.releaseOverdue();
            const QByteArray p = packetOf(i);
            const QByteArray datagram = QByteArray::number(i) + p; // numbered by the cloud: each one new
            sequencer.recvMavlinkDatagram(A, p, datagram, stamped ? quint64(1'700'000'000'000 + sentAt) : 0);
            sent << i % Loop;
        }
        clock += 1000;
        sequencer.releaseOverdue();
        if (stamped) {
            EXPECT_EQ(passed, sent);
        } else {
            EXPECT_LT(passed.size(), sent.size()) << "rounds that came together were taken for copies";
        }
    }

    SequencerFixture f;
    qint64 clock = 0;
    f.sequencer.setClock([&clock] { return clock; });
    int serial = 0;
    const auto feed = [&](const QString &spec, quint64 stamp) {
        const QByteArray p = packet(spec);
        f.sequencer.recvMavlinkDatagram(A, p, QByteArray::number(++serial) + p, stamp);
    };
    for (int i = 0; i <= 20; ++i) {
        clock = i;
        feed(QString::number(i), 1'700'000'000'000 + quint64(i));
    }
    clock = 150;
    feed(QStringLiteral("19"), 1'700'000'000'000 + 19 + 100);
    feed(QStringLiteral("20"), 1'700'000'000'000 + 20 + 100);
    feed(QStringLiteral("21"), 1'700'000'000'000 + 150);
    EXPECT_EQ(f.out, expand({"0..21"}, QStringLiteral("1.1:%1")));
}

// A sender that numbers continuously for a while, then replays a capture
// byte for byte in loops, each packet under the number it was captured with
// (0..27), from wherever the capture stood. However the count stood when
// the loops began (the capture's first numbers early, far behind and never
// seen, behind and passed, given up just before), every packet of every
// loop passes, in order. A loop every 700 ms, longer than the duplicate
// window: its packets are new each time, not copies.
TEST(Sequencer, LoopingSenderLosesNothingWhereverItsCountStood)
{
    setTransmissionWatchers(nullptr, nullptr);
    struct Loops
    {
        const char *name;
        int countFrom; // the continuous count's first number (-1: none)
        int countSent; // packets of it, 10 ms apart
        int loopFrom;  // the capture's packet the loops begin with
    };
    constexpr int LoopLength = 28;
    constexpr int PeriodMs = 25;
    constexpr int Wanted = 240;
    for (const Loops &c :
         {Loops{"capture ahead of the count", 40, 100, 5}, Loops{"capture far behind, never seen", 30, 60, 0},
          Loops{"capture far behind, from its middle", 30, 60, 12},
          Loops{"capture just behind the count's first", 40, 100, 20},
          Loops{"capture behind, its numbers passed", 0, 300, 10},
          Loops{"no count before, from the capture's middle", -1, 0, 5},
          Loops{"no count before, from the capture's start", -1, 0, 0}}) {
        for (const bool stamped : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (stamped ? ", stamped datagrams" : ""));
            SequencerFixture f;
            qint64 clock = 0;
            f.sequencer.setClock([&clock] { return clock; });
            if (stamped) {
                f.cloudClock = [&clock] { return quint64(1'700'000'000'000 + clock); };
            }
            QStringList sent;
            const auto send = [&](const QString &p, int stepMs) {
                clock += stepMs;
                f.sequencer.releaseOverdue(); // the timer, had it been set
                f.feed({p});
                sent << QStringLiteral("1.1:") + p;
            };
            for (int i = 0; i < c.countSent; ++i) {
                send(QString::number((c.countFrom + i) % 256) + QLatin1Char('\''), 10);
            }
            for (int i = 0; i < Wanted; ++i) {
                send(QString::number((c.loopFrom + i) % LoopLength), PeriodMs);
            }
            clock += 1000;
            f.sequencer.releaseOverdue();
            EXPECT_EQ(f.out.size(), sent.size()) << "packets lost";
            EXPECT_EQ(f.out, sent);
        }
    }
}

// At 1,000 packets a second the number comes round every 256 ms, at 10,000
// every 26 ms: a copy the path delays longer than that carries a number
// that has been used again since, ahead of expected or behind it. Copied
// one for one, each copy so late (within the duplicate window): none
// passes, and every packet passes once, in order, whatever the rate.
TEST(Sequencer, CopiesAreKnownByTheirBytesWhateverTheNumberDidMeanwhile)
{
    setTransmissionWatchers(nullptr, nullptr);
    const auto packetOf = [](int index) {
        QByteArray p =
            QByteArray("\xFD\x09\x00\x00", 4) + char(index & 0xFF) + QByteArray("\x01\x01\x00\x00\x00", 5);
        p += QByteArray(reinterpret_cast<const char *>(&index), 4) + QByteArray(5 + 2, '\0');
        return p;
    };
    const auto indexOf = [](const QByteArray &p) {
        int index;
        std::memcpy(&index, p.constData() + 10, 4);
        return index;
    };
    struct Row
    {
        int rate; // packets a second
        int delayMs;
    };
    for (const Row &row :
         {Row{1000, 1}, Row{1000, 30}, Row{1000, 100}, Row{1000, 200}, Row{1000, 256}, Row{1000, 300},
          Row{1000, 400}, Row{1000, 480}, Row{4000, 300}, Row{10000, 100}, Row{10000, 480}}) {
        SCOPED_TRACE(testing::Message()
                     << row.rate << " packets a second, copies " << row.delayMs << " ms late");
        MavlinkPacketSequencer sequencer;
        qint64 clock = 0;
        sequencer.setClock([&clock] { return clock; });
        std::vector<int> passed;
        QObject::connect(
            &sequencer, &MavlinkPacketSequencer::sendMavlinkPacket,
            [&](const QByteArray &, const QByteArray &data) { passed.push_back(indexOf(data)); });
        const int sent = 2 * row.rate;
        const auto sentAt = [&](int index) { return qint64(index) * 1000 / row.rate; };
        int next = 0, nextCopy = 0;
        for (int ms = 0; ms <= 2000 + row.delayMs; ++ms) {
            clock = ms;
            sequencer.releaseOverdue();
            for (; next < sent && sentAt(next) <= ms; ++next) {
                sequencer.recvMavlinkPacket(A, packetOf(next));
            }
            for (; nextCopy < sent && sentAt(nextCopy) + row.delayMs <= ms; ++nextCopy) {
                sequencer.recvMavlinkPacket(A, packetOf(nextCopy));
            }
        }
        std::vector<int> expected(static_cast<size_t>(sent));
        std::iota(expected.begin(), expected.end(), 0);
        const auto differ = std::mismatch(passed.begin(), passed.end(), expected.begin(), expected.end());
        EXPECT_EQ(passed.size(), expected.size());
        EXPECT_TRUE(passed == expected)
            << passed.size() << " passed; from " << (differ.first - passed.begin())
            << " on: " << (differ.first != passed.end() ? *differ.first : -1);
    }
}

// Packets the device itself sent twice reach the cloud twice and come in
// datagrams of their own: behind the count, the same MAVLink bytes within
// the duplicate window are copies all the same, also two in a row (which,
// taken for late packets under numbers that passed, would be a restart).
TEST(Sequencer, PacketsSentTwiceInDatagramsOfTheirOwnAreCopiesByTheirBytes)
{
    setTransmissionWatchers(nullptr, nullptr);
    SequencerFixture f;
    qint64 clock = 0;
    f.sequencer.setClock([&clock] { return clock; });
    int serial = 0;
    const auto feed = [&](const QStringList &specs) {
        for (const QString &spec : expand(specs)) {
            const QByteArray p = packet(spec);
            f.sequencer.recvMavlinkDatagram(A, p, QByteArray::number(++serial) + p);
        }
    };
    feed({"0..20", "19", "20", "21", "18", "19", "22"});
    EXPECT_EQ(f.out, expand({"0..22"}, QStringLiteral("1.1:%1")));
    clock = f.sequencer.duplicateWindow();
    feed({"21", "22"});
    EXPECT_EQ(f.out, expand({"0..22", "21..22"}, QStringLiteral("1.1:%1")))
        << "a window later: new packets of a sender that counts afresh";
}

// Copies of datagrams (the same datagram again, byte for byte), one of
// every five, held up by the path from a few ms to nearly the datagram copy
// window, at 1,000 to 10,000 packets a second: none passes, nothing passes
// behind a later packet, every packet passes once. The window is a time:
// how often the number came round meanwhile (eight times in 2 s at 1,000
// packets a second, 78 times at 10,000) does not matter. Where the path
// also loses datagrams (each send, the copy apart, by chance), the copy of
// a lost one comes alone, a late packet under a number that has come round
// meanwhile (ahead of expected, at it or behind it), stamped by the cloud
// when it sent the datagram: it is dropped and counted as late, and every
// packet whose first datagram arrived passes, in order. Stamped, a copy
// held up past the datagram copy window is dropped as late as well.
TEST(Sequencer, CopiesOfDatagramsAreKnownWithinTheDatagramCopyWindow)
{
    setTransmissionWatchers(nullptr, nullptr);
    const auto packetOf = [](int index) {
        QByteArray p =
            QByteArray("\xFD\x09\x00\x00", 4) + char(index & 0xFF) + QByteArray("\x01\x01\x00\x00\x00", 5);
        // The payload repeats every 28 packets, as the simulator's capture.
        p += char(index % 28) + QByteArray(8 + 2, '\0');
        return p;
    };
    const auto datagramOf = [](int index, const QByteArray &packet) {
        return QByteArray(reinterpret_cast<const char *>(&index), 4) + packet;
    };
    struct Row
    {
        int rate; // packets a second
        int delayMs;
        int lossPercent = 0;  // of the sends
        bool stamped = false; // the datagrams carry the cloud's stamp
    };
    for (const Row &row : {Row{1000, 30},
                           Row{1000, 300},
                           Row{1000, 700},
                           Row{1000, 1000},
                           Row{1000, 1500},
                           Row{1000, 1900},
                           Row{2000, 1500},
                           Row{2000, 1900},
                           Row{4000, 700},
                           Row{4000, 1900},
                           Row{10000, 700},
                           Row{10000, 1900},
                           Row{1000, 300, 20, true},
                           Row{1000, 700, 5, true},
                           Row{1000, 700, 20, true},
                           Row{2000, 1500, 20, true},
                           Row{4000, 700, 20, true},
                           Row{10000, 700, 20, true},
                           Row{10000, 1500, 20, true},
                           Row{10000, 1900, 5, true},
                           Row{1000, 2500, 0, true},
                           Row{1000, 2500, 20, true},
                           Row{10000, 2500, 20, true}}) {
        SCOPED_TRACE(testing::Message()
                     << row.rate << " packets a second, copies " << row.delayMs << " ms late, "
                     << row.lossPercent << " % lost" << (row.stamped ? ", stamped" : ""));
        std::mt19937 random(unsigned(row.rate + row.delayMs + row.lossPercent));
        const auto lost = [&] { return int(random() % 100) < row.lossPercent; };
        MavlinkPacketSequencer sequencer;
        qint64 clock = 0;
        sequencer.setClock([&clock] { return clock; });
        std::vector<int> passed;
        QObject::connect(&sequencer, &MavlinkPacketSequencer::sendMavlinkPacket,
                         [&](const QByteArray &, const QByteArray &data) {
                             // The index from the sequence number and the
                             // running count of the packets that passed.
                             const int round = passed.empty() ? 0 : (passed.back() & ~0xFF);
                             int index = round | uchar(data.at(4));
                             if (!passed.empty() && index < passed.back()) {
                                 index += 256;
                             }
                             passed.push_back(index);
                         });
        // Four seconds: the copies of the first two come within them.
        const int sent = 4 * row.rate;
        const auto sentAt = [&](int index) { return qint64(index) * 1000 / row.rate; };
        const auto feed = [&](int index) {
            // The cloud's clock, in ms since the epoch, when it sent the datagram.
            const quint64 stamp = row.stamped ? quint64(1'700'000'000'000 + sentAt(index)) : 0;
            sequencer.recvMavlinkDatagram(A, packetOf(index), datagramOf(index, packetOf(index)), stamp);
        };
        std::vector<int> expected;
        int alone = 0;  // copies of lost datagrams that arrived
        int copies = 0; // copies that arrived
        int next = 0, nextCopy = 0;
        std::vector<bool> arrived(size_t(sent), false);
        for (int ms = 0; ms <= 4000 + row.delayMs; ++ms) {
            clock = ms;
            sequencer.releaseOverdue();
            for (; next < sent && sentAt(next) <= ms; ++next) {
                if (!lost()) {
                    arrived[size_t(next)] = true;
                    expected.push_back(next);
                    feed(next);
                }
            }
            for (; nextCopy < sent && sentAt(nextCopy) + row.delayMs <= ms; ++nextCopy) {
                if (nextCopy % 5 == 0 && !lost()) {
                    alone += !arrived[size_t(nextCopy)];
                    ++copies;
                    feed(nextCopy);
                }
            }
        }
        clock += 1000;
        sequencer.releaseOverdue();
        const auto differ = std::mismatch(passed.begin(), passed.end(), expected.begin(), expected.end());
        EXPECT_EQ(passed.size(), expected.size());
        EXPECT_TRUE(passed == expected)
            << passed.size() << " passed; from " << (differ.first - passed.begin())
            << " on: " << (differ.first != passed.end() ? *differ.first : -1);
        if (row.lossPercent > 0) {
            EXPECT_GT(alone, 0) << "no copy of a lost datagram came";
        }
        // Late: the copies of lost datagrams, and past the window every copy.
        const int late = row.delayMs > MavlinkPacketSequencer::DatagramCopyWindowMs ? copies : alone;
        EXPECT_EQ(sequencer.latePackets(), quint64(late)) << "late packets counted";
    }
}

// A device's stream at 1,000 packets a second, each packet in a cloud
// datagram stamped when the cloud sent it; the path loses one datagram, or
// five in a row, and delivers their copies alone, each as late as the row
// says, between the stream's packets. Sent before what has passed, each is
// dropped and counted as late wherever its number lands against the count
// (the number comes round every 256 ms): it neither moves the sequence back
// nor costs a packet after it.
TEST(Sequencer, APacketSentBeforeWhatPassedIsLateWhereverItsNumberLands)
{
    setTransmissionWatchers(nullptr, nullptr);
    const auto packetOf = [](int index) {
        QByteArray p =
            QByteArray("\xFD\x09\x00\x00", 4) + char(index & 0xFF) + QByteArray("\x01\x01\x00\x00\x00", 5);
        p += QByteArray(reinterpret_cast<const char *>(&index), 4) + QByteArray(5 + 2, '\0');
        return p;
    };
    const auto indexOf = [](const QByteArray &p) {
        int index;
        std::memcpy(&index, p.constData() + 10, 4);
        return index;
    };
    struct Row
    {
        const char *name;
        int lost;   // datagrams lost in a row, from the 300th on
        int lateMs; // their copies after them
    };
    for (const Row &row :
         {Row{"behind expected", 1, 100}, Row{"five behind expected", 5, 100},
          Row{"ahead of expected", 1, 200}, Row{"five ahead of expected", 5, 200}, Row{"at expected", 1, 255},
          Row{"five at expected, one after the other", 5, 255}, Row{"ahead of expected, 700 ms late", 1, 700},
          Row{"five ahead of expected, 700 ms late", 5, 700}}) {
        SCOPED_TRACE(row.name);
        MavlinkPacketSequencer sequencer;
        qint64 clock = 0;
        sequencer.setClock([&clock] { return clock; });
        std::vector<int> passed;
        QObject::connect(
            &sequencer, &MavlinkPacketSequencer::sendMavlinkPacket,
            [&](const QByteArray &, const QByteArray &data) { passed.push_back(indexOf(data)); });
        const auto feed = [&](int index) {
            const QByteArray p = packetOf(index);
            sequencer.recvMavlinkDatagram(A, p, QByteArray::number(index) + p,
                                          quint64(1'700'000'000'000 + index));
        };
        constexpr int First = 300, Sent = 1500;
        std::vector<int> expected;
        for (int i = 0; i < Sent; ++i) {
            clock = i;
            sequencer.releaseOverdue();
            if (i < First || i >= First + row.lost) {
                feed(i);
                expected.push_back(i);
            }
            // After the packet sent lateMs after it, as the path holds it up.
            if (const int copy = i - row.lateMs; copy >= First && copy < First + row.lost) {
                feed(copy);
            }
        }
        clock += 1000;
        sequencer.releaseOverdue();
        EXPECT_EQ(passed, expected);
        EXPECT_EQ(sequencer.latePackets(), quint64(row.lost));
    }
}

// The cloud's clock set back (a little, by a second, by an hour), with a
// datagram lost at the step or not: from then on every stamp looks older
// than what passed. The stream goes on from the count and nothing else
// comes between its packets: it is followed, and nothing is lost.
TEST(Sequencer, AStreamWhoseCloudClockWasSetBackIsFollowed)
{
    setTransmissionWatchers(nullptr, nullptr);
    struct Row
    {
        qint64 backMs;
        bool lostAtTheStep;
    };
    for (const Row &row : {Row{20, false}, Row{200, false}, Row{1000, false}, Row{1000, true},
                           Row{3'600'000, false}, Row{3'600'000, true}}) {
        SCOPED_TRACE(testing::Message() << "set back " << row.backMs << " ms"
                                        << (row.lostAtTheStep ? ", a datagram lost at the step" : ""));
        SequencerFixture f;
        qint64 clock = 0;
        f.sequencer.setClock([&clock] { return clock; });
        qint64 cloud = 1'700'000'000'000;
        f.cloudClock = [&cloud] { return quint64(cloud); };
        QStringList sent;
        for (int i = 0; i < 1000; ++i) {
            clock += 1;
            cloud += 1;
            if (i == 400) {
                cloud -= row.backMs;
                if (row.lostAtTheStep) {
                    continue;
                }
            }
            f.sequencer.releaseOverdue();
            f.feed({QString::number(i)});
            sent << QStringLiteral("1.1:%1").arg(i);
        }
        clock += 1000;
        f.sequencer.releaseOverdue();
        EXPECT_EQ(f.out, sent);
        EXPECT_EQ(f.sequencer.latePackets(), 0u);
    }
}

// One sender's stream on the cloud's datagram path, each packet in a
// datagram stamped with the cloud's clock when it sent it: at `stepAtMs` the
// cloud's clock is set back by `backMs` (or, with `restart`, the sender
// restarts its count at 0 instead), `lostAtStep` datagrams are lost there
// (with their copies), and every `copyEvery`-th datagram comes twice, the
// copy `copyLateMs` after it. What arrived, and what passed on.
struct StepPath
{
    int rate = 1000;      // packets a second
    qint64 backMs = 0;    // the cloud's clock set back by
    int lostAtStep = 0;   // datagrams lost at the step
    int copyEvery = 0;    // every n-th datagram twice (0: none)
    int copyLateMs = 0;   // the copy after its first
    bool restart = false; // the sender counts afresh at the step
    int lossPercent = 0;  // datagrams (with their copies) lost besides, by chance
    // The sender held up this long, after the step, between stamping a
    // datagram and sending it (a busy machine): the datagrams due meanwhile
    // go out after it, stamped as they are sent, a few tens a ms until it
    // has caught up.
    int stallMs = 0;
};

struct StepOutcome
{
    std::vector<int> arrived; // indices, in the order sent
    std::vector<int> passed;
    int copiesArrived = 0;
    quint64 late = 0;
    MavlinkPacketSequencer::Drops drops;
};

StepOutcome runStepPath(const StepPath &path)
{
    const auto packetOf = [](int index, quint8 sequence) {
        QByteArray p = QByteArray("\xFD\x09\x00\x00", 4) + char(sequence) + QByteArray("\x01\x01\x00\x00\x00", 5);
        p += QByteArray(reinterpret_cast<const char *>(&index), 4) + QByteArray(5 + 2, '\0');
        return p;
    };
    const int sent = 4 * path.rate;
    const int stepAt = sent / 2;
    const auto dueAt = [&](int index) { return qint64(index) * 1000 / path.rate; };
    const int stallAt = stepAt + path.rate / 2;
    // When each datagram was stamped, and when it went out.
    constexpr int CatchUpPerMs = 32;
    const auto sentAt = [&](int index) {
        const qint64 due = dueAt(index);
        return path.stallMs > 0 && index > stallAt
                   ? std::max(due, dueAt(stallAt) + path.stallMs + (index - stallAt - 1) / CatchUpPerMs)
                   : due;
    };
    const auto outAt = [&](int index) {
        return path.stallMs > 0 && index == stallAt ? sentAt(index) + path.stallMs : sentAt(index);
    };
    std::mt19937 random(unsigned(path.rate * 7 + path.backMs + path.lostAtStep * 3 + path.copyEvery * 11 +
                                 path.copyLateMs));
    // (arrival, index, copy)
    std::vector<std::tuple<qint64, int, bool>> events;
    StepOutcome o;
    for (int i = 0; i < sent; ++i) {
        const bool lost = (i >= stepAt && i < stepAt + path.lostAtStep) ||
                          (path.lossPercent > 0 && int(random() % 100) < path.lossPercent);
        if (lost) {
            continue;
        }
        o.arrived.push_back(i);
        events.emplace_back(outAt(i), i, false);
        if (path.copyEvery > 0 && i % path.copyEvery == 0) {
            events.emplace_back(outAt(i) + path.copyLateMs, i, true);
            ++o.copiesArrived;
        }
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const auto &a, const auto &b) { return std::get<0>(a) < std::get<0>(b); });

    MavlinkPacketSequencer sequencer;
    qint64 clock = 0;
    sequencer.setClock([&clock] { return clock; });
    QObject::connect(&sequencer, &MavlinkPacketSequencer::sendMavlinkPacket,
                     [&](const QByteArray &, const QByteArray &data) {
                         int index;
                         std::memcpy(&index, data.constData() + 10, 4);
                         o.passed.push_back(index);
                     });
    for (const auto &[at, index, copy] : events) {
        clock = at;
        sequencer.releaseOverdue(); // the timer, had it been set
        const bool after = index >= stepAt;
        const quint8 sequence = quint8(path.restart && after ? index - stepAt : index);
        const qint64 cloud = 1'700'000'000'000 + sentAt(index) - (after ? path.backMs : 0);
        const QByteArray p = packetOf(index, sequence);
        // The cloud numbers its datagrams: a copy repeats one.
        sequencer.recvMavlinkDatagram(A, p, QByteArray::number(index) + p, quint64(cloud));
    }
    clock += 1000;
    sequencer.releaseOverdue();
    o.late = sequencer.latePackets();
    o.drops = sequencer.drops(A);
    return o;
}

std::string describe(const StepPath &p)
{
    std::ostringstream s;
    s << p.rate << "/s, " << (p.restart ? "the sender restarts its count" : "set back ")
      << (p.restart ? "" : std::to_string(p.backMs) + " ms") << ", " << p.lostAtStep << " lost at the step";
    if (p.copyEvery > 0) {
        s << ", every " << p.copyEvery << ". datagram copied " << p.copyLateMs << " ms later";
    }
    if (p.lossPercent > 0) {
        s << ", " << p.lossPercent << " % lost besides";
    }
    if (p.stallMs > 0) {
        s << ", the sender held up " << p.stallMs << " ms after stamping a datagram";
    }
    return s.str();
}

// The cloud's clock set back while a device streams (NTP or GPS time after
// a start), with datagrams lost at the step and copies on the path (each
// copy as late as the row says): every packet that arrived passes, once, in
// the order sent; none is counted late, the copies are counted as copies
// and the numbers lost at the step as given up. The first rows are those
// that lost 47-949 packets that arrived, and the controls without a step.
// The same for a sender that restarts its count where the clock would
// step: still followed. The same again with the sender held up half a
// second after the step between stamping a datagram and sending it (a busy
// machine): the packets after that one come sooner after their stamps than
// it did, and are of the new clock all the same (each lost until the new
// clock had passed the old one's last stamp).
TEST(Sequencer, AStepBackOfTheCloudsClockLosesNothingThatArrived)
{
    setTransmissionWatchers(nullptr, nullptr);
    std::vector<StepPath> paths = {
        {1000, 1000, 2},
        {50, 60'000, 2},
        {1000, 100, 2},
        {1000, 1000, 0, 5, 3},
        {1000, 1000, 0, 1, 3},
        // Controls: no step, with loss or copies.
        {1000, 0, 2},
        {1000, 0, 0, 1, 3},
        {1000, 0, 0, 5, 700, false, 5},
        {50, 0, 2, 1, 700},
    };
    for (const int stallMs : {60, 100, 300}) {
        for (const qint64 backMs : {0, 100, 1000, 10'000}) {
            paths.push_back({1000, backMs, 0, 0, 0, false, 0, stallMs});
            paths.push_back({1000, backMs, 1, 5, 700, false, 5, stallMs});
        }
        paths.push_back({1000, 0, 1, 5, 700, true, 5, stallMs});
    }
    for (const int rate : {50, 1000}) {
        for (const qint64 backMs : {60, 100, 1000, 10'000, 60'000}) {
            for (int lost = 0; lost <= 3; ++lost) {
                paths.push_back({rate, backMs, lost});
                for (int every = 1; every <= 5; ++every) {
                    for (const int lateMs : {0, 3, 30, 300, 700}) {
                        paths.push_back({rate, backMs, lost, every, lateMs});
                    }
                }
            }
        }
        for (int lost = 0; lost <= 3; ++lost) {
            paths.push_back({rate, 0, lost, 0, 0, true});
            paths.push_back({rate, 0, lost, 1, 3, true});
            paths.push_back({rate, 0, lost, 5, 700, true});
        }
    }
    int failed = 0;
    for (const StepPath &path : paths) {
        SCOPED_TRACE(describe(path));
        const StepOutcome o = runStepPath(path);
        const auto differ = std::mismatch(o.passed.begin(), o.passed.end(), o.arrived.begin(), o.arrived.end());
        const long lost = long(o.arrived.size()) - long(o.passed.size());
        EXPECT_TRUE(o.passed == o.arrived)
            << o.passed.size() << " of " << o.arrived.size() << " that arrived passed (" << lost
            << " lost); from " << (differ.first - o.passed.begin()) << " on: "
            << (differ.first != o.passed.end() ? *differ.first : -1);
        EXPECT_EQ(o.late, 0u) << "late packets counted";
        EXPECT_EQ(o.drops.late, 0u);
        EXPECT_EQ(o.drops.copies, quint64(o.copiesArrived)) << "copies counted";
        // (A restarted count that lands ahead of the old one gives up the
        // numbers between them: the sequencer cannot know they were never
        // sent.)
        if (path.lossPercent == 0 && !path.restart) {
            EXPECT_EQ(o.drops.givenUp, quint64(path.lostAtStep)) << "numbers given up";
        }
        if (HasFailure() && ++failed >= 12) {
            FAIL() << "more rows not run";
        }
    }
}

// A path that holds back a share of the datagrams by some ms (not a copy,
// not lost), the rest in time; a fifth of the datagrams also come twice,
// 30 ms late. Stamped as the cloud sends them.
struct HeldBackPath
{
    int rate;        // packets a second
    int percent;     // of the datagrams, held back
    int minMs, maxMs; // by this much
};

struct HeldBackOutcome
{
    int sent = 0, passed = 0, copiesArrived = 0, outOfOrder = 0;
    MavlinkPacketSequencer::Drops drops;
    QStringList lines; // what the log said of the device
};

// Two seconds of the path for device A, beside a clean stream of device B
// and one of device C whose only fault is copies; the drop timer's look
// every second of the clock, then 11 s of quiet.
HeldBackOutcome runHeldBack(const HeldBackPath &path, QtMsgType level, const QByteArray &of)
{
    const auto packetOf = [](int index, quint8 sys) {
        QByteArray p = QByteArray("\xFD\x09\x00\x00", 4) + char(index & 0xFF) + char(sys) +
                       QByteArray("\x01\x00\x00\x00", 4);
        p += QByteArray(reinterpret_cast<const char *>(&index), 4) + QByteArray(5 + 2, '\0');
        return p;
    };
    const QByteArray C = QByteArrayLiteral("T-DEMO-CAROL-0000001");
    HeldBackOutcome o;
    o.sent = 2 * path.rate;
    std::mt19937 random(unsigned(path.rate + path.percent + path.minMs + path.maxMs));
    // (arrival in us, device, index, copy)
    std::vector<std::tuple<qint64, int, int, bool>> events;
    const auto sentAtUs = [&](int index) { return qint64(index) * 1'000'000 / path.rate; };
    for (int i = 0; i < o.sent; ++i) {
        qint64 late = 0;
        if (int(random() % 100) < path.percent) {
            late = 1000 * (path.minMs + int(random() % unsigned(path.maxMs - path.minMs + 1)));
        }
        events.emplace_back(sentAtUs(i) + late, 0, i, false);
        if (i % 5 == 0) {
            events.emplace_back(sentAtUs(i) + 30'000, 0, i, true);
            events.emplace_back(sentAtUs(i) + 30'000, 2, i, true);
            ++o.copiesArrived;
        }
        events.emplace_back(sentAtUs(i), 1, i, false);
        events.emplace_back(sentAtUs(i), 2, i, false);
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const auto &a, const auto &b) { return std::get<0>(a) < std::get<0>(b); });
    MavlinkPacketSequencer sequencer;
    qint64 clock = 0;
    sequencer.setClock([&clock] { return clock; });
    int last = -1;
    QObject::connect(&sequencer, &MavlinkPacketSequencer::sendMavlinkPacket,
                     [&](const QByteArray &cid, const QByteArray &data) {
                         if (cid != A) {
                             return;
                         }
                         int index;
                         std::memcpy(&index, data.constData() + 10, 4);
                         o.outOfOrder += index <= last;
                         last = index;
                         ++o.passed;
                     });
    const QByteArray cids[] = {A, B, C};
    QtLogCapture log(level);
    qint64 toldAt = 0;
    for (const auto &[atUs, device, index, copy] : events) {
        clock = atUs / 1000;
        sequencer.releaseOverdue(); // the timers, had they been set
        if (clock - toldAt >= MavlinkPacketSequencer::DropsTellMs) {
            toldAt = clock;
            sequencer.tellDrops();
        }
        const QByteArray p = packetOf(index, quint8(1 + device));
        sequencer.recvMavlinkDatagram(cids[device], p, QByteArray::number(index) + p,
                                      quint64(1'700'000'000'000 + sentAtUs(index) / 1000));
    }
    for (int s = 0; s <= 11; ++s) {
        clock += 1000;
        sequencer.releaseOverdue();
        sequencer.tellDrops();
    }
    o.drops = sequencer.drops(A);
    EXPECT_EQ(sequencer.drops(B), MavlinkPacketSequencer::Drops()) << "device B's clean stream";
    const MavlinkPacketSequencer::Drops onlyCopies = sequencer.drops(C);
    EXPECT_EQ(onlyCopies.copies, quint64(o.copiesArrived));
    EXPECT_EQ(onlyCopies.dropped() + onlyCopies.givenUp, onlyCopies.copies) << "device C lost nothing";
    for (const QString &line : log.messages()) {
        EXPECT_FALSE(line.contains(QString::fromLatin1(B))) << "device B has no drops to tell: " << qPrintable(line);
        if (line.contains(QString::fromLatin1(of))) {
            o.lines << line;
        }
    }
    return o;
}

// Every packet the sequencer drops (late, or a copy) and every missing one
// it gives up is counted for its device, and told in the log in episodes:
// the first as the drop timer looks, what comes later as it goes on, and
// the episode in all once 10 s pass without one, so that the lines' new
// counts add up to the device's. A path that holds back a tenth of the
// datagrams by more than five later packets' time costs those packets
// (given up, then dropped as late when they come): said as a warning, each
// one. A device whose path only copies datagrams loses nothing: its copies
// are information. Another device's clean stream says nothing.
TEST(Sequencer, EveryPacketDroppedOrGivenUpIsCountedPerDeviceAndToldInEpisodes)
{
    setTransmissionWatchers(nullptr, nullptr);
    // At 10,000 a second a datagram held back 20-30 ms comes about a round
    // of the number late, just ahead of where the stream stands: late all
    // the same, never passed in the place of this round's packet.
    for (const HeldBackPath &path :
         {HeldBackPath{1000, 10, 5, 50}, HeldBackPath{10000, 10, 2, 5}, HeldBackPath{10000, 10, 20, 30}}) {
        SCOPED_TRACE(testing::Message() << path.rate << "/s, " << path.percent << " % held back "
                                        << path.minMs << "-" << path.maxMs << " ms");
        const HeldBackOutcome o = runHeldBack(path, QtWarningMsg, A);
        const MavlinkPacketSequencer::Drops &d = o.drops;
        qInfo().noquote() << path.rate << "/s," << path.percent << "% held back" << path.minMs << "-"
                          << path.maxMs << "ms:" << o.sent << "sent," << o.passed << "passed;" << d.late
                          << "late," << d.copies << "copies," << d.givenUp << "given up;" << o.lines.size()
                          << "log lines, the last:" << o.lines.value(o.lines.size() - 1);
        EXPECT_EQ(o.outOfOrder, 0);
        // Every datagram that arrived (a packet, or its copy) passed or was
        // counted dropped; every packet that did not pass was given up (the
        // path lost none).
        EXPECT_EQ(quint64(o.passed) + d.late + d.copies, quint64(o.sent + o.copiesArrived));
        EXPECT_EQ(d.givenUp, quint64(o.sent - o.passed));
        EXPECT_GT(d.late, 0u) << "nothing held back past five later packets";
        ASSERT_GE(o.lines.size(), 2) << "the episode's first line and its end";
        // The new counts of every line add up to the device's; the end line
        // then tells them in all.
        EXPECT_EQ(sumSaid(o.lines, QStringLiteral("too late to pass in order")), qint64(d.late));
        EXPECT_EQ(sumSaid(o.lines, QStringLiteral("copies")), qint64(d.copies));
        EXPECT_EQ(sumSaid(o.lines, QStringLiteral("missing given up")), qint64(d.givenUp));
        const QString inAll = QStringLiteral("in all: %1 dropped (%2 late, %3 as copies), %4 given up")
                                  .arg(d.dropped())
                                  .arg(d.late)
                                  .arg(d.copies)
                                  .arg(d.givenUp);
        EXPECT_TRUE(o.lines.last().endsWith(inAll)) << qPrintable(o.lines.last());
    }
    // Device C: copies alone, told as information, never as a warning.
    const HeldBackOutcome copies = runHeldBack({1000, 10, 5, 50}, QtInfoMsg, "T-DEMO-CAROL-0000001");
    ASSERT_GE(copies.lines.size(), 2);
    EXPECT_EQ(sumSaid(copies.lines, QStringLiteral("copies")), copies.copiesArrived);
    const HeldBackOutcome noWarning = runHeldBack({1000, 10, 5, 50}, QtWarningMsg, "T-DEMO-CAROL-0000001");
    EXPECT_TRUE(noWarning.lines.isEmpty()) << qPrintable(noWarning.lines.join(QLatin1Char('\n')));
}

// What a reset of the device forgets (packets held back for a missing
// one), and the late packets kept by a sender that makes room for another,
// are counted too; the counts stay the device's over the reset.
TEST(Sequencer, WhatAResetForgetsIsCounted)
{
    setTransmissionWatchers(nullptr, nullptr);
    SequencerFixture f;
    f.feed({"10", "12", "13"});
    f.sequencer.resetDevice(A);
    EXPECT_EQ(f.sequencer.drops(A).forgotten, 2u);
    f.feed({"40", "41", "43"});
    f.sequencer.resetDevice(A);
    EXPECT_EQ(f.sequencer.drops(A).forgotten, 3u) << "counted over the reset";
    EXPECT_EQ(f.sequencer.drops(B), MavlinkPacketSequencer::Drops());
    // Late in a row, kept (two under numbers never seen), then the sender
    // makes room for a new one: dropped, and counted late.
    f.feed({"1.9:100", "1.9:101", "1.9:50", "1.9:51"}, B);
    for (int comp = 2; comp <= MavlinkPacketSequencer::MaxSendersPerDevice + 1; ++comp) {
        f.feed({QStringLiteral("1.%1:0").arg(comp)}, B);
    }
    EXPECT_EQ(f.sequencer.drops(B).late, 2u);
    EXPECT_EQ(f.sequencer.latePackets(), 2u);
}

// A burst of more than a round of the number within one ms of the cloud's
// clock (its stamps all alike), a fifth of it copied 300 packets later:
// the number coming round under the same stamp is no sign of lateness, and
// every packet passes once, in order.
TEST(Sequencer, ABurstOfSeveralRoundsInOneStampedMillisecondPassesOnce)
{
    setTransmissionWatchers(nullptr, nullptr);
    const auto packetOf = [](int index) {
        QByteArray p =
            QByteArray("\xFD\x09\x00\x00", 4) + char(index & 0xFF) + QByteArray("\x01\x01\x00\x00\x00", 5);
        p += QByteArray(reinterpret_cast<const char *>(&index), 4) + QByteArray(5 + 2, '\0');
        return p;
    };
    MavlinkPacketSequencer sequencer;
    qint64 clock = 0;
    sequencer.setClock([&clock] { return clock; });
    std::vector<int> passed;
    QObject::connect(&sequencer, &MavlinkPacketSequencer::sendMavlinkPacket,
                     [&](const QByteArray &, const QByteArray &data) {
                         int index;
                         std::memcpy(&index, data.constData() + 10, 4);
                         passed.push_back(index);
                     });
    const auto feed = [&](int index) {
        const QByteArray p = packetOf(index);
        sequencer.recvMavlinkDatagram(A, p, QByteArray::number(index) + p, 1'700'000'000'000);
    };
    constexpr int Sent = 1000, CopyAfter = 300;
    for (int i = 0; i < Sent + CopyAfter; ++i) {
        if (i < Sent) {
            feed(i);
        }
        if (const int copy = i - CopyAfter; copy >= 0 && copy % 5 == 0) {
            feed(copy);
        }
    }
    std::vector<int> expected(static_cast<size_t>(Sent));
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(passed, expected);
    EXPECT_EQ(sequencer.latePackets(), 0u);
}

// A missing packet is waited for from the arrival of the first later one,
// for the wait limit at most; then what is held behind it passes. On the
// sequencer's own clock, advanced by the test.
TEST(Sequencer, MissingPacketGivenUpAfterTheWait)
{
    setTransmissionWatchers(nullptr, nullptr);
    SequencerFixture f;
    qint64 clock = 1000;
    f.sequencer.setClock([&clock] { return clock; });
    ASSERT_EQ(f.sequencer.waitLimit(), MavlinkPacketSequencer::DefaultWaitLimitMs);
    const int wait = f.sequencer.waitLimit();

    f.feed({"10", "13"});
    clock += wait - 10;
    f.feed({"11"}); // 12 missing since 13 came
    clock += 9;
    f.sequencer.releaseOverdue();
    EXPECT_EQ(f.out, (QStringList{"1.1:10", "1.1:11"})) << "one ms before the end of the wait";
    clock += 1;
    f.sequencer.releaseOverdue();
    EXPECT_EQ(f.out, (QStringList{"1.1:10", "1.1:11", "1.1:13"}));

    // Each gap waits from the first packet after it: 15 and 17 missing, 16
    // and 18 held apart in time.
    f.feed({"14", "16"});
    clock += 30;
    f.feed({"18"});
    clock += wait - 30;
    f.sequencer.releaseOverdue();
    EXPECT_EQ(f.out.mid(3), (QStringList{"1.1:14", "1.1:16"}));
    f.feed({"17"}); // in time: 18's wait runs on
    EXPECT_EQ(f.out.mid(5), (QStringList{"1.1:17", "1.1:18"}));
    f.sequencer.releaseOverdue();
    f.feed({"15"}); // given up: late
    EXPECT_EQ(f.out.size(), 7);

    // A wait limit of 0: only the count gives up.
    f.sequencer.setWaitLimit(0);
    f.feed({"20"});
    clock += 60'000;
    f.sequencer.releaseOverdue();
    EXPECT_EQ(f.out.size(), 7);
}

// The sequencer's timer gives up the wait in the sequencer's thread, with no
// packet after.
TEST(Sequencer, TimerEndsTheWait)
{
    setTransmissionWatchers(nullptr, nullptr);
    SequencerFixture f;
    f.sequencer.setWaitLimit(20);
    f.feed({"10", "12", "13"});
    ASSERT_EQ(f.out, QStringList{"1.1:10"});
    ASSERT_EVENTUALLY(f.out.size() == 3, 5000);
    EXPECT_EQ(f.out, (QStringList{"1.1:10", "1.1:12", "1.1:13"}));
    f.feed({"15"}); // the timer is set again for the next wait
    ASSERT_EVENTUALLY(f.out.size() == 4, 5000);
    EXPECT_EQ(f.out.last(), QStringLiteral("1.1:15"));
}

// A device that makes up sender ids holds state for MaxSendersPerDevice of
// them: a new one takes the place of the one heard from longest ago, whose
// held packets pass first; that sender then starts afresh.
TEST(Sequencer, SendersOfADeviceAreBounded)
{
    setTransmissionWatchers(nullptr, nullptr);
    SequencerFixture f;
    f.feed({"1.1:10", "1.1:12", "1.2:50"});
    QStringList others;
    for (int comp = 3; comp <= MavlinkPacketSequencer::MaxSendersPerDevice; ++comp) {
        others << QStringLiteral("1.%1:0").arg(comp);
    }
    f.feed(others);
    f.feed({"1.2:51"}); // heard from again: 1.1 is now the oldest
    EXPECT_EQ(f.out.size(), 2 + others.size() + 1) << "1.1's 12 is held";
    f.feed({"9.9:7"});
    EXPECT_EQ(f.out.mid(f.out.size() - 2), (QStringList{"1.1:12", "9.9:7"}))
        << "1.1 made room, its held packet passed";
    f.feed({"1.1:200", "1.2:54", "1.2:52"});
    EXPECT_EQ(f.out.mid(f.out.size() - 2), (QStringList{"1.1:200", "1.2:52"}))
        << "1.1 starts afresh; 1.2 kept its place and holds 54";
}

TEST(Sequencer, PacketSequenceReadsTheHeaderOrGivesZero)
{
    EXPECT_EQ(MavlinkPacketSequencer::packetSequence(packet("v1:77")), 77);
    EXPECT_EQ(MavlinkPacketSequencer::packetSequence(packet("1.2:78")), 78);
    EXPECT_EQ(MavlinkPacketSequencer::packetSequence(QByteArray("\xFE\x01", 2)), 0);
    EXPECT_EQ(MavlinkPacketSequencer::packetSequence(QByteArray("\xFD\x01\x00\x00\x05", 5)), 0);
    EXPECT_EQ(MavlinkPacketSequencer::packetSequence(QByteArray()), 0);
    EXPECT_EQ(MavlinkPacketSequencer::packetSequence(QByteArray("\x01\x02\x03\x04\x05\x06", 6)), 0);
}

TEST(Sequencer, DevicesAreSequencedApart)
{
    setTransmissionWatchers(nullptr, nullptr);
    SequencerFixture f;
    f.feed({"10", "12"}, A);
    f.feed({"50", "51"}, B);
    EXPECT_EQ(f.feed({"11"}, A), (QStringList{"1.1:10", "B 1.1:50", "B 1.1:51", "1.1:11", "1.1:12"}));
}

TEST(Sequencer, OnlyWatchedDevicesPass)
{
    GateWatcher gate;
    setTransmissionWatchers(&gate, nullptr);
    gate.requests.insert(A, WatchRequest(A, 0, WatchRequest::MavlinkData, WatchRequest::Start, 0));
    gate.requests.insert(B, WatchRequest(B, 0, WatchRequest::MavlinkData, WatchRequest::Stop, 0));
    SequencerFixture f;
    f.feed({"10"}, A);
    f.feed({"10"}, B);                                                   // stopped
    f.sequencer.recvMavlinkPacket("T-UNKNOWN-0000000001", packet("10")); // no record
    EXPECT_EQ(f.out, QStringList{"1.1:10"});

    // B was dropped without a trace: its first watched packet passes as a first.
    gate.requests[B].setWatch(WatchRequest::Start);
    EXPECT_EQ(f.feed({"200"}, B), (QStringList{"1.1:10", "B 1.1:200"}));

    // A gate of its own (a sequencer in another thread than the watcher's)
    // replaces the watcher's view; an empty one gives it back.
    f.sequencer.setGate([](const QByteArray &cid) { return cid == B; });
    f.feed({"11"}, A);
    f.feed({"201"}, B);
    EXPECT_EQ(f.out, (QStringList{"1.1:10", "B 1.1:200", "B 1.1:201"}));
    f.sequencer.setGate({});
    gate.requests[B].setWatch(WatchRequest::Stop);
    f.feed({"202"}, B);
    f.feed({"11"}, A);
    EXPECT_EQ(f.out, (QStringList{"1.1:10", "B 1.1:200", "B 1.1:201", "1.1:11"}))
        << "B is stopped at the watcher again; A's packet dropped by the gate left no trace";
    setTransmissionWatchers(nullptr, nullptr);
}

TEST(Sequencer, ResetDeviceStartsEverySenderAfresh)
{
    setTransmissionWatchers(nullptr, nullptr);
    SequencerFixture f;
    f.feed({"10", "1.154:20", "12"}, A);
    f.feed({"30", "32"}, B);
    f.sequencer.resetDevice(A);
    EXPECT_EQ(f.feed({"3", "1.154:90"}, A),
              (QStringList{"1.1:10", "1.154:20", "B 1.1:30", "1.1:3", "1.154:90"}))
        << "the held 12 is forgotten";
    EXPECT_EQ(f.feed({"31"}, B).mid(5), (QStringList{"B 1.1:31", "B 1.1:32"})) << "B keeps its state";
}

// A receiver that resets the device from its slot while a batch is being
// released: the batch goes out whole, and the next packet starts afresh.
TEST(Sequencer, ResetFromInsideAReleaseIsSafe)
{
    setTransmissionWatchers(nullptr, nullptr);
    MavlinkPacketSequencer s;
    QStringList out;
    QObject::connect(&s, &MavlinkPacketSequencer::sendMavlinkPacket, [&](QByteArray cid, QByteArray data) {
        out << describe(data);
        if (MavlinkPacketSequencer::packetSequence(data) == 12) {
            s.resetDevice(cid);
        }
    });
    for (const char *p : {"10", "12", "13", "11", "40"}) {
        s.recvMavlinkPacket(A, packet(QString::fromLatin1(p)));
    }
    EXPECT_EQ(out, (QStringList{"1.1:10", "1.1:11", "1.1:12", "1.1:13", "1.1:40"}));
}

} // namespace

#include "SequencerTest.moc"
