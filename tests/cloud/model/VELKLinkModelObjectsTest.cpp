// Terminal, camera and flight controller: setter signal rules, cameras by
// channel, display of byte counts.
#include "VELKLinkCamera.h"
#include "VELKLinkTerminal.h"

#include "qt_printers.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

// Checks the rules that the terminal and camera objects keep on their own, with no cloud and no
// event loop. The first test feeds sizes to the static text conversion; the others call setters
// and count the emissions with QSignalSpy. Setters fall into two groups, those that signal a real
// change and those that signal each call, and repeated calls with an equal value tell them apart.
// The camera cases also fix who owns a camera and in which order an update emits.
TEST(VELKLinkTerminalTest, SizeDisplay)
{
    const struct
    {
        // The unit changes at exactly 1024, so 1023 stays in bytes. One decimal shows only when
        // needed: 1536 / 1024 gives 1.5 KB, while one byte less than 32 GB rounds up to a plain 32
        // GB.
        quint64 size;
        const char *text;
    } cases[] = {
        {0, "0 Byte"},
        {1000, "1000 Byte"},
        {1023, "1023 Byte"},
        {1024, "1 KB"},
        {1536, "1.5 KB"},
        {1048576, "1 MB"},
        {1073741824, "1 GB"},
        {(32ull << 30) - 1, "32 GB"},
        {(5ull << 30) / 2, "2.5 GB"},
        {20ull << 20, "20 MB"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(VELKLinkTerminal::sizeToCapString(c.size), QString::fromLatin1(c.text)) << c.size;
    }
}

TEST(VELKLinkTerminalTest, SetterSignalRules)
{
    VELKLinkTerminal t;
    EXPECT_EQ(t.sdCardCapacityStr(), QStringLiteral("0 Byte"));
    EXPECT_EQ(t.sdCardRemainingStr(), QStringLiteral("0 Byte"));

    // Online state signals a change only, so the second equal call is silent.
    QSignalSpy online(&t, &VELKLinkTerminal::onlineStatusChanged);
    t.setOnlineStatus(true);
    t.setOnlineStatus(true);
    EXPECT_EQ(online.count(), 1);

    // The remark signals each call, even when the text stays the same.
    QSignalSpy remark(&t, &VELKLinkTerminal::remarkChanged);
    t.setRemark(QStringLiteral("a"));
    t.setRemark(QStringLiteral("a"));
    EXPECT_EQ(remark.count(), 2);

    // An empty nickname on a new terminal is no change. Setting the nickname must not fire the
    // signal for the owner's CID either.
    QSignalSpy ownerNick(&t, &VELKLinkTerminal::ownerNicknameChanged);
    QSignalSpy ownerCid(&t, &VELKLinkTerminal::ownerCIDChanged);
    t.setOwnerNickname(QString());
    EXPECT_EQ(ownerNick.count(), 0);
    t.setOwnerNickname(QStringLiteral("Bob"));
    EXPECT_EQ(ownerNick.count(), 1);
    EXPECT_EQ(ownerCid.count(), 0);

    // The signal carries the old value and then the new one. The first call therefore reports an
    // empty old value, and the repeated call still emits, with P1 in both places.
    QSignalSpy pilot(&t, &VELKLinkTerminal::trmlPilotCIDChanged);
    t.setTrmlPilotCID(QStringLiteral("P1"));
    t.setTrmlPilotCID(QStringLiteral("P1"));
    ASSERT_EQ(pilot.count(), 2);
    EXPECT_EQ(pilot.at(0).at(0).toByteArray(), QByteArray());
    EXPECT_EQ(pilot.at(1).at(0).toByteArray(), QByteArray("P1"));
    EXPECT_EQ(pilot.at(1).at(1).toByteArray(), QByteArray("P1"));

    QSignalSpy channels(&t, &VELKLinkTerminal::numOfChannelChanged);
    t.setNumOfChannel(2);
    t.setNumOfChannel(2);
    EXPECT_EQ(channels.count(), 1);

    // One call emits both the number and its text form, and an equal value emits both again.
    QSignalSpy cap(&t, &VELKLinkTerminal::sdCardCapacityChanged);
    QSignalSpy capText(&t, &VELKLinkTerminal::sdCardCapacityStrChanged);
    t.setSDCardCapacity(1073741824);
    t.setSDCardCapacity(1073741824);
    EXPECT_EQ(cap.count(), 2);
    ASSERT_EQ(capText.count(), 2);
    EXPECT_EQ(capText.at(0).at(0).toString(), QStringLiteral("1 GB"));

    QSignalSpy imei(&t, &VELKLinkTerminal::imeiChanged);
    t.setImei(5);
    t.setImei(5);
    EXPECT_EQ(imei.count(), 2);

    // The flight controller exists from construction; nothing above has set one.
    EXPECT_NE(t.filghtController().value<VELKLinkFlightController *>(), nullptr);
}

TEST(VELKLinkTerminalTest, CamerasOnePerChannel)
{
    VELKLinkTerminal t;
    EXPECT_EQ(t.cameraByChannel(0), nullptr);
    QSignalSpy cameras(&t, &VELKLinkTerminal::camerasChanged);
    // The arguments are channel, state, video qualities and recording qualities.
    t.addCameras(1, 129, {129, 131}, {131});
    ASSERT_EQ(cameras.count(), 1);
    VELKLinkCamera *camera = t.cameraByChannel(1);
    ASSERT_NE(camera, nullptr);
    // The terminal is the QObject parent, so the camera is deleted with it.
    EXPECT_EQ(camera->parent(), &t);
    EXPECT_EQ(camera->supportedVideoQuality(), QList<int>({129, 131}));

    // Update in place: state, then recording, then video qualities.
    QStringList order;
    // Without a receiver object the lambdas run directly inside the emit, so the list records the
    // true order of emission.
    QObject::connect(camera, &VELKLinkCamera::stateChanged, [&] { order << "state"; });
    QObject::connect(camera, &VELKLinkCamera::supportedRecordingQualityChanged,
                     [&] { order << "recording"; });
    QObject::connect(camera, &VELKLinkCamera::supportedVideoQualityChanged, [&] { order << "video"; });
    // A known channel keeps its camera object, so camerasChanged stays silent. The empty list
    // replaces the old video qualities instead of being merged with them.
    t.addCameras(1, 3, {}, {132});
    EXPECT_EQ(order, QStringList({"state", "recording", "video"}));
    EXPECT_EQ(cameras.count(), 1);
    EXPECT_EQ(t.cameras().size(), 1);
    EXPECT_EQ(camera->state(), 3);
    EXPECT_TRUE(camera->supportedVideoQuality().isEmpty());

    // Channel 0 is an ordinary channel, and a new one adds a camera and signals.
    t.addCameras(0, 129, {}, {});
    EXPECT_EQ(cameras.count(), 2);
    EXPECT_EQ(t.cameras().size(), 2);
    EXPECT_EQ(t.cameraByChannel(0)->channel(), 0);
}

TEST(VELKLinkCameraTest, SetterSignalRules)
{
    VELKLinkCamera c;
    QSignalSpy quality(&c, &VELKLinkCamera::videoQualityChanged);
    // Three calls give two signals, as the repeated 132 is no change; the second signal carries
    // 131.
    c.setVideoQuality(132);
    c.setVideoQuality(132);
    c.setVideoQuality(131);
    ASSERT_EQ(quality.count(), 2);
    EXPECT_EQ(quality.at(1).at(0).value<uchar>(), 131);

    QSignalSpy recording(&c, &VELKLinkCamera::recordingEnabledChanged);
    c.setRecordingEnabled(true);
    c.setRecordingEnabled(true);
    EXPECT_EQ(recording.count(), 1);

    // State signals each call, even a 0 on a new camera.
    QSignalSpy state(&c, &VELKLinkCamera::stateChanged);
    c.setState(0);
    c.setState(0);
    EXPECT_EQ(state.count(), 2);

    // Every field starts at zero: a first report of 0 changes nothing.
    QSignalSpy condition(&c, &VELKLinkCamera::autoRecordingConditionChanged);
    c.setAutoRecordingCondition(0);
    EXPECT_EQ(condition.count(), 0);
}

} // namespace
