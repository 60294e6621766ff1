// The service channel's parts on their own: route keys, routers, the service
// router's timers and notices, error texts, reply parsers and sign-in gates.
#include "ASMessageParser.h"
#include "ASService.h"
#include "ASServiceInterceptor.h"
#include "ASServiceRouter.h"
#include "ServiceTestSupport.h"
#include "VELKLinkDataMessages.h"
#include "VELKLinkSessionMessages.h"

#include "qt_wait.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <memory>

using namespace servicetest;

namespace {

// A route that records what reaches it.
class Recorder : public BaseRoute
{
public:
    // Without arguments the route has value 0 and all mask bits set, which is enough for tests
    // that hand messages to it directly and do no key matching.
    explicit Recorder(const RouteKey &key = RouteKey(), int mode = MatchByOwnMasks)
    {
        setRouteKey(key);
        setMatchMode(mode);
    }
    // Runs before `got` and the deliver() override are gone, so a handle that still points here is
    // cut off while the object is whole. RouteDeletedWhileHeldIsSkipped relies on this.
    ~Recorder() override { retire(); }

    void deliver(const RouteMessage &message) override
    {
        // Stored before the base class sees the message, so the record doesn't depend on what the
        // base does with it.
        got.append(message);
        BaseRoute::deliver(message);
    }

    // One entry per message in order of arrival, answers included, so comparing the whole list
    // also checks the number of messages and their order.
    QList<int> codes() const
    {
        QList<int> out;
        for (const RouteMessage &m : got) {
            out.append(m.errorCode);
        }
        return out;
    }

    QList<RouteMessage> got;
};

RouteMessage routed(quint16 id, quint16 serial)
{
    // The payload is a null message reference: the router tests look at keys and error codes, not
    // at content. A serial of 0 yields an id-only mask here as well.
    return RouteMessage(makeRouteKey(id, serial), QVariant::fromValue(ASMessageRef()));
}

TEST(RouteKeys, MadeFromIdAndSerial)
{
    // The id fills the upper 16 bits and the serial the lower 16: 0x80C2 and 0x0102 give
    // 0x80C20102, and all 32 bits count in a comparison.
    const RouteKey withSerial = makeRouteKey(0x80C2, 0x0102);
    EXPECT_EQ(withSerial.value, 0x80C20102u);
    EXPECT_EQ(withSerial.mask, 0xFFFFFFFFu);
    // A serial of 0 means none was given: the lower half is left out of the mask, which becomes
    // 0xFFFF0000.
    const RouteKey idOnly = makeRouteKey(0x80C2, 0);
    EXPECT_EQ(idOnly.value, 0x80C20000u);
    EXPECT_EQ(idOnly.mask, 0xFFFF0000u);
    // The default mask covers all 64 bits, unlike the 32 bits of a made key.
    const RouteKey byDefault;
    EXPECT_EQ(byDefault.value, 0u);
    EXPECT_EQ(byDefault.mask, ~quint64(0));
}

TEST(RouteKeys, MatchModes)
{
    struct Case
    {
        RouteKey route;
        RouteKey message;
        int mode;
        bool matches;
    };
    // Value 0x80C20000, mask 0xFFFF0000. Under the route's mask, a message 0x80C20009 is cut to
    // 0x80C20000 and matches. Under the own masks the message keeps its 9, because its own mask is
    // full, and the two differ.
    const RouteKey idOnly = makeRouteKey(0x80C2, 0);
    const Case cases[] = {
        {makeRouteKey(0x80C2, 5), makeRouteKey(0x80C2, 5), MatchByOwnMasks, true},
        {makeRouteKey(0x80C2, 5), makeRouteKey(0x80C2, 6), MatchByOwnMasks, false},
        {makeRouteKey(0x80C2, 5), makeRouteKey(0x80C7, 5), MatchByOwnMasks, false},
        // a zero serial matches only a zero answered serial under the own masks
        {idOnly, makeRouteKey(0x80C2, 0), MatchByOwnMasks, true},
        {idOnly, makeRouteKey(0x80C2, 9), MatchByOwnMasks, false},
        {makeRouteKey(0x80C2, 9), makeRouteKey(0x80C2, 0), MatchByOwnMasks, false},
        // the route's id-only mask takes every serial of its id
        {idOnly, makeRouteKey(0x80C2, 9), MatchByRouteMask, true},
        {idOnly, makeRouteKey(0x80C7, 9), MatchByRouteMask, false},
        // the message's mask decides in mode 1
        {makeRouteKey(0x80C2, 9), makeRouteKey(0x80C2, 0), MatchByMessageMask, true},
        {makeRouteKey(0x80C2, 9), makeRouteKey(0x80C2, 8), MatchByMessageMask, false},
        // the default key (all mask bits) only matches value 0
        {RouteKey(), makeRouteKey(0x80C2, 9), MatchByRouteMask, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(routeKeysMatch(c.route, c.message, c.mode), c.matches)
            << std::hex << c.route.value << " vs " << c.message.value << " mode " << c.mode;
    }
}

TEST(ServiceValues, ErrorTexts)
{
    EXPECT_EQ(ASErrorCode::toString(0), "ok");
    EXPECT_EQ(ASErrorCode::toString(1001001), "timeout");
    EXPECT_EQ(ASErrorCode::toString(1001002), "network error");
    EXPECT_EQ(ASErrorCode::toString(1001003), "service already closed");
    EXPECT_EQ(ASErrorCode::toString(1002001), "type cast error");
    EXPECT_EQ(ASErrorCode::toString(1003001), "message permission denied");
    // Codes with no text give an empty string and not a fallback text. The samples lie beyond the
    // last known group, just below the first timeout code, and under zero.
    EXPECT_EQ(ASErrorCode::toString(1004001), "");
    EXPECT_EQ(ASErrorCode::toString(1001000), "");
    EXPECT_EQ(ASErrorCode::toString(-1), "");
}

TEST(ServiceValues, RequestDefaultsAndSharedCopies)
{
    // A default request has no reply ids, message, reply route or data, but it already carries the
    // time-out of 30000. A request made from a message and ids keeps that value too.
    const ASMessageRequest none;
    EXPECT_EQ(none.timeout, 30000);
    EXPECT_TRUE(none.replyIds.isEmpty());
    EXPECT_TRUE(none.message.isNull());
    EXPECT_TRUE(none.reply.isNull());
    EXPECT_TRUE(none.data.isEmpty());

    // The raw pointer is kept for the identity check at the end. The reference made from it takes
    // charge of the object, so it isn't deleted here.
    auto *c2 = new VELKLinkTcpMessage0x00C2();
    const ASMessageRequest made(makeASMessageRef(c2), {0x80C2, 0x8085});
    EXPECT_EQ(made.timeout, 30000);
    EXPECT_EQ(made.replyIds, (QList<quint16>{0x80C2, 0x8085}));
    const ASMessageRequest copy = made;
    // Copying a request copies the reference and not the message: both lead to the same ASMessage
    // and the same wrapped object, so a change through one copy shows in the other.
    EXPECT_EQ(copy.message.data(), made.message.data());
    EXPECT_EQ(copy.message->message(), c2);
}

TEST(ServiceValues, MessageHeaderAccessors)
{
    // With no message inside, the accessors must answer 0 and empty bytes instead of reaching
    // through a null pointer.
    ASMessage empty;
    EXPECT_EQ(empty.messageId(), 0);
    EXPECT_EQ(empty.serial(), 0);
    EXPECT_EQ(empty.answeredSerial(), 0);
    EXPECT_TRUE(empty.toBytes().isEmpty());

    // parse() returns a unique_ptr, and release() passes its object on to the shared reference.
    // The serial 0x1234 expected below is the default argument of frame(), while 0x0BCD is the
    // serial being answered.
    const ASMessageRef parsed = ASMessageRef(
        AS101MessageParser::instance()->parse(frame(0x80C2, 0x0BCD, autoRecordingBody(129))).release());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->messageId(), 0x80C2);
    EXPECT_EQ(parsed->serial(), 0x1234);
    EXPECT_EQ(parsed->answeredSerial(), 0x0BCD);

    const ASMessageRef request = makeASMessageRef(new VELKLinkTcpMessage0x00C2());
    // Encoding must yield a non-zero serial, since 0 stands for "no serial" in a route key.
    // serial() must also agree with bytes 6 and 7 of the frame, the number an answer refers back
    // to.
    const QByteArray bytes = request->toBytes();
    EXPECT_EQ(idOf(bytes), 0x00C2);
    EXPECT_NE(request->serial(), 0);
    EXPECT_EQ(request->serial(), serialOf(bytes));
}

// ---- routers ---------------------------------------------------------------------------------

TEST(Routers, TemporaryServesEveryMatchOnceAndRemovesIt)
{
    TemporaryRouter router;
    Recorder a(makeRouteKey(0x80C2, 7));
    Recorder b(makeRouteKey(0x80C2, 7));
    Recorder other(makeRouteKey(0x80C2, 8));
    QSignalSpy removed(&router, &Router::routeRemoved);
    ASSERT_TRUE(router.addRoute(&a));
    ASSERT_TRUE(router.addRoute(&b));
    ASSERT_TRUE(router.addRoute(&other));
    // The pointer turns into a new RouteHandle on each call, so the duplicate has to be recognised
    // by the route behind the handle.
    EXPECT_FALSE(router.addRoute(&a)) << "a route is held once";
    EXPECT_FALSE(router.addRoute(RouteHandle()));

    // One message serves both routes with serial 7 and removes them, giving two routeRemoved
    // signals. The route with serial 8 stays and makes the count 1.
    router.deliver(routed(0x80C2, 7));
    EXPECT_EQ(a.got.size(), 1);
    EXPECT_EQ(b.got.size(), 1);
    EXPECT_TRUE(other.got.isEmpty());
    EXPECT_EQ(router.count(), 1);
    ASSERT_EQ(removed.size(), 2);
    router.deliver(routed(0x80C2, 7));
    EXPECT_EQ(a.got.size(), 1) << "served routes are gone";

    Recorder stranger;
    router.removeRoute(&stranger);
    EXPECT_EQ(removed.size(), 2) << "removing a route that is not held emits nothing";

    // broadcast() takes no notice of keys: the default key would not match the remaining route,
    // yet it gets the error. It is then removed like a served route, which brings the signals to
    // three.
    router.broadcast(RouteMessage(RouteKey(), ASErrorCode::NetworkError));
    EXPECT_EQ(other.codes(), QList<int>{ASErrorCode::NetworkError});
    EXPECT_EQ(router.count(), 0);
    EXPECT_EQ(removed.size(), 3);
}

TEST(Routers, PersistenceKeepsRoutesAndTestsKeys)
{
    // Declared before the recorders and so destroyed after them: at the end of the test the router
    // still holds handles to routes that are already gone.
    PersistenceRouter router;
    Recorder everyC2(makeRouteKey(0x80C2, 0), MatchByRouteMask);
    Recorder onlySeven(makeRouteKey(0x80C2, 7));
    router.addRoute(&everyC2);
    router.addRoute(&onlySeven);
    // Of the three messages, everyC2 takes serials 7 and 8 of its id, and onlySeven takes the
    // first. The message for 0x80C7 reaches neither, although its serial is 7.
    router.deliver(routed(0x80C2, 7));
    router.deliver(routed(0x80C2, 8));
    router.deliver(routed(0x80C7, 7));
    EXPECT_EQ(everyC2.got.size(), 2);
    EXPECT_EQ(onlySeven.got.size(), 1);
    EXPECT_EQ(router.count(), 2);

    RouteMessage notice(RouteKey(), ASErrorCode::ServiceAlreadyClosed);
    // This kind bypasses the key test. The notice carries the default key with value 0, which
    // matches neither route, and still both must receive it.
    notice.kind = RouteMessage::DeliverToAll;
    router.deliver(notice);
    EXPECT_EQ(everyC2.codes().last(), ASErrorCode::ServiceAlreadyClosed);
    EXPECT_EQ(onlySeven.codes().last(), ASErrorCode::ServiceAlreadyClosed);
}

TEST(Routers, BroadcastHandsEveryMessageToEveryRoute)
{
    BroadcastRouter router;
    // The keys 1/1 and 2/2 both differ from the message's 3/3, so delivery here can't come from a
    // match.
    Recorder a(makeRouteKey(1, 1));
    Recorder b(makeRouteKey(2, 2));
    router.addRoute(&a);
    router.addRoute(&b);
    router.deliver(routed(3, 3));
    EXPECT_EQ(a.got.size(), 1);
    EXPECT_EQ(b.got.size(), 1);
}

// A route deleted while held is never called again and is dropped.
TEST(Routers, RouteDeletedWhileHeldIsSkipped)
{
    TemporaryRouter temporary;
    PersistenceRouter persistence;
    auto a = std::make_unique<Recorder>(makeRouteKey(0x80C2, 7));
    // This copy outlives the route, so the test can ask about its life after the object has been
    // deleted.
    const RouteHandle handle(a.get());
    temporary.addRoute(handle);
    persistence.addRoute(handle);
    EXPECT_TRUE(handle.isAlive());
    a.reset();
    EXPECT_FALSE(handle.isAlive());
    // Each router now holds a handle to a deleted object. Delivery has to ask the handle first, as
    // following the old pointer would be a use after free.
    temporary.deliver(routed(0x80C2, 7));
    persistence.deliver(routed(0x80C2, 7));
    temporary.broadcast(RouteMessage(RouteKey(), 1));
    EXPECT_EQ(temporary.count(), 0);
    // use() reports false and leaves the function uncalled when the route is gone, so callers can
    // tell a skipped call from a made one.
    EXPECT_FALSE(handle.use([](Route *) { ADD_FAILURE() << "a gone route was called"; }));

    // A new route at any address is a new route.
    Recorder b(makeRouteKey(0x80C2, 7));
    EXPECT_TRUE(persistence.addRoute(&b));
    EXPECT_EQ(persistence.count(), 1) << "the gone route is dropped on the next change";
}

// ---- the service router ---------------------------------------------------------------------

class ServiceRouterTest : public ::testing::Test
{
protected:
    // As a fixture member it outlives the recorders in a test's body, so its destructor meets
    // retired routes. DestructionClosesEveryRoute needs the opposite order and builds its own
    // router.
    ASServiceRouter router;
};

TEST_F(ServiceRouterTest, TimeOutGivesOneErrorThenOneClosingNotice)
{
    Recorder route(makeRouteKey(0x80C2, 7));
    ASSERT_TRUE(router.addRoute(&route, ASServiceRouter::TemporaryRoute, 0));
    EXPECT_TRUE(route.got.isEmpty()) << "a time-out of 0 fires at the next turn of the event loop";
    ASSERT_EVENTUALLY(!route.got.isEmpty(), 2000);
    // One more pass of the event loop lets a late or repeated notice arrive before the exact list
    // is compared.
    QCoreApplication::processEvents();
    EXPECT_EQ(route.codes(), (QList<int>{ASErrorCode::Timeout, ASErrorCode::ServiceAlreadyClosed}));
    // The closing notice is addressed to all routes and not to a key, so it gets through whatever
    // key the route has.
    EXPECT_EQ(route.got.last().kind, RouteMessage::DeliverToAll);
    EXPECT_EQ(router.temporaryCount(), 0);
    EXPECT_EQ(router.timerCount(), 0);
}

// A service in this thread without gate: its frames reach its router at once.
std::unique_ptr<AS101Service> serviceHere()
{
    auto *configuration = new AS101ServiceConfiguration();
    configuration->setParser(AS101MessageParser::instance());
    return std::unique_ptr<AS101Service>(AS101Service::create(configuration, QThread::currentThread(), {}));
}

TEST(ServiceRouterRouting, AnswerEndsTheTimeOut)
{
    const auto service = serviceHere();
    Recorder route(makeRouteKey(0x80C2, 7));
    ASSERT_TRUE(service->router()->addRoute(&route, ASServiceRouter::TemporaryRoute, 50));
    EXPECT_EQ(service->router()->timerCount(), 1);
    // The answered serial 8 makes the key 0x80C20008, while the route waits for 0x80C20007. The
    // route and its timer must stay as they are.
    service->onMessagePacket(frame(0x80C2, 8, autoRecordingBody(129)));
    EXPECT_TRUE(route.got.isEmpty()) << "another answered serial";
    service->onMessagePacket(frame(0x80C2, 7, autoRecordingBody(129)));
    // The matching frame produces two messages within the call: the answer, then the closing
    // notice for the route that was removed by being served.
    ASSERT_EQ(route.got.size(), 2);
    const ASMessageRef answer = route.got.first().value.value<ASMessageRef>();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->answeredSerial(), 7);
    EXPECT_EQ(route.got.last().errorCode, ASErrorCode::ServiceAlreadyClosed);
    EXPECT_EQ(service->router()->timerCount(), 0);
    // Waits well past the route's 50 ms, so a timer that survived the answer would show up as a
    // third message.
    QTest::qWait(120);
    EXPECT_EQ(route.got.size(), 2) << "no time-out after the answer";
}

TEST_F(ServiceRouterTest, DuplicateAndUnknownRoutesAreRefused)
{
    Recorder route(makeRouteKey(0x80C2, 7));
    ASSERT_TRUE(router.addRoute(&route, ASServiceRouter::TemporaryRoute, 30));
    // The same route with a shorter time-out. Were its timer left behind after the refusal, it
    // would fire before the first one and add an extra error.
    EXPECT_FALSE(router.addRoute(&route, ASServiceRouter::TemporaryRoute, 0));
    EXPECT_EQ(router.timerCount(), 1) << "the refused route's timer is released";
    // 7 is no known route type. The call must fail without touching the route that is already
    // held.
    EXPECT_FALSE(router.addRoute(&route, ASServiceRouter::RouteType(7), 0));
    ASSERT_EVENTUALLY(!route.got.isEmpty(), 2000);
    QCoreApplication::processEvents();
    EXPECT_EQ(route.codes(), (QList<int>{ASErrorCode::Timeout, ASErrorCode::ServiceAlreadyClosed}))
        << "one time-out: the second timer never fires";
}

TEST_F(ServiceRouterTest, DestructionClosesEveryRoute)
{
    // Both recorders stand outside the inner block, so they are still alive when the router is
    // destroyed and can record what its destructor sends.
    Recorder persistent(makeRouteKey(0x80C2, 0), MatchByRouteMask);
    Recorder temporary(makeRouteKey(0x80C2, 7));
    {
        ASServiceRouter doomed;
        doomed.addRoute(&persistent, ASServiceRouter::PersistenceRoute, 0);
        doomed.addRoute(&temporary, ASServiceRouter::TemporaryRoute, 10000);
    }
    EXPECT_EQ(persistent.codes(), QList<int>{ASErrorCode::ServiceAlreadyClosed});
    // For the temporary route just the first code is fixed: the closing notice must come before
    // anything else.
    ASSERT_FALSE(temporary.codes().isEmpty());
    EXPECT_EQ(temporary.codes().first(), ASErrorCode::ServiceAlreadyClosed);
}

TEST_F(ServiceRouterTest, RemovingARouteSendsItsClosingNotice)
{
    Recorder persistent(makeRouteKey(0x80C2, 0), MatchByRouteMask);
    Recorder temporary(makeRouteKey(0x80C2, 7));
    router.addRoute(&persistent, ASServiceRouter::PersistenceRoute, 0);
    router.addRoute(&temporary, ASServiceRouter::TemporaryRoute, 10000);
    // The type passed to removeRoute() is the one the route was added with. For the temporary
    // route, removal must also free its 10000 ms timer, as the count of 0 below shows.
    router.removeRoute(&persistent, ASServiceRouter::PersistenceRoute);
    router.removeRoute(&temporary, ASServiceRouter::TemporaryRoute);
    EXPECT_EQ(persistent.codes(), QList<int>{ASErrorCode::ServiceAlreadyClosed});
    EXPECT_EQ(temporary.codes(), QList<int>{ASErrorCode::ServiceAlreadyClosed});
    EXPECT_EQ(router.timerCount(), 0);
}

// The TCP router follows the service's link state: every state but
// KeyExchangeComplete and Authed fails the waiting requests; the network
// state (which nothing reports) keeps only KeyExchangeComplete.
TEST(ServiceRouterStates, OnlyUsableStatesKeepRequestsWaiting)
{
    struct Case
    {
        int state;
        bool fails;
        bool failsAsNetworkState;
    };
    // The two columns differ in one row: Authed keeps requests waiting when reported as link
    // state, but fails them when reported as network state.
    const Case cases[] = {{ASService::Idle, true, true},      {ASService::Connecting, true, true},
                          {ASService::Connected, true, true}, {ASService::KeyExchangeComplete, false, false},
                          {ASService::Authed, false, true},   {ASService::TransientFailure, true, true},
                          {ASService::Shutdown, true, true}};
    for (const Case &c : cases) {
        for (bool networkState : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << "state " << c.state << (networkState ? " as network state" : ""));
            // A new service for each of the 14 rounds, so no state or route from an earlier round
            // can affect the result.
            const auto service = serviceHere();
            Recorder route(makeRouteKey(0x80C2, 7));
            Recorder persistent(makeRouteKey(0x80C2, 0), MatchByRouteMask);
            service->router()->addRoute(&route, ASServiceRouter::TemporaryRoute, 10000);
            service->router()->addRoute(&persistent, ASServiceRouter::PersistenceRoute, 0);
            if (networkState) {
                service->router()->onNetworkStateChanged(c.state);
            } else {
                service->router()->onConnectivityStateChanged(c.state);
            }
            if (networkState ? c.failsAsNetworkState : c.fails) {
                // A failed request gets the reason first and the closing notice second, and its
                // timer goes with it. No event loop runs in between, so both arrive within the
                // state call.
                EXPECT_EQ(route.codes(),
                          (QList<int>{ASErrorCode::NetworkError, ASErrorCode::ServiceAlreadyClosed}));
                EXPECT_EQ(service->router()->timerCount(), 0);
            } else {
                EXPECT_TRUE(route.got.isEmpty());
            }
            EXPECT_TRUE(persistent.got.isEmpty()) << "persistent routes are not told";
        }
    }
}

// ---- parsers ----------------------------------------------------------------------------------

TEST(Parsers, Tables)
{
    // Pins the size of the TCP table: adding or removing a message class there means changing this
    // number.
    EXPECT_EQ(AS101MessageParser::instance()->messageIds().size(), 55);
    EXPECT_EQ(AS102MessageParser::instance(), AS102MessageParser::instance());
    // QList equality takes order into account, so the order of the ids is checked along with the
    // set.
    EXPECT_EQ(AS102MessageParser::instance()->messageIds(),
              (QList<quint16>{0x8010, 0x8011, 0x8082, 0x8092, 0x80C0, 0x80C1, 0x80C2}));

    QByteArray mavlink;
    VELKLinkBytes::appendU64(mavlink, 1);
    mavlink.append(cid());
    VELKLinkBytes::appendU16(mavlink, 3);
    // The explicit length makes append() take exactly three bytes, in agreement with the 3 written
    // just before.
    mavlink.append("\xFD\x01\x02", 3);

    struct Case
    {
        const char *name;
        bool udp;
        QByteArray frame;
        const QMetaObject *expected; // null: no message
    };
    // The id sits in bytes 4 and 5 of a frame, so 6 bytes are the shortest cut that still shows it
    // and 5 are too few. The shortened bodies (33 of 34 bytes, 30 of 69) go into frames with a
    // correct length field, so it is the message class that must refuse them.
    const Case cases[] = {
        {"5 bytes", false, frame(0x80C2, 1, {}).left(5), nullptr},
        {"6 bytes of a known id (the class finds it invalid)", false, frame(0x80C2, 1, {}).left(6), nullptr},
        {"TCP 0x80C2", false, frame(0x80C2, 1, autoRecordingBody(129)),
         &VELKLinkTcpMessage0x80C2::staticMetaObject},
        {"TCP 0x80C2 one byte short", false, frame(0x80C2, 1, autoRecordingBody(129).chopped(1)), nullptr},
        {"TCP 0x8085", false, frame(0x8085, 1, offlineBody(0x00C2)),
         &VELKLinkTcpMessage0x8085::staticMetaObject},
        {"TCP 0x8092", false, frame(0x8092, 1, signInBody(0x81)),
         &VELKLinkTcpMessage0x8092::staticMetaObject},
        {"TCP 0x8092 invalid", false, frame(0x8092, 1, signInBody(0x81).left(30)), nullptr},
        {"TCP 0x80C0 (no TCP class)", false, frame(0x80C0, 1, mavlink), nullptr},
        {"TCP 0x80A0 (not in the table)", false, frame(0x80A0, 1, {}), nullptr},
        {"TCP request id 0x00C2", false, frame(0x00C2, 1, {}), nullptr},
        {"UDP 0x80C0", true, frame(0x80C0, 0, mavlink, true), &VELKLinkUdpMessage0x80C0::staticMetaObject},
        {"UDP 0x8092", true, frame(0x8092, 1, signInBody(0x81, true), true),
         &VELKLinkUdpMessage0x8092::staticMetaObject},
        {"UDP 0x8085 (TCP only)", true, frame(0x8085, 1, offlineBody(0x00C2), true), nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The cast gives both branches of the conditional the common base type, without which the
        // two parser pointers would not fit together.
        const ASMessageParser *parser = c.udp ? static_cast<ASMessageParser *>(AS102MessageParser::instance())
                                              : AS101MessageParser::instance();
        const std::unique_ptr<ASMessage> parsed = parser->parse(c.frame);
        if (!c.expected) {
            EXPECT_FALSE(parsed);
            continue;
        }
        ASSERT_TRUE(parsed);
        // Comparing meta-objects checks the exact class, which tells the TCP and UDP classes of
        // one id apart.
        EXPECT_EQ(parsed->message()->metaObject(), c.expected);
        EXPECT_TRUE(parsed->message()->isValid());
        // A QObject parent would be a second owner that could delete the message behind the
        // reference's back.
        EXPECT_EQ(parsed->message()->parent(), nullptr);
    }
}

// ---- sign-in gates ----------------------------------------------------------------------------

class GateTest : public ::testing::Test
{
protected:
    // A request for `id` through the gate: true when it passed.
    bool passes(ASServiceInterceptor &gate, quint16 id, QList<int> *codes = nullptr)
    {
        // Attached before the call, because the gate emits during handleRequest().
        QSignalSpy passed(&gate, &ASServiceInterceptor::request);
        Recorder reply;
        ASMessageRequest request;
        // Id 0 leaves the message null, which is how the tests produce a request without a
        // message.
        if (id != 0) {
            request.message = makeASMessageRef(new VELKLinkMessageBase(id, true));
        }
        // A refused request is answered through this route before handleRequest() returns, so the
        // codes can be read right afterwards.
        request.reply = &reply;
        gate.handleRequest(nullptr, request);
        if (codes) {
            *codes = reply.codes();
        }
        // Exactly one signal counts as passed; a request emitted twice would fail the check too.
        return passed.size() == 1;
    }

    bool replyPasses(ASServiceInterceptor &gate, const QByteArray &f, bool udp = false)
    {
        QSignalSpy passed(&gate, &ASServiceInterceptor::reply);
        // The flag has to agree with how the frame was built, since each parser makes the message
        // classes of its own link.
        const ASMessageParser *parser = udp ? static_cast<ASMessageParser *>(AS102MessageParser::instance())
                                            : AS101MessageParser::instance();
        gate.handleReply(nullptr, ASMessageRef(parser->parse(f).release()), f);
        return passed.size() == 1;
    }
};

TEST_F(GateTest, TcpGateLetsOnlyLinkAndSignInMessagesPassBeforeSignIn)
{
    AS101AuthInterceptor gate;
    for (quint16 id : {0x0081, 0x0082, 0x0092, 0x0093, 0x0094, 0x0099, 0x009A}) {
        EXPECT_TRUE(passes(gate, id)) << std::hex << id;
    }
    QList<int> codes;
    EXPECT_FALSE(passes(gate, 0x00C2, &codes));
    EXPECT_EQ(codes, QList<int>{ASErrorCode::MessagePermissionDenied});
    EXPECT_FALSE(passes(gate, 0, &codes)) << "no message counts as id 0";
    EXPECT_EQ(codes, QList<int>{ASErrorCode::MessagePermissionDenied});

    EXPECT_FALSE(replyPasses(gate, frame(0x80C2, 1, autoRecordingBody(129)))) << "dropped before sign-in";
    // A sign-in reply gets through a closed gate whatever its result, otherwise the program would
    // not learn that it failed. Result 0x01 lacks the top bit and leaves the gate shut.
    EXPECT_TRUE(replyPasses(gate, frame(0x8092, 1, signInBody(0x01))));
    EXPECT_FALSE(gate.authenticated());

    struct Step
    {
        quint8 result;
        bool open;
    };
    // The top bit of the result decides: 0x80, 0x81 and 0xFF open the gate, 0x01 and 0x7F close
    // it. The order alternates so that each step has to change the state, and it ends open, as the
    // check after the loop needs.
    for (const Step &s :
         {Step{0x81, true}, Step{0x01, false}, Step{0x80, true}, Step{0x7F, false}, Step{0xFF, true}}) {
        EXPECT_TRUE(replyPasses(gate, frame(0x8092, 1, signInBody(s.result))));
        EXPECT_EQ(gate.authenticated(), s.open) << "result " << int(s.result);
        EXPECT_EQ(passes(gate, 0x00C2), s.open) << "result " << int(s.result);
        // Replies and requests follow the same state, so both directions are tried after each
        // step.
        EXPECT_EQ(replyPasses(gate, frame(0x80C2, 1, autoRecordingBody(129))), s.open);
    }
    // A state change does not close the gate.
    gate.handleConnectivityStateChanged(nullptr, ASService::TransientFailure);
    EXPECT_TRUE(gate.authenticated());
}

TEST_F(GateTest, UdpGateHasItsOwnSets)
{
    AS102AuthInterceptor gate;
    // The UDP set is smaller than the TCP one and has an id of its own, 0x0010.
    for (quint16 id : {0x0010, 0x0082, 0x0093}) {
        EXPECT_TRUE(passes(gate, id)) << std::hex << id;
    }
    EXPECT_FALSE(passes(gate, 0x0092)) << "no password sign-in on UDP";
    // A TCP sign-in reply class does not move the UDP gate.
    EXPECT_TRUE(replyPasses(gate, frame(0x8092, 1, signInBody(0x81))));
    EXPECT_FALSE(gate.authenticated());
    // Here body, frame header and parser are all UDP, so the gate sees its own link's reply class
    // and opens.
    EXPECT_TRUE(replyPasses(gate, frame(0x8092, 1, signInBody(0x81, true), true), true));
    EXPECT_TRUE(gate.authenticated());
}

TEST(Pipeline, HandsOnAndReEmits)
{
    ASMessageInterceptPiepeline pipeline;
    QSignalSpy pipelineRequests(&pipeline, &ASMessageInterceptPiepeline::pipelineRequest);
    QSignalSpy requests(&pipeline, &ASServiceInterceptor::request);
    // The two entry points must stay apart: handleRequest() emits pipelineRequest and not request,
    // while onRequest() emits request. If the first emitted both, a request would go out before
    // the gates had judged it.
    pipeline.handleRequest(nullptr, ASMessageRequest());
    EXPECT_EQ(pipelineRequests.size(), 1);
    EXPECT_EQ(requests.size(), 0);
    pipeline.onRequest(nullptr, ASMessageRequest());
    EXPECT_EQ(requests.size(), 1);
}

} // namespace
