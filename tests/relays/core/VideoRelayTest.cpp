// The video relay over a fake link in a pool thread and the cloud video
// protocol (its broker in the cloud library's video data thread): the
// quality model, the subscription in the link's thread with the quality
// asked for by topic attribute, channel states, device and camera binding,
// and the link type's hook.
#include "FakeLink.h"
#include "RelayTestSupport.h"
#include "VELKCloud.h"
#include "VideoRemoverConfiguration.h"
#include "qt_wait.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <memory>

namespace {

using R = RemoverConfiguration;
const QByteArray Device = QByteArrayLiteral("T-RELAY-VIDEO-000001");
constexpr int WaitMs = 5000;
// Built from Device, so it has to stay below it: globals of one source file are constructed in the
// order they are written.
const koq::broker::Topic Camera0(Device, 0);

// Subscribes to a broker of its own and says what it was asked.
class TestHook : public DeviceConfigurationHook
{
public:
    // Notes the call and the thread the subscriber lives in at that moment, then passes the
    // subscriber to the hook's own broker. The relay gets a working subscription back while the
    // video protocol's broker sees none of it.
    koq::broker::Subscriber *subscribe(int removerType, const koq::broker::Topic &topic, LinkInterface *link,
                                       koq::broker::Subscriber *subscriber) override
    {
        calls.append({removerType, topic, link, subscriber, subscriber->thread()});
        return broker.subscribe(topic, subscriber);
    }
    // The fields stand in the order of the brace list in subscribe(); moving one means changing
    // that list too.
    struct Call
    {
        int removerType;
        koq::broker::Topic topic;
        LinkInterface *link;
        koq::broker::Subscriber *subscriber;
        QThread *subscriberThread;
    };
    // Has no lock: the test reads it after the relay has reported Opened, when the subscription
    // has been made.
    QList<Call> calls;
    koq::broker::Broker broker;
};

// Gives each test a fresh relay with a fake link, bound to one device that the whole suite shares.
// Quality requests are followed as an attribute of the topic Camera0 on the protocol's broker, and
// packets published there are read back from what the link has written. What a test changes on the
// device outlives it, so it is put back by SetUp or by the test itself.
class VideoRelay : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        registerFakeLinkType();
        // The qualities are given out of order on purpose: the relay's list is expected in
        // ascending order.
        relaytest::addDevice(Device, true, QStringLiteral("Camera drone"), {133, 129, 131});
    }

    void SetUp() override
    {
        // Looked up anew for each test, because DeviceListChanges removes the device and adds it
        // again, which makes earlier pointers stale.
        terminal = relaytest::closedCloudUser()->getVelkLinkTerminalByCID(Device);
        ASSERT_TRUE(terminal);
        terminal->setOnlineStatus(true);
        camera = terminal->cameraByChannel(0);
        ASSERT_TRUE(camera);
        // Earlier tests leave other values on the shared camera and take the terminal offline;
        // both are reset before the relay binds to the device.
        camera->setVideoQuality(1);
        relay = std::make_unique<CloudDeviceVideoRemoverConfiguration>();
        relay->setLinkConfiguration(new FakeLinkConfiguration);
        relay->setDeviceID(Device);
        // Created after the binding, so it counts the errors of the test's own steps and none from
        // the setup.
        errors = std::make_unique<QSignalSpy>(relay.get(), &R::errorOccurred);
    }

    // The link and its subscription end in other threads after the relay is gone. Waiting for both
    // to reach zero keeps a late one out of the next test's subscriber counts.
    void TearDown() override
    {
        relay.reset();
        ASSERT_EVENTUALLY(FakeLink::s_alive.load() == 0, WaitMs);
        ASSERT_EVENTUALLY(subscribers() == 0, WaitMs);
    }

    static koq::broker::Broker *broker() { return relaytest::videoProtocol()->broker(); }
    static int subscribers() { return relaytest::subscribers(broker(), Camera0); }
    // What the relay has asked of the broker, as opposed to relay->videoQuality(), which is what
    // it shows.
    static QVariant quality() { return relaytest::topicAttribute(broker(), Camera0, VideoQualityAttribute); }
    FakeLink *link() { return static_cast<FakeLink *>(relay->remoteLink()); }
    // Waits for the status and for the attribute separately, since Opened alone does not show that
    // the quality has reached the broker.
    void open(uchar q)
    {
        relay->setVideoQuality(q);
        ASSERT_EVENTUALLY(relay->status() == R::OpenedStatus, WaitMs);
        ASSERT_EVENTUALLY(quality().toUInt() == q, WaitMs);
    }
    // Emits the protocol's signal by hand in place of the cloud. The tests check transmission
    // states right after the call without waiting, so they rely on the relay handling the signal
    // before emit returns.
    static void announce(quint8 channel, DeviceVideoProtocol::ChannelState state)
    {
        emit DeviceVideoProtocol::instance()->videoChannelStateChanged(
            DeviceVideoProtocol::Channel{Device, channel}, state);
    }

    VELKLinkTerminal *terminal = nullptr;
    VELKLinkCamera *camera = nullptr;
    std::unique_ptr<CloudDeviceVideoRemoverConfiguration> relay;
    std::unique_ptr<QSignalSpy> errors;
};

TEST_F(VideoRelay, QualityListsComeFromCameraZeroWithNoQualityFirst)
{
    EXPECT_EQ(relay->videoQuality(), 1);
    EXPECT_EQ(relay->supportedVideoQualitys(), (QList<qint32>{1, 129, 131, 133}));
    EXPECT_EQ(relay->supportedVideoQualityNames().size(), 4);
    EXPECT_EQ(relay->supportedVideoQualityNames().at(0), QStringLiteral("无质量"));
    EXPECT_EQ(relay->videoQualityName(), QStringLiteral("无质量"));
    EXPECT_TRUE(relay->online());
    EXPECT_EQ(relay->name(), QStringLiteral("Camera drone"));

    QSignalSpy lists(relay.get(), &VideoRemoverConfiguration::supportedVideoQualitysChanged);
    // The 1 in the camera's own list must not appear twice: {132, 1, 130} becomes {1, 130, 132}.
    camera->setSupportedVideoQuality({132, 1, 130});
    ASSERT_EQ(lists.count(), 1);
    EXPECT_EQ(relay->supportedVideoQualitys(), (QList<qint32>{1, 130, 132}));
    camera->setSupportedVideoQuality({132, 1, 130});
    EXPECT_EQ(lists.count(), 1); // the same list again is no change
    // Restores the shared camera's list for the tests that follow.
    camera->setSupportedVideoQuality({133, 129, 131});

    // No device: the list holds "no quality" alone.
    relaytest::closedCloudUser();
    CloudDeviceVideoRemoverConfiguration lone;
    EXPECT_EQ(lone.supportedVideoQualitys(), (QList<qint32>{1}));
    EXPECT_FALSE(lone.online());
}

// A language switch at run time names the qualities anew: the names are the
// cloud library's texts, made when the camera's qualities came.
TEST_F(VideoRelay, QualityNamesFollowTheLanguage)
{
    QSignalSpy shown(relay.get(), &VideoRemoverConfiguration::videoQualityNameChanged);
    VELKCloud::instance()->setLanguage(QLocale(QLocale::English));
    relay->retranslate();
    // Back to Chinese before the checks, so that a failed one cannot leave later tests in English.
    // It also shows that the relay keeps the names made by retranslate(): they are still English
    // below, in the order of the qualities 1, 129, 131, 133.
    VELKCloud::instance()->setLanguage(QLocale(QLocale::Chinese));
    EXPECT_EQ(relay->supportedVideoQualityNames(),
              (QStringList{QStringLiteral("None"), QStringLiteral("Auto"), QStringLiteral("SD（480p）"),
                           QStringLiteral("Full HD（1080p）")}));
    ASSERT_EQ(shown.count(), 1);
    EXPECT_EQ(shown.at(0).at(0).toString(), QStringLiteral("None"));
}

TEST_F(VideoRelay, AQualityOpensTheRawStreamIntoTheLinkInItsThread)
{
    QSignalSpy opened(relay.get(), &R::resourceOpenSuccess);
    // 132 is not among the camera's qualities 129, 131 and 133; the relay opens with it all the
    // same.
    open(132);
    EXPECT_EQ(opened.count(), 1);
    EXPECT_EQ(relay->transmissionState(), R::OutboundTransmissionState);
    EXPECT_EQ(subscribers(), 1);

    // Raw packets published in the video data thread arrive, in order, in
    // the link's thread.
    for (int i = 0; i < 100; ++i) {
        broker()->publishAsync(koq::broker::Message(Camera0, QByteArray::number(i), i));
    }
    // Another channel's packets do not.
    broker()->publishAsync(koq::broker::Message(koq::broker::Topic(Device, 1), "other", 0));
    FakeLink *l = link();
    ASSERT_EVENTUALLY(l->written().size() >= 100, WaitMs);
    // The wait accepts 100 or more; the exact count then fails if the packet of channel 1 was
    // written as a 101st.
    ASSERT_EQ(l->written().size(), 100);
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(l->written().at(i), QByteArray::number(i));
    }
    EXPECT_EQ(l->writeThreads().first(), l->thread());

    // The quality already asked for: nothing; another: the same relay asks
    // for it, staying Opened.
    QSignalSpy statuses(relay.get(), &R::statusChanged);
    relay->setVideoQuality(132);
    relay->setVideoQuality(131);
    ASSERT_EVENTUALLY(quality().toUInt() == 131, WaitMs);
    EXPECT_EQ(statuses.count(), 0);
    // A change of quality sets the attribute on the existing subscription and adds no second one.
    EXPECT_EQ(subscribers(), 1);

    // The camera's own quality is shown while open; one outside 129..133 as 1.
    camera->setVideoQuality(131);
    EXPECT_EQ(relay->videoQuality(), 131);
    camera->setVideoQuality(7);
    EXPECT_EQ(relay->videoQuality(), 1);

    // "No quality" closes.
    QSignalSpy closed(relay.get(), &R::resourceCloseSuccess);
    relay->setVideoQuality(1);
    ASSERT_EVENTUALLY(relay->status() == R::ClosedStatus, WaitMs);
    EXPECT_EQ(closed.count(), 1);
    EXPECT_EQ(relay->videoQuality(), 1);
    EXPECT_EQ(relay->preparedVideoQuality(), 1);
    EXPECT_EQ(relay->transmissionState(), R::NoneTransmissionState);
    // The relay can report Closed before the broker has dropped the subscriber, hence the separate
    // wait.
    ASSERT_EVENTUALLY(subscribers() == 0, WaitMs);
    EXPECT_TRUE(errors->isEmpty());
}

TEST_F(VideoRelay, ChannelStatesOfCameraZeroOnly)
{
    open(130);
    camera->setVideoQuality(130);
    // Sets the shown quality to 1 and leaves the stream open. The camera stays at 130, so the 130
    // expected below can come only from the camera, taken over when channel 0 transmits.
    relay->setVideoQualityOnly(1);
    announce(1, DeviceVideoProtocol::ChannelTransmiting);
    EXPECT_EQ(relay->transmissionState(), R::OutboundTransmissionState);
    announce(1, DeviceVideoProtocol::ChannelClosed);
    EXPECT_EQ(relay->status(), R::OpenedStatus);

    announce(0, DeviceVideoProtocol::ChannelTransmiting);
    EXPECT_TRUE(relay->transmiting());
    // The camera's quality is shown once the stream flows.
    EXPECT_EQ(relay->videoQuality(), 130);
    // A timeout takes the relay from transmitting back to merely outbound; it is the closed state
    // of channel 0 that closes it.
    announce(0, DeviceVideoProtocol::ChannelTimeout);
    EXPECT_EQ(relay->transmissionState(), R::OutboundTransmissionState);
    announce(0, DeviceVideoProtocol::ChannelClosed);
    ASSERT_EVENTUALLY(relay->status() == R::ClosedStatus, WaitMs);
}

TEST_F(VideoRelay, ClosedWithNoQualityIgnoresTheCamera)
{
    // The same change on an open relay would be shown; a closed one with no quality chosen stays
    // at 1.
    camera->setVideoQuality(132);
    EXPECT_EQ(relay->videoQuality(), 1);
}

TEST_F(VideoRelay, OfflineDeviceRefusesARealQualityOnly)
{
    terminal->setOnlineStatus(false);
    relay->setVideoQuality(132);
    EXPECT_EQ(relay->status(), R::ClosedStatus);
    ASSERT_EQ(errors->count(), 1);
    EXPECT_EQ(errors->at(0).at(0).toString(), QStringLiteral("设备不在线，请检查设备再试!"));
    // The refused 132 is not kept as the prepared quality, which stays at 1.
    EXPECT_EQ(relay->preparedVideoQuality(), 1);
    // 0 is no real quality, so it passes without a second error although the device is still
    // offline.
    relay->setVideoQuality(0);
    EXPECT_EQ(errors->count(), 1);
    EXPECT_EQ(relay->status(), R::ClosedStatus);
}

// A change of the device list that keeps the device rebinds without closing;
// one that drops it closes the relay.
TEST_F(VideoRelay, DeviceListChanges)
{
    open(129);
    QSignalSpy onlineChanges(relay.get(), &R::onlineChanged);
    relaytest::addDevice(QByteArrayLiteral("T-RELAY-VIDEO-OTHER1"), true);
    EXPECT_EQ(relay->status(), R::OpenedStatus);
    EXPECT_EQ(relay->terminal(), terminal);
    EXPECT_EQ(onlineChanges.count(), 0) << "a rebind must not flicker the online state";
    // Rebound once, not once per change: one signal per change still.
    QSignalSpy remark(relay.get(), &R::nameChanged);
    terminal->setRemark(QStringLiteral("Renamed"));
    EXPECT_EQ(remark.count(), 1);

    // The relay lets go of the terminal at once, while closing takes a wait. The fixture's
    // terminal and camera must not be used from here on.
    relaytest::closedCloudUser()->removeTerminal(Device);
    EXPECT_EQ(relay->terminal(), nullptr);
    EXPECT_FALSE(relay->online());
    ASSERT_EVENTUALLY(relay->status() == R::ClosedStatus, WaitMs);
    // The relay finds the device again by its ID without another setDeviceID(). This also gives
    // later tests their device back.
    relaytest::addDevice(Device, true, QStringLiteral("Camera drone"), {133, 129, 131});
    EXPECT_TRUE(relay->online());
    EXPECT_EQ(relay->supportedVideoQualitys(), (QList<qint32>{1, 129, 131, 133}));
}

// A device nobody has named yet gives the relay its CID for a name.
TEST_F(VideoRelay, ADeviceWithoutARemarkNamesTheRelayByItsCid)
{
    terminal->setRemark(QString());
    EXPECT_EQ(relay->name(), QString::fromLatin1(Device));
    // A relay bound while the remark is already empty takes the CID too; the first one got there
    // through a change of the remark.
    CloudDeviceVideoRemoverConfiguration other;
    other.setDeviceID(Device);
    EXPECT_EQ(other.name(), QString::fromLatin1(Device));
    terminal->setRemark(QStringLiteral("Camera drone"));
    EXPECT_EQ(relay->name(), QStringLiteral("Camera drone"));
}

// A link error forgets the prepared quality, so that choosing the same one
// again asks for it again.
TEST_F(VideoRelay, LinkErrorLetsTheSameQualityBeChosenAgain)
{
    open(132);
    link()->reportError(QStringLiteral("write failed"));
    // QSignalSpy::wait() counts only signals that come while it waits, so this relies on the error
    // arriving through the event loop and not inside reportError().
    ASSERT_TRUE(errors->wait(WaitMs));
    EXPECT_EQ(relay->preparedVideoQuality(), 0);
    EXPECT_EQ(relay->status(), R::OpenedStatus);
    // The attribute is already 132 from open(), so its value could not show a second request; the
    // change signal does. It may come before the wait starts, which is why the count is looked at
    // first.
    QSignalSpy attribute(broker(), &koq::broker::Broker::topicAttributeChanged);
    relay->setVideoQuality(132);
    ASSERT_TRUE(attribute.count() >= 1 || attribute.wait(WaitMs));
    EXPECT_EQ(attribute.last().at(2).toUInt(), 132u);
}

TEST_F(VideoRelay, TheLinkTypesHookChoosesTheStream)
{
    // Lives on the test's stack and owns the broker the relay subscribes to, so the relay must be
    // closed and unsubscribed before the test returns.
    TestHook hook;
    // Set before a quality is chosen, because the hook is asked while the relay opens.
    static_cast<FakeLinkConfiguration *>(relay->linkConfiguration())->videoHook = &hook;
    relay->setVideoQuality(133);
    ASSERT_EVENTUALLY(relay->status() == R::OpenedStatus, WaitMs);
    ASSERT_EQ(hook.calls.size(), 1);
    const TestHook::Call &call = hook.calls.at(0);
    EXPECT_EQ(call.removerType, R::TypeVideo);
    EXPECT_EQ(call.topic, Camera0);
    EXPECT_EQ(call.link, relay->remoteLink());
    EXPECT_EQ(call.subscriberThread, relay->remoteLink()->thread());
    EXPECT_EQ(subscribers(), 0) << "the raw stream is not subscribed when the hook handles the link";
    // The quality goes to the broker that holds the subscription, here the hook's.
    ASSERT_EVENTUALLY(hook.broker.topicAttribute(Camera0, VideoQualityAttribute).toUInt() == 133, WaitMs);

    hook.broker.publish(koq::broker::Message(Camera0, "frame", 0));
    ASSERT_EVENTUALLY(link()->written().size() == 1, WaitMs);
    relay->setVideoQuality(1);
    ASSERT_EVENTUALLY(relay->status() == R::ClosedStatus, WaitMs);
    ASSERT_EVENTUALLY(hook.broker.subscriberCount(Camera0) == 0, WaitMs);
    // Runs the pending deferred deletions of this thread while the hook and its broker still
    // exist.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(VideoRelayUrls, ByLinkType)
{
    relaytest::closedCloudUser();
    CloudDeviceVideoRemoverConfiguration relay;
    // One relay goes through the rows in turn, so its URLs must follow the current link type. The
    // two TCP types have different forms but share a card.
    const struct
    {
        LinkConfiguration::LinkType type;
        const char *form;
        const char *card;
    } rows[] = {
        {LinkConfiguration::TypeUDP, "TransmitFormUDP.qml", "TransmitSimpleUdpVideoCard.qml"},
        {LinkConfiguration::TypeTCP, "TransmitFormTCP.qml", "TransmitSimpleTcpVideoCard.qml"},
        {LinkConfiguration::TypeTCPVideo, "TransmitFormVideoTCP.qml", "TransmitSimpleTcpVideoCard.qml"},
        {LinkConfiguration::TypeGB28181, "TransmitFormGB28181.qml", "TransmitSimpleGB28181VideoCard.qml"},
        {LinkConfiguration::TypeRTSP, "TransmitFormRTSP.qml", "TransmitSimpleRtspVideoCard.qml"},
        {LinkConfiguration::TypeRTMP, "TransmitFormRTMP.qml", "TransmitSimpleRTMPVideoCard.qml"},
    };
    const QString prefix = QStringLiteral("qrc:/qml/Kestrow/Transmit/");
    for (const auto &row : rows) {
        relay.setLinkType(row.type);
        EXPECT_EQ(relay.createSettingsURL(), prefix + QLatin1String(row.form)) << row.type;
        EXPECT_EQ(relay.editSettingsURL(), prefix + QLatin1String(row.form));
        EXPECT_EQ(relay.displaySettingsURL(), prefix + QLatin1String(row.card));
    }
    // Without a link type the URL is empty, not the bare prefix.
    relay.setLinkType(LinkConfiguration::TypeNone);
    EXPECT_EQ(relay.createSettingsURL(), QString());
    EXPECT_EQ(relay.displaySettingsURL(), QString());
}

} // namespace
