// Routing of answers by Call-ID, and the socket handed to the SIP layer.
#include "siproute.h"
#include "socketbuilder.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTest>
#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// All routes made by one recorder append to the same list, so its size counts deliveries over all
// of them.
struct Recorder
{
    QList<SIPMessage> got;
    // The parent owns the route. With options 0 it outlives its final message.
    SIPRouteFunc *route(const QString &key, QObject *parent, int options = 0)
    {
        auto *r = SIPRouteFunc::create([this](SIPRoute *, const SIPMessage &m) { got.append(m); }, parent);
        r->setKey(key);
        r->setOptions(options);
        return r;
    }
};

// Leaves the flags alone, so the Final flag the tests find on delivery is not put there by this
// helper.
SIPMessage answerFor(const QString &key, int code = 0)
{
    SIPMessage m;
    m.key = key;
    m.error.code = code;
    return m;
}

TEST(SipRouter, DispatchSettlesARouteOnce)
{
    QObject owner;
    SIPSimpleRouter router;
    Recorder a, b;
    SIPRouteFunc *first = a.route("call-1", &owner);
    EXPECT_EQ(router.addRoute(first), SIPSimpleRouter::Ok);
    // A refused route is not queued behind the first: `b` receives nothing below.
    EXPECT_EQ(router.addRoute(b.route("call-1", &owner)), SIPSimpleRouter::KeyTaken); // the first stays filed
    EXPECT_EQ(router.addRoute(nullptr), SIPSimpleRouter::NoRoute);

    router.receive(answerFor("call-1", 1003003));
    // Checked without an event loop, since receive() calls the handler before it returns.
    ASSERT_EQ(a.got.size(), 1);
    EXPECT_EQ(a.got[0].error.code, 1003003);
    EXPECT_TRUE(a.got[0].flags & SIPMessage::Final);
    EXPECT_TRUE(b.got.isEmpty());
    // A late answer, and one of a key never filed, are dropped.
    router.receive(answerFor("call-1"));
    router.receive(answerFor("call-9"));
    EXPECT_EQ(a.got.size(), 1);
}

TEST(SipRouter, RemoveDeliversOneEmptyFinalMessage)
{
    QObject owner;
    SIPSimpleRouter router;
    Recorder a;
    SIPRouteFunc *r = a.route("call-2", &owner);
    ASSERT_EQ(router.addRoute(r), SIPSimpleRouter::Ok);
    EXPECT_EQ(router.removeRoute(r), SIPSimpleRouter::Ok);
    ASSERT_EQ(a.got.size(), 1);
    EXPECT_TRUE(a.got[0].key.isEmpty());
    EXPECT_EQ(a.got[0].error.code, 0);
    // Compared as a whole, not as a bit, so no other flag may be set on removal.
    EXPECT_EQ(a.got[0].flags, int(SIPMessage::Final));
    EXPECT_EQ(router.removeRoute(r), SIPSimpleRouter::NotFiled);
    EXPECT_EQ(router.removeRoute(nullptr), SIPSimpleRouter::NoRoute);
}

TEST(SipRouter, BroadcastEmptiesTheTable)
{
    QObject owner;
    // Allocated on the heap because the final broadcast makes the router delete itself; QPointer
    // turns null when that happens.
    QPointer<SIPSimpleRouter> router = new SIPSimpleRouter(&owner);
    Recorder a;
    router->addRoute(a.route("k1", &owner));
    router->addRoute(a.route("k2", &owner));
    SIPMessage all = answerFor(QString(), 1002002);
    // With this set, the empty key is not looked up and each filed route gets the message.
    all.broadcast = 1;
    router->receive(all);
    ASSERT_EQ(a.got.size(), 2);
    for (const SIPMessage &m : a.got) {
        EXPECT_EQ(m.error.code, 1002002);
        EXPECT_TRUE(m.flags & SIPMessage::Final);
    }
    // Filed normally afterwards; a final broadcast ends the router itself.
    EXPECT_EQ(router->addRoute(a.route("k1", &owner)), SIPSimpleRouter::Ok);
    all.flags = SIPMessage::Final;
    router->broadcast(all);
    // Two from the first broadcast plus one for the newly filed k1. The old k2 gets nothing more,
    // as it has left the table.
    EXPECT_EQ(a.got.size(), 3);
    // Deletion is deferred and no event loop runs here, so the pending deletes are carried out by
    // hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(router.isNull());
}

TEST(SipRouter, RoutesLiveByTheirOption)
{
    QObject owner;
    SIPSimpleRouter router;
    Recorder a;
    QPointer<SIPRouteFunc> kept = a.route("keep", &owner);
    QPointer<SIPRouteFunc> dropped = a.route("drop", &owner, SIOptionHandleRoute::DeleteAfterFinal);
    // Both routes get a final message; only their option decides which one survives it.
    router.addRoute(kept);
    router.addRoute(dropped);
    router.receive(answerFor("keep"));
    router.receive(answerFor("drop"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(kept.isNull());
    EXPECT_TRUE(dropped.isNull());

    // A route destroyed while filed leaves the table.
    SIPRouteFunc *gone = a.route("gone", &owner);
    router.addRoute(gone);
    delete gone;
    router.receive(answerFor("gone"));
    // Still the two answers for keep and drop. A stale entry would have led receive() to a deleted
    // route.
    EXPECT_EQ(a.got.size(), 2);
    // The destroyed route has also freed its key, otherwise this would be KeyTaken.
    EXPECT_EQ(router.addRoute(a.route("gone", &owner)), SIPSimpleRouter::Ok);
}

TEST(SocketBuilder, CreatesBoundNonBlockingSockets)
{
    SocketBuilder::Parameters p;
    p.disableConnectionReset = 1;
    p.bind = 1;
    p.nonBlocking = 1;
    const int v4 = SocketBuilder::create(SocketBuilder::FamilyIPv4, SocketBuilder::ProtocolUdp, p);
    ASSERT_GE(v4, 0);
    // No port was requested, so a nonzero one shows that the socket was really bound.
    EXPECT_GT(SocketBuilder::socketLocalPort(v4), 0);
    ::close(v4);
    p.address = "::1";
    const int v6 = SocketBuilder::create(SocketBuilder::FamilyIPv6, SocketBuilder::ProtocolUdp, p);
    if (v6 >= 0) { // hosts without IPv6 cannot bind ::1
        EXPECT_GT(SocketBuilder::socketLocalPort(v6), 0);
        ::close(v6);
    }
    p.address = "not an address";
    EXPECT_EQ(SocketBuilder::create(SocketBuilder::FamilyIPv6, SocketBuilder::ProtocolUdp, p), -1);
    EXPECT_EQ(SocketBuilder::create(7, SocketBuilder::ProtocolUdp, p), -1);
    // An invalid descriptor yields 0, which is why the checks above ask for more than 0.
    EXPECT_EQ(SocketBuilder::socketLocalPort(-1), 0);
}

} // namespace
