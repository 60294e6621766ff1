// The relay manager: making, editing and removing relays with the
// duplicate rule, hosts that are no address, relays' errors shown and
// logged, the online-first lists and models, each user's own relays, a
// running relay closed before it goes, the kinds and link types offered
// to the editor, and the running relays a quality chosen on another relay
// of their device changes.
#include "MavlinkRemoverConfiguration.h"
#include "RelayManagerFixture.h"
#include "RemoverConfigurationListModel.h"
#include "VideoRemoverConfiguration.h"
#include "qt_log_capture.h"
#include "qt_wait.h"

#include <QPointer>
#include <QSignalSpy>

namespace {

using namespace relaytest;
using RelayStore = RelayManagerFixture;

// A duplicate needs all three to match: kind, device and endpoint. Each accepted relay below
// differs from the earlier ones in exactly one of them. The fixture's create() cancels a refused
// relay, so none is left over to affect the next line.
TEST_F(RelayStore, DuplicatesAreRefusedByKindDeviceAndEndpoint)
{
    const int mav = R::TypeMavlink;
    const int vid = R::TypeVideo;
    EXPECT_EQ(create(udp(mav, D1, "127.0.0.1", 14550)), M::ConfigStatusOK);
    EXPECT_EQ(create(udp(mav, D1, "127.0.0.1", 14550)), M::ConfigStatusAlreadyExists);
    // The IPv4-mapped IPv6 form names the same host, so endpoints are compared as addresses and
    // not as text.
    EXPECT_EQ(create(udp(mav, D1, "::ffff:127.0.0.1", 14550)), M::ConfigStatusAlreadyExists);
    EXPECT_EQ(create(udp(mav, D1, "127.0.0.1", 14551)), M::ConfigStatusOK);
    EXPECT_EQ(create(udp(mav, D2, "127.0.0.1", 14550)), M::ConfigStatusOK);
    // A video relay to the same place is another kind.
    EXPECT_EQ(create(udp(vid, D1, "127.0.0.1", 14550)), M::ConfigStatusOK);
    // The three are D1 at 14550, D1 at 14551 and D2 at 14550. The two refused ones were never
    // added.
    EXPECT_EQ(manager->mavlinkRemovers().size(), 3);
    EXPECT_EQ(manager->videoRemovers().size(), 1);
    EXPECT_EQ(manager->endCreateConfiguration(nullptr), M::ConfigStatusInvalidArguments);
    EXPECT_EQ(manager->configurationOperationStatusToString(M::ConfigStatusAlreadyExists),
              QStringLiteral("Remover configuration already exists"));
    EXPECT_EQ(manager->configurationOperationStatusToString(M::ConfigStatusOK), QStringLiteral("ok"));
    // A status outside the enumeration gives an empty string, not the text of some other status.
    EXPECT_EQ(manager->configurationOperationStatusToString(M::ConfigurationOperationStatus(9)), QString());
}

TEST_F(RelayStore, AUdpHostThatIsNoAddressIsRefusedWhenSaved)
{
    QSignalSpy errors(manager.get(), &M::errorOccurred);
    for (const char *bad : {"localhost", "", "192.168.1.300", "ground-station.lan"}) {
        EXPECT_EQ(create(udp(R::TypeMavlink, D1, bad, 14550)), M::ConfigStatusInvalidArguments) << bad;
    }
    EXPECT_EQ(errors.count(), 4);
    EXPECT_TRUE(manager->mavlinkRemovers().isEmpty());
    // Each test has a data folder of its own, so the file can only exist if a refused relay was
    // saved.
    EXPECT_FALSE(QFile::exists(storePath()));

    R *relay = udp(R::TypeMavlink, D1, "127.0.0.1", 14550);
    ASSERT_EQ(create(relay), M::ConfigStatusOK);
    R *editing = manager->startConfigurationEditing(relay);
    static_cast<UdpLinkConfiguration *>(editing->linkConfiguration())
        ->setRemoteHost(QStringLiteral("gcs.local"));
    EXPECT_EQ(manager->endConfigurationEditing(relay, editing), M::ConfigStatusInvalidArguments);
    EXPECT_EQ(static_cast<UdpLinkConfiguration *>(relay->linkConfiguration())->remoteHost(),
              QStringLiteral("127.0.0.1"));
    // A refused clone is still the caller's to correct or give up; here it is given up.
    manager->cancelConfigurationEditing(editing);
}

// What a relay says goes to the window and to the log, naming the relay.
TEST_F(RelayStore, ARelaysErrorIsShownAndLogged)
{
    // D2 is the fixture's offline device, and that is what makes the quality request below fail.
    R *relay = udp(R::TypeVideo, D2, "127.0.0.1", 5600);
    relay->setDescription(QStringLiteral("pier video"));
    ASSERT_EQ(create(relay), M::ConfigStatusOK);
    ASSERT_FALSE(relay->online());
    QSignalSpy errors(manager.get(), &M::errorOccurred);
    // The capture starts after the relay is made and saved, so the exact comparison of the log
    // sees only what the quality request causes.
    QtLogCapture warnings(QtWarningMsg);
    static_cast<VideoRemoverConfiguration *>(relay)->setVideoQuality(131);
    ASSERT_EQ(errors.count(), 1);
    // The signal carries the bare text; only the log line puts the relay's description in front of
    // it.
    EXPECT_EQ(errors.at(0).at(0).toString(), QStringLiteral("设备不在线，请检查设备再试!"));
    EXPECT_EQ(warnings.messages(),
              QStringList({QStringLiteral("Relay \"pier video\": 设备不在线，请检查设备再试!")}));
}

TEST_F(RelayStore, EditingWorksOnACloneAndKeepsTheRuleOfDuplicates)
{
    R *a = udp(R::TypeMavlink, D1, "127.0.0.1", 14550);
    R *b = udp(R::TypeMavlink, D1, "127.0.0.1", 14551);
    ASSERT_EQ(create(a), M::ConfigStatusOK);
    ASSERT_EQ(create(b), M::ConfigStatusOK);

    R *editing = manager->startConfigurationEditing(b);
    ASSERT_TRUE(qobject_cast<CloudDeviceMavlinkRemoverConfiguration *>(editing));
    // The clone has a link configuration of its own. If it shared b's, typing a new port in the
    // editor would change the saved relay at once, even when the edit is later cancelled.
    EXPECT_NE(editing->linkConfiguration(), b->linkConfiguration());
    EXPECT_TRUE(editing->equal(b));
    // Unchanged: accepted (the relay itself does not count as a duplicate).
    EXPECT_EQ(manager->endConfigurationEditing(b, editing), M::ConfigStatusOK);

    editing = manager->startConfigurationEditing(b);
    // 14550 is the port of a on the same device, so this edit would turn b into a second a.
    static_cast<UdpLinkConfiguration *>(editing->linkConfiguration())->setRemotePort(14550);
    EXPECT_EQ(manager->endConfigurationEditing(b, editing), M::ConfigStatusAlreadyExists);
    EXPECT_EQ(static_cast<UdpLinkConfiguration *>(b->linkConfiguration())->remotePort(), 14551);
    // The refused clone is used again: with the free port 14552 the same object is accepted, so an
    // editor can stay open after an error.
    static_cast<UdpLinkConfiguration *>(editing->linkConfiguration())->setRemotePort(14552);
    editing->setDescription(QStringLiteral("edited"));
    EXPECT_EQ(manager->endConfigurationEditing(b, editing), M::ConfigStatusOK);
    EXPECT_EQ(static_cast<UdpLinkConfiguration *>(b->linkConfiguration())->remotePort(), 14552);
    // Accepting copies the relay's own fields as well as those of its link.
    EXPECT_EQ(b->description(), QStringLiteral("edited"));
    // Both devices online: the newer relay came first, and is entry 0.
    EXPECT_EQ(stored("U-ALICE/RemoverConfiguration/Remover0/Link/port").toInt(), 14552);

    EXPECT_EQ(manager->startConfigurationEditing(nullptr), nullptr);
    // The relay to change is checked too: a null one is refused even with a valid second argument.
    EXPECT_EQ(manager->endConfigurationEditing(nullptr, b), M::ConfigStatusInvalidArguments);
}

TEST_F(RelayStore, EachUserSeesTheirOwnRelays)
{
    ASSERT_EQ(create(udp(R::TypeMavlink, D1, "127.0.0.1", 14550)), M::ConfigStatusOK);
    // The application's reaction to a new signed-in user.
    const auto switchTo = [&](const char *cid) {
        // The order matters. The scope names the group in the store that load() reads, so it is
        // set first; clear() then drops the relays of the previous user from memory before the new
        // ones come in.
        manager->setSettingsScopeID(QString::fromLatin1(cid));
        manager->clear();
        manager->load();
    };
    switchTo("U-BOB");
    EXPECT_TRUE(manager->mavlinkRemovers().isEmpty());
    EXPECT_EQ(manager->removerMavlinkConfigurations()->rowCount(), 0);
    // Bob's relays differ from Alice's in kind and number (two video against one MAVLink), so a
    // mix-up of the two would show in the lists below.
    ASSERT_EQ(create(udp(R::TypeVideo, D2, "127.0.0.1", 5600)), M::ConfigStatusOK);
    ASSERT_EQ(create(udp(R::TypeVideo, D2, "127.0.0.1", 5601)), M::ConfigStatusOK);

    switchTo("U-ALICE");
    // Alice's relay comes back from the file, so clear() empties only what is in memory and leaves
    // the store alone.
    ASSERT_EQ(manager->mavlinkRemovers().size(), 1);
    EXPECT_TRUE(manager->videoRemovers().isEmpty());
    switchTo("U-BOB");
    EXPECT_EQ(manager->videoRemovers().size(), 2);
    EXPECT_TRUE(manager->mavlinkRemovers().isEmpty());
    // Read straight from the file: neither Bob's saves nor the switches touched Alice's count.
    EXPECT_EQ(stored("U-ALICE/RemoverConfiguration/count").toInt(), 1);
}

TEST_F(RelayStore, OnlineRelaysComeFirstInListsAndModels)
{
    R *offline = udp(R::TypeMavlink, D2, "127.0.0.1", 14550);
    R *online = udp(R::TypeMavlink, D1, "127.0.0.1", 14551);
    ASSERT_EQ(create(offline), M::ConfigStatusOK);
    ASSERT_EQ(create(online), M::ConfigStatusOK);
    RemoverConfigurationListModel *model = manager->removerMavlinkConfigurations();
    // Reads the model row by row through its role, as a view would, so the model's order is
    // checked apart from the manager's own list.
    const auto rows = [model] {
        QList<R *> out;
        for (int i = 0; i < model->rowCount(); ++i) {
            out.append(
                model->data(model->index(i), RemoverConfigurationListModel::ConfigurationRole).value<R *>());
        }
        return out;
    };
    EXPECT_EQ(manager->mavlinkRemovers(), (QList<R *>{online, offline}));
    EXPECT_EQ(rows(), (QList<R *>{online, offline}));
    // Views written in QML find the relay by this role name, so renaming it breaks them without a
    // compile error.
    EXPECT_EQ(model->roleNames().value(Qt::UserRole + 1), QByteArray("configuration"));
    EXPECT_EQ(model->data(model->index(0), Qt::DisplayRole).value<R *>(), online);
    // A role the model does not know gives an invalid QVariant, not the relay.
    EXPECT_FALSE(model->data(model->index(0), Qt::UserRole + 2).isValid());

    VELKLinkTerminal *two = relaytest::closedCloudUser()->getVelkLinkTerminalByCID(D2);
    VELKLinkTerminal *one = relaytest::closedCloudUser()->getVelkLinkTerminalByCID(D1);
    // The online relay is also the newer one, so the first order could come from age alone.
    // Swapping the states settles it: the older relay must now lead. List and model are read right
    // after, without waiting, so both have to follow at once.
    two->setOnlineStatus(true);
    one->setOnlineStatus(false);
    EXPECT_EQ(manager->mavlinkRemovers(), (QList<R *>{offline, online}));
    EXPECT_EQ(rows(), (QList<R *>{offline, online}));
    // The devices are added once for the whole suite, so their states are put back for the tests
    // that follow. The checks above are EXPECTs, so this is reached even when one of them fails.
    two->setOnlineStatus(false);
    one->setOnlineStatus(true);
}

// A relay released while its link is still coming up reaches Closed
// without resourceCloseSuccess: it is deleted all the same.
TEST_F(RelayStore, RemovingARunningRelayClosesItThenDeletesIt)
{
    // With 0 the relay is open before it is removed; with 200 it is removed while its link is
    // still connecting.
    for (int delay : {0, 200}) {
        R *relay = manager->createConfiguration(R::TypeMavlink, LinkConfiguration::TypeRTMP);
        relay->setDeviceID(D1);
        auto *fake = static_cast<FakeLinkConfiguration *>(relay->linkConfiguration());
        // The endpoints become e0 and e200, so the second relay can never count as a duplicate of
        // the first.
        fake->endpoint = QStringLiteral("e%1").arg(delay);
        fake->connectDelayMs = delay;
        ASSERT_EQ(create(relay), M::ConfigStatusOK);
        relay->setStatus(R::OpeningStatus);
        if (delay == 0) {
            ASSERT_EVENTUALLY(relay->status() == R::OpenedStatus, WaitMs);
        }
        // The manager deletes the relay, so a plain pointer would dangle. The QPointer turns null
        // at that moment and is what the wait below looks at.
        QPointer<R> watch = relay;
        manager->removeConfiguration(relay);
        ASSERT_EVENTUALLY(watch.isNull(), WaitMs) << "delay " << delay;
    }
    // The links are counted separately, since a relay that is gone does not prove that its link is
    // gone too.
    ASSERT_EVENTUALLY(FakeLink::s_alive.load() == 0, WaitMs);
}

// One device's video is one stream at one quality, the last one asked
// for: a quality chosen on one relay changes the device's other running
// relays (opening or open) that run at another quality, by what the camera
// said it sends or, before it said so, by what the relay asked for. "No
// quality" only lets a relay go and changes none.
TEST_F(RelayStore, AQualityChangesTheDevicesOtherRunningRelaysAtAnotherQuality)
{
    const auto video = [&](const QByteArray &device, const QString &name) {
        R *relay = manager->createConfiguration(R::TypeVideo, LinkConfiguration::TypeRTMP);
        relay->setDeviceID(device);
        relay->setDescription(name);
        auto *fake = static_cast<FakeLinkConfiguration *>(relay->linkConfiguration());
        // The name doubles as the endpoint. Three of the relays are video relays of D1, and with
        // equal endpoints the rule of duplicates would refuse the second and third.
        fake->endpoint = name;
        fake->connectDelayMs = 600000; // an opening relay stays opening
        // EXPECT, because ASSERT returns without a value and cannot be used in a lambda that
        // returns a relay. The HasFailure check after the four calls stops the test instead.
        EXPECT_EQ(create(relay), M::ConfigStatusOK);
        return static_cast<VideoRemoverConfiguration *>(relay);
    };
    VideoRemoverConfiguration *open = video(D1, QStringLiteral("open"));
    VideoRemoverConfiguration *opening = video(D1, QStringLiteral("opening"));
    VideoRemoverConfiguration *chosen = video(D1, QStringLiteral("chosen"));
    VideoRemoverConfiguration *other = video(D2, QStringLiteral("other"));
    ASSERT_FALSE(HasFailure());
    open->setStatusRaw(R::OpenedStatus);
    // The starting point for the table: open sends 131 by the camera's word, opening has only
    // asked for 132, other sends 129 on D2, and chosen is not running.
    open->setVideoQualityOnly(131);
    opening->setPreparedVideoQuality(132);
    opening->setStatusRaw(R::OpeningStatus);
    ASSERT_EQ(opening->status(), R::OpeningStatus);
    other->setStatusRaw(R::OpenedStatus);
    other->setVideoQualityOnly(129);

    const auto changed = [&](const QByteArray &device, int quality, R *except) {
        QStringList names;
        for (const QVariant &v : manager->relaysChangedByQuality(device, quality, except)) {
            names << qobject_cast<R *>(v.value<QObject *>())->description();
        }
        // Sorted, so that the table does not depend on the order in which the manager lists the
        // relays.
        names.sort();
        return names.join(QLatin1Char(','));
    };
    struct Row
    {
        QByteArray device;
        int quality;
        // The relay on which the quality was chosen, which must not be listed as changed by
        // itself; null when there is none.
        R *except;
        const char *changed;
    };
    // For D1, 131 spares open, which is already there, and changes opening from 132; 132 does the
    // reverse; 129 changes both. With no exception given, chosen is still missing, as it is not
    // running. 1, 0 and 200 change nothing, although both relays run at something else. For D2,
    // 131 changes other and its own 129 does not. An empty device matches no relay.
    const Row rows[] = {
        {D1, 131, chosen, "opening"},
        {D1, 132, chosen, "open"},
        {D1, 129, chosen, "open,opening"},
        {D1, 129, open, "opening"},
        {D1, 129, nullptr, "open,opening"},
        {D1, 1, chosen, ""},
        {D1, 0, chosen, ""},
        {D1, 200, chosen, ""},
        {D2, 131, nullptr, "other"},
        {D2, 129, nullptr, ""},
        {QByteArray(), 131, nullptr, ""},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(changed(row.device, row.quality, row.except), QLatin1String(row.changed))
            << row.device.constData() << " " << row.quality;
    }

    // Open before the camera said what it sends: what it asked for counts.
    open->setVideoQualityOnly(1);
    open->setPreparedVideoQuality(133);
    // open has asked for 133, so that choice leaves it alone and only opening, at 132, would
    // change.
    EXPECT_EQ(changed(D1, 133, chosen), QStringLiteral("opening"));
    // 131 was what open sent before. It is listed now, so the earlier quality no longer counts.
    EXPECT_EQ(changed(D1, 131, chosen), QStringLiteral("open,opening"));
    // A closed relay changes with nobody's choice.
    open->setStatusRaw(R::ClosedStatus);
    other->setStatusRaw(R::ClosedStatus);
    // The same question listed open just before; only its status has changed since.
    EXPECT_EQ(changed(D1, 131, chosen), QStringLiteral("opening"));
    EXPECT_EQ(changed(D2, 131, nullptr), QString());
    // This relay's link would take ten minutes to connect, while the wait below allows five
    // seconds, so removal has to end a link that is still connecting.
    manager->removeConfiguration(opening);
    ASSERT_EVENTUALLY(FakeLink::s_alive.load() == 0, WaitMs);
}

TEST_F(RelayStore, NoLinkTwoForVideoAndNoUnknownKinds)
{
    // The fixture does register a factory for type 2, so this refusal comes from the rule for
    // video relays and not from a missing type.
    EXPECT_EQ(manager->createConfiguration(R::TypeVideo, LinkConfiguration::TypeTCP), nullptr);
    EXPECT_EQ(manager->createConfiguration(R::TypeNone, LinkConfiguration::TypeUDP), nullptr);
    // Here the link type is valid and the kind is not; in the next two lines it is the other way
    // round.
    EXPECT_EQ(manager->createConfiguration(3, LinkConfiguration::TypeUDP), nullptr);
    EXPECT_EQ(manager->createConfiguration(R::TypeMavlink, 0), nullptr);
    EXPECT_EQ(manager->createConfiguration(R::TypeMavlink, 7), nullptr);
    R *video = manager->createConfiguration(R::TypeVideo, LinkConfiguration::TypeUDP);
    EXPECT_TRUE(qobject_cast<CloudDeviceVideoRemoverConfiguration *>(video));
    // A relay still being edited already belongs to the manager, though it is in neither list
    // until it is saved.
    EXPECT_EQ(video->parent(), manager.get());
    EXPECT_EQ(video->linkType(), LinkConfiguration::TypeUDP);
    manager->cancelConfigurationEditing(video);
}

TEST_F(RelayStore, ProtocolsOfferedToTheEditor)
{
    // Turns each entry into text=value, so one comparison covers the labels, the link types and
    // their order in the editor.
    const auto pairs = [](const QVariantList &list) {
        QStringList out;
        for (const QVariant &v : list) {
            QObject *p = v.value<QObject *>();
            out.append(p->property("text").toString() + QLatin1Char('=') + p->property("value").toString());
        }
        return out;
    };
    EXPECT_EQ(pairs(manager->videoSupportedTransmissionProtocol()),
              (QStringList{"UDP=1", "TCP=3", "RTSP=5", "RTMP=6"}));
    // The label TCP stands for link type 2 here but for 3 in the video list, so the editor must
    // pass on the value and never work it out from the label.
    EXPECT_EQ(pairs(manager->mavlinkSupportedTransmissionProtocol()), (QStringList{"UDP=1", "TCP=2"}));
}

} // namespace
