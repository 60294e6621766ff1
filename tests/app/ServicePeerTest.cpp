// The service channel and the camera controller against the cloud
// simulator, through the real library: the services made as the program
// makes them (startASServices) in the library's link threads, the sign-in
// gates opened by the library's own sign-ins, recording set on and off,
// every failure the cloud (or a scripted answer) gives, time-outs and a
// dropped link. The tests run in order: the first one finds nobody signed in.
#include "ASLinkServices.h"
#include "CameraController.h"
#include "ControllerTestSupport.h"
#include "ShellPeer.h"
#include "VELKLinkCamera.h"
#include "VELKLinkClientUdp.h"
#include "VELKLinkCommonInterface.h"
#include "VELKLinkDataMessages.h"
#include "VELKLinkDataTransmissionManager.h"
#include "VELKLinkTerminal.h"

#include "qt_wait.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <memory>

using namespace shellpeer;
using namespace controllertest;

namespace {

// Each of these ids is exactly 20 bytes long. The bodies below join them to other fields without a
// length or padding, so a shorter or longer id would shift all that follows it.
const QByteArray Camera("T-PILOT-CAMERA-00001");  // online, cameras on channels 0 and 1
const QByteArray Offline("T-PILOT-OFFLINE-0001"); // offline, camera 0
const QByteArray BobsCamera("T-BOB-CAMERA-0000001");
// Left out of the simulator's terminals on purpose, so a reply that names it has to be scripted.
const QByteArray Unknown("T-NOBODY-KNOWS-00001");

// A reply id is the request id with the top bit set, so 0x00C2 is answered by 0x80C2.
// OfflineNotice does not belong to one request; its body says which request it is about.
enum : quint16
{
    AutoRecording = 0x00C2,
    Recording = 0x00C7,
    AutoRecordingReply = 0x80C2,
    OfflineNotice = 0x8085,
};

// Every camera starts with the same format and quality, so tests that check for a change must ask
// for other values or set their own starting point first.
QJsonObject terminal(const QByteArray &cid, const QString &owner, bool online, QList<int> channels)
{
    QJsonArray cameras;
    for (int channel : channels) {
        cameras.append(QJsonObject{{QStringLiteral("channel"), channel},
                                   {QStringLiteral("recordingFormat"), 1},
                                   {QStringLiteral("recordingQuality"), 131}});
    }
    return {{QStringLiteral("cid"), QString::fromLatin1(cid)},
            {QStringLiteral("owner"), owner},
            {QStringLiteral("online"), online},
            {QStringLiteral("cameras"), cameras}};
}

CloudSimulator &sim()
{
    return simulator({{QStringLiteral("terminals"),
                       QJsonArray{terminal(Camera, Pilot, true, {0, 1}), terminal(Offline, Pilot, false, {0}),
                                  terminal(BobsCamera, Bob, true, {0})}}});
}

// The services as the program starts them, once the facade exists.
AS102Service *services()
{
    // The static makes the services once, whichever test asks first, so each test can call
    // services() and still run alone. The simulator is set up before them, as it is the cloud they
    // connect to.
    static AS102Service *udp = [] {
        sim();
        return startASServices();
    }();
    return udp;
}

VELKLinkUser *user()
{
    return VELKCloud::instance()->velkLinkUserInstance();
}

// A mark to take before an action: received() called with it then leaves out what earlier tests
// sent, as the simulator is shared by all of them.
int lastSeq()
{
    return sim().status().value(QStringLiteral("lastSeq")).toInt();
}

// The TCP frames with this id the simulator received after `since`.
QJsonArray received(int since, quint16 id)
{
    QJsonArray out;
    for (const QJsonValue &f : sim().receivedFrames(since)) {
        if (f.toObject().value(QStringLiteral("id")).toInt() == id) {
            out.append(f);
        }
    }
    return out;
}

bool signIn(const QString &account, const QString &password)
{
    // Logging in before the link can be used would fail for a reason that has nothing to do with
    // the account, so the link is waited for first.
    if (!kestrow_test::waitFor([] { return linkUsable(); }, WaitMs)) {
        return false;
    }
    // The spy is made before login() so that a quick result cannot slip by. If the wait runs out,
    // the && keeps at(0) from being read on an empty list; a refused sign-in also gives false.
    QSignalSpy login(users(), &VELKLinkUserManager::loginResultChanged);
    users()->login(account, password, 1, 0);
    return login.wait(WaitMs) && login.at(0).at(0).toBool();
}

::testing::AssertionResult waitAnswer(VELKResponser *r, int ms = WaitMs)
{
    // Looks at the state instead of waiting for a signal, so a responser that was answered before
    // this call passes as well. It accepts either outcome; the caller checks which one it was.
    if (!kestrow_test::waitFor([r] { return r->state() != VELKResponser::NotAnswered; }, ms)) {
        return ::testing::AssertionFailure() << "no answer within " << ms << " ms";
    }
    return ::testing::AssertionSuccess();
}

// Scripted answers to the next request with this id: {reply id, body,
// serial "request" or "other"}; none: the request is not answered.
void script(quint16 request, const QJsonArray &answers)
{
    // The script is tied to the Pilot's account, so it applies only to requests sent while that
    // account is signed in. A test must call this before making the request it is meant for.
    const QJsonObject result = sim().command(QStringLiteral("script"), {{QStringLiteral("request"), request},
                                                                        {QStringLiteral("answers"), answers},
                                                                        {QStringLiteral("account"), Pilot}});
    // A fatal check here leaves only this helper, not the test that called it: the test goes on,
    // and its request then meets the simulator's ordinary answer.
    ASSERT_TRUE(result.value(QStringLiteral("ok")).toBool())
        << result.value(QStringLiteral("error")).toString().toStdString();
}

// The body travels as hex because JSON cannot carry raw bytes. With the serial "other" the reply
// has the right id but does not belong to the waiting request.
QJsonObject answer(quint16 id, const QByteArray &body, const char *serial = "request")
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("body"), QString::fromLatin1(body.toHex())},
            {QStringLiteral("serial"), QString::fromLatin1(serial)}};
}

// The result is the last byte, after five fixed ones, so callers vary only the terminal and the
// outcome. The fixed bytes do not follow the request, so a test should not compare them with what
// it asked for.
QByteArray autoRecordingBody(const QByteArray &cid, quint8 result)
{
    return timestamp8() + cid + QByteArray::fromHex("0101018302") + char(result);
}

// The two bytes after the terminal name the request that could not be delivered. The failure cases
// below put the wrong id there to see that the controller compares it.
QByteArray offlineBody(const QByteArray &cid, quint16 requestId)
{
    QByteArray body = timestamp8() + cid;
    VELKLinkBytes::appendU16(body, requestId);
    return body;
}

// Null when the terminal is not in the user's model, which is the case until the list has arrived
// after the sign-in. Tests wait for a non-null result before they use the camera.
VELKLinkCamera *camera(const QByteArray &cid, uchar channel)
{
    VELKLinkTerminal *t = user()->getVelkLinkTerminalByCID(cid);
    return t ? t->cameraByChannel(channel) : nullptr;
}

// A request on the TCP service as the camera controller makes it.
ASMessageRequest autoRecordingRequest(int timeout)
{
    auto *message = new VELKLinkTcpMessage0x00C2();
    message->trmlCID = Camera;
    message->cameraChannel = 0;
    // Two ids can end this request: the normal reply, or the notice that the terminal is offline.
    // Without the second, an offline terminal would show up only as a time-out.
    ASMessageRequest request(makeASMessageRef(message), {AutoRecordingReply, OfflineNotice});
    request.timeout = timeout;
    return request;
}

// ---- before the sign-in ----------------------------------------------------------------------

TEST(ServicePeer, GateRefusesUntilTheLibrarySignsIn)
{
    // Needs a run in which nobody has signed in yet. It also signs in the Pilot for the tests
    // after it, which do not sign in themselves.
    AS102Service *udp = services();
    ASSERT_EVENTUALLY(linkUsable(), WaitMs);
    ASSERT_EVENTUALLY(AS101Service::instance()->connectivityState() == ASService::KeyExchangeComplete,
                      WaitMs);
    // The client objects are threads themselves, hence the cast. Each service must live in its
    // link's thread, so its signals reach this test through the event loop, and the waits here
    // have to run that loop.
    EXPECT_EQ(AS101Service::instance()->thread(),
              static_cast<QThread *>(VELKCloud::instance()->tcpClientInstance()));
    EXPECT_EQ(udp->thread(), static_cast<QThread *>(VELKCloud::instance()->udpClientInstance()));
    EXPECT_EQ(udp->connectivityState(), ASService::Idle);

    // Taken before the refused request, so that if it had been sent after all, the count at the
    // end would be 2 and not 1.
    const int since = lastSeq();
    CameraController controller;
    // The link is up and its keys are exchanged, so the closed gate is the one thing left to stop
    // this request. It is refused on this side, without a frame being sent.
    VELKResponser *refused = controller.setAutoRecordingParameter(Camera, 0, true, 1, 131, 2);
    ASSERT_TRUE(waitAnswer(refused));
    EXPECT_TRUE(answered(refused, Failure, QStringLiteral("message permission denied"), true));

    // The sign-in goes through the library and not through the services; the gate has to notice it
    // without being told by the test.
    ASSERT_TRUE(signIn(Pilot, PilotPassword));
    VELKResponser *sent = controller.setAutoRecordingParameter(Camera, 0, true, 1, 131, 2);
    ASSERT_TRUE(waitAnswer(sent));
    EXPECT_EQ(sent->state(), VELKResponser::AnsweredSuccess);
    EXPECT_EQ(received(since, AutoRecording).size(), 1) << "only the request after the sign-in left";
}

// ---- recording on and off -------------------------------------------------------------------

TEST(CameraPeer, RecordingOnAndOffReachTheCloudAndTheCamera)
{
    services();
    ASSERT_EVENTUALLY(camera(Camera, 1) != nullptr, WaitMs);
    CameraController controller;
    for (const char *locale : {"zh_CN", "en_US"}) {
        SCOPED_TRACE(locale);
        const Language language(QString::fromLatin1(locale));
        for (bool on : {true, false}) {
            const int since = lastSeq();
            // The quality changes together with the switch, 132 for on and 130 for off, so a value
            // left from the pass before cannot satisfy the checks.
            const quint8 quality = on ? 132 : 130;
            VELKResponser *automatic = controller.setAutoRecordingParameter(Camera, 1, on, 2, quality, 3);
            ASSERT_TRUE(waitAnswer(automatic));
            EXPECT_TRUE(answered(automatic, Success,
                                 VELKLinkCommonInterface::autoRecordingSetResultDescription(129),
                                 language.english));
            // Looked up once the answer is there: by then the model must already hold the new
            // values, as no further wait follows.
            VELKLinkCamera *c = camera(Camera, 1);
            ASSERT_NE(c, nullptr);
            EXPECT_EQ(c->autoRecordingEnabled(), on);
            EXPECT_EQ(c->autoRecordingQuality(), quality);
            EXPECT_EQ(c->autoRecordingFormat(), 2);
            EXPECT_EQ(c->autoRecordingCondition(), 3);
            const QJsonArray sent = received(since, AutoRecording);
            ASSERT_EQ(sent.size(), 1);
            // timestamp (8) | CID (20) | channel | record | format | quality | condition
            EXPECT_EQ(
                QByteArray::fromHex(sent.at(0).toObject().value(QStringLiteral("body")).toString().toLatin1())
                    .mid(8),
                Camera + char(1) + char(on) + char(2) + char(quality) + char(3));

            // Manual recording asks for format 1 where the automatic one had 2, so values written
            // to the wrong set of camera fields would show.
            VELKResponser *manual = controller.setRecordingParameter(Camera, 1, on, 1, quality);
            ASSERT_TRUE(waitAnswer(manual));
            EXPECT_TRUE(answered(manual, Success, VELKLinkCommonInterface::recordingSetResultDescrption(129),
                                 language.english));
            EXPECT_EQ(c->recordingEnabled(), on);
            EXPECT_EQ(c->recordingQuality(), quality);
            EXPECT_EQ(c->recordingFormat(), 1);
            EXPECT_EQ(received(since, Recording).size(), 1);
        }
    }
}

// ---- failures ---------------------------------------------------------------------------------

TEST(CameraPeer, RefusalsLeaveTheCameraAlone)
{
    services();
    ASSERT_EVENTUALLY(camera(Camera, 0) != nullptr, WaitMs);
    CameraController controller;
    VELKLinkCamera *c = camera(Camera, 0);
    // Sets a known starting point: both kinds off, quality 130. Every case below asks for on with
    // 132, so a refusal that still changed the camera would be seen.
    ASSERT_TRUE(waitAnswer(controller.setAutoRecordingParameter(Camera, 0, false, 1, 130, 1)));
    ASSERT_TRUE(waitAnswer(controller.setRecordingParameter(Camera, 0, false, 1, 130)));

    // An empty arrange means that the simulator's own rules produce the failure. Otherwise it
    // scripts the answer, and must run before ask, since the script is used by the next request.
    struct Case
    {
        const char *name;
        std::function<void()> arrange;
        std::function<VELKResponser *()> ask;
        QString text;
    };
    // The codes are not shared between the two kinds: a missing channel is 2 for automatic
    // recording but 3 for manual, where 3 for automatic means another account's terminal. Bit 7
    // does not mark success either: 129 (0x81) and 130 (0x82) both have it, and only 129 succeeds.
    // A notice counts only if it names the request that is waiting; any other gives the MatchError
    // text.
    const Case cases[] = {
        {"no such channel",
         {},
         [&] { return controller.setAutoRecordingParameter(Camera, 7, true, 2, 132, 3); },
         VELKLinkCommonInterface::autoRecordingSetResultDescription(2)},
        {"no such channel (manual)",
         {},
         [&] { return controller.setRecordingParameter(Camera, 7, true, 2, 132); },
         VELKLinkCommonInterface::recordingSetResultDescrption(3)},
        {"another account's terminal",
         {},
         [&] { return controller.setAutoRecordingParameter(BobsCamera, 0, true, 2, 132, 3); },
         VELKLinkCommonInterface::autoRecordingSetResultDescription(3)},
        {"offline terminal: 0x8085 naming 0x00C2",
         {},
         [&] { return controller.setAutoRecordingParameter(Offline, 0, true, 2, 132, 3); },
         VELKLinkCommonInterface::watchTrmlDataResultDescription(2)},
        {"offline terminal: 0x8085 naming 0x00C7",
         {},
         [&] { return controller.setRecordingParameter(Offline, 0, true, 2, 132); },
         VELKLinkCommonInterface::watchTrmlDataResultDescription(2)},
        {"result 130: bit 7 set, still refused",
         [] { script(AutoRecording, {answer(AutoRecordingReply, autoRecordingBody(Camera, 130))}); },
         [&] { return controller.setAutoRecordingParameter(Camera, 0, true, 2, 132, 3); },
         VELKLinkCommonInterface::autoRecordingSetResultDescription(130)},
        {"a notice naming another request",
         [] { script(AutoRecording, {answer(OfflineNotice, offlineBody(Camera, Recording))}); },
         [&] { return controller.setAutoRecordingParameter(Camera, 0, true, 2, 132, 3); },
         responserErrorText(MatchError)},
        {"the auto-recording notice does not fail a manual request",
         [] { script(Recording, {answer(OfflineNotice, offlineBody(Camera, AutoRecording))}); },
         [&] { return controller.setRecordingParameter(Camera, 0, true, 2, 132); },
         responserErrorText(MatchError)},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        if (k.arrange) {
            k.arrange();
        }
        VELKResponser *r = k.ask();
        ASSERT_TRUE(waitAnswer(r));
        EXPECT_TRUE(answered(r, Failure, k.text, false));
        // Checked after every case, for both kinds of recording, so a change is reported under the
        // case that made it.
        EXPECT_FALSE(c->autoRecordingEnabled());
        EXPECT_FALSE(c->recordingEnabled());
        EXPECT_EQ(c->autoRecordingQuality(), 130);
    }
}

TEST(CameraPeer, SuccessForATerminalTheModelDoesNotKnowTouchesNoCamera)
{
    services();
    CameraController controller;
    // The reply says success for a terminal that has no entry in the model. The controller must
    // pass the success on and do without the camera update, as the lookup gives null.
    script(AutoRecording, {answer(AutoRecordingReply, autoRecordingBody(Unknown, 129))});
    VELKResponser *r = controller.setAutoRecordingParameter(Unknown, 1, true, 1, 131, 2);
    ASSERT_TRUE(waitAnswer(r));
    EXPECT_TRUE(answered(r, Success, VELKLinkCommonInterface::autoRecordingSetResultDescription(129), false));
    // The success must not have added the terminal to the model either.
    EXPECT_EQ(user()->getVelkLinkTerminalByCID(Unknown), nullptr);
}

// ---- time-outs ---------------------------------------------------------------------------------

TEST(CameraPeer, UnansweredRequestsTimeOut)
{
    services();
    // Shortens the wait to 400 ms so that the two rounds take under a second. The default, which
    // the program would use, is checked on its own at the end.
    CameraController controller(nullptr, nullptr, CameraControllerTimings{400});
    // First no answer at all, then a well-formed success with another serial. The second must not
    // be taken for the reply, so both rounds end in the same time-out.
    for (const QJsonArray &answers :
         {QJsonArray{}, QJsonArray{answer(AutoRecordingReply, autoRecordingBody(Camera, 129), "other")}}) {
        script(AutoRecording, answers);
        VELKResponser *r = controller.setAutoRecordingParameter(Camera, 0, true, 1, 131, 2);
        ASSERT_TRUE(waitAnswer(r));
        EXPECT_TRUE(answered(r, Failure, QStringLiteral("timeout"), true));
    }
    EXPECT_EQ(CameraControllerTimings().requestTimeout, 15000);
}

// ---- the link drops --------------------------------------------------------------------------

TEST(ServicePeer, DroppedLinkFailsWaitingRequestsAndTheServiceFollowsTheReconnection)
{
    services();
    AS101Service *tcp = AS101Service::instance();
    ASSERT_EVENTUALLY(linkUsable(), WaitMs);
    // An empty list keeps the request unanswered, and its 60000 ms limit lies far beyond the test,
    // so the error that ends it can only come from the dropped link.
    script(AutoRecording, {});
    const std::unique_ptr<ASMessageReply> waiting(tcp->request(autoRecordingRequest(60000)));
    QSignalSpy errors(waiting.get(), &ASMessageReply::error);
    // The request is handed to the service's thread, so request() returning does not mean that it
    // is registered. Dropping the link before its timer runs would test another case. The count of
    // exactly 1 also needs earlier requests to have cleared theirs.
    ASSERT_EVENTUALLY(tcp->router()->timerCount() == 1, WaitMs);
    // Made before the drop, so that the first change away from the connected state is recorded
    // too.
    QSignalSpy states(tcp, &ASService::connectivityStateChanged);
    ASSERT_TRUE(sim().dropConnections());
    ASSERT_TRUE(errors.wait(WaitMs));
    EXPECT_EQ(errors.first().first().value<ASErrorCode::ECode>(), ASErrorCode::NetworkError);

    // Back: Connecting, Connected, KeyExchangeComplete; the library signs in
    // again with its token, and the gate (open all along) lets requests pass.
    ASSERT_EVENTUALLY(linkUsable() && tcp->connectivityState() == ASService::KeyExchangeComplete, WaitMs);
    // Reconnecting may take more than one attempt, so the list is not compared as a whole: the
    // failure and the connection must both appear, and the completed key exchange must come last.
    QList<int> seen;
    for (const QList<QVariant> &s : states) {
        seen.append(s.first().toInt());
    }
    EXPECT_TRUE(seen.contains(ASService::TransientFailure));
    EXPECT_TRUE(seen.contains(ASService::Connected));
    EXPECT_EQ(seen.last(), ASService::KeyExchangeComplete);
    // The test does not sign in again. That this request succeeds shows that the service came back
    // together with the link.
    CameraController controller;
    VELKResponser *r = controller.setAutoRecordingParameter(Camera, 0, true, 1, 131, 2);
    ASSERT_TRUE(waitAnswer(r));
    EXPECT_EQ(r->state(), VELKResponser::AnsweredSuccess);
}

// ---- the UDP service -------------------------------------------------------------------------

TEST(ServicePeer, UdpServiceRefusesRequestsAndRoutesWhatItsGateLetsIn)
{
    AS102Service *udp = services();
    // Waits until the simulator has seen a UDP peer, so the refusal below is not simply the effect
    // of a link that is still missing.
    ASSERT_EVENTUALLY(sim().status().value(QStringLiteral("udpPeers")).toInt() > 0, WaitMs);

    ASMessageRequest heartbeat(makeASMessageRef(new VELKLinkMessageBase(0x0082, false)), {0x8082});
    const std::unique_ptr<ASMessageReply> refused(udp->request(heartbeat));
    // The spy is attached after request() has returned, so the refusal must arrive through the
    // event loop. An error emitted inside request() would be missed and the wait would run out.
    QSignalSpy errors(refused.get(), &ASMessageReply::error);
    ASSERT_TRUE(errors.wait(WaitMs));
    EXPECT_EQ(errors.first().first().value<ASErrorCode::ECode>(), ASErrorCode::NetworkError);

    // Every MAVLink datagram of a watched terminal (after the UDP sign-in
    // opened the gate) reaches a listening route of its id.
    const std::unique_ptr<ASMessageRoute> mavlink(
        udp->createRoute({makeRouteKey(0x80C0, 0), ASServiceRouter::PersistenceRoute, 0}));
    // The spy exists before the watch is asked for, so the first datagram is caught. The route
    // takes every message of its id, and is not used up by one as a request would be.
    QSignalSpy heard(mavlink.get(), &ASMessageRoute::typedMessage);
    VELKLinkDataTransmissionManager *data = user()->velkLinkDataTransmissionManagerInstance();
    data->watchTrmlDataRequest(Camera, true);
    // More than one message is needed to show that the route stays open after the first. The watch
    // is then switched off so that the simulator stops sending.
    ASSERT_EVENTUALLY(heard.size() >= 3, WaitMs);
    data->watchTrmlDataRequest(Camera, false);
    // Kept in a variable because frame points to the message it holds; first has to stay in scope
    // for as long as frame is used.
    const ASMessageRef first = heard.first().first().value<ASMessageRef>();
    const auto *frame = qobject_cast<VELKLinkUdpMessage0x80C0 *>(first->message());
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->outputParameters().trmlCID, Camera);
    EXPECT_GT(frame->outputParameters().mavlinkData.size(), 0);
    // Removing the route does not delete it: the unique_ptr still owns the object, which has to
    // live on to report its closing. That report comes later through the event loop, so a spy made
    // after the call still catches it.
    udp->removeRoute(mavlink.get(), ASServiceRouter::PersistenceRoute);
    QSignalSpy closed(mavlink.get(), &ASMessageRoute::error);
    ASSERT_TRUE(closed.wait(WaitMs));
    EXPECT_EQ(closed.first().first().value<ASErrorCode::ECode>(), ASErrorCode::ServiceAlreadyClosed);
}

} // namespace
