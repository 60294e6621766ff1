// The service channel end to end over a stand-in link: the service runs in
// a thread of its own as it does in the link thread; the test hands it
// frames and link states there, and a responder plays the cloud for the
// frames it sends.
#include "ASMessageParser.h"
#include "ASServiceInterceptor.h"
#include "ServiceTestSupport.h"
#include "VELKLinkDataMessages.h"
#include "VELKLinkSessionMessages.h"

#include "qt_wait.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <memory>

using namespace servicetest;

namespace {

// Upper limit for a wait and the usual time-out of a request. A wait returns as soon as its signal
// comes, so a large value costs time just when something fails.
constexpr int WaitMs = 5000;

// The TCP link states (VELKLinkClientTcp::ConnectivityState).
enum LinkState
{
    LinkIdle = 0,
    LinkConnecting = 1,
    LinkReady = 2,
    LinkExchanged = 3,
    LinkTransientFailure = 4,
    LinkShutdown = 5,
};

// What a reply emitted.
struct Outcome
{
    // A spy records only what is emitted after it is connected. The tests therefore build the
    // Outcome straight after the request, before this thread's event loop can deliver anything to
    // the reply.
    explicit Outcome(ASMessageReply *reply)
        : answers(reply, &ASMessageReply::typedMessage), errors(reply, &ASMessageReply::error)
    {
    }
    // Answers and errors together, so a count of 1 means that the reply finished once, whichever
    // way it went.
    int count() const { return answers.size() + errors.size(); }
    // 0 when no error signal has come, so the tests wait for the errors spy before they compare
    // the code.
    int error() const { return errors.isEmpty() ? 0 : errors.first().first().value<ASErrorCode::ECode>(); }
    ASMessageRef answer() const
    {
        return answers.isEmpty() ? ASMessageRef() : answers.first().first().value<ASMessageRef>();
    }

    QSignalSpy answers;
    QSignalSpy errors;
};

// Joins two threads. The service lives in the worker, while the test and the replies stay in the
// test's thread. Frames and link states go to the service as calls queued to the worker. What the
// service sends comes back through sender(), which records the frame and queues the responder's
// answers as received frames. A test first makes the service, then sets a link state if it wants
// to send, and TearDown removes the service before it stops the thread.
class ChannelTest : public ::testing::Test
{
protected:
    using Responder = std::function<QList<QByteArray>(const QByteArray &sent)>;

    // The worker's event loop must run before the helpers below use it, since their blocking calls
    // wait for it to carry them out.
    void SetUp() override { worker.start(); }

    void TearDown() override
    {
        // Must come before quit(): the service is deleted by a blocking call into the worker,
        // which would wait forever once the event loop had ended.
        destroyService();
        worker.quit();
        worker.wait();
    }

    // A TCP service (with or without the sign-in gate) in the worker thread.
    void makeTcp(bool gate = false)
    {
        auto *configuration = new AS101ServiceConfiguration();
        configuration->setParser(AS101MessageParser::instance());
        if (gate) {
            configuration->setInterceptor(new AS101AuthInterceptor());
        }
        // Both pointers name the same object. The helpers for frames work through the base class,
        // while link states and the router's counts need the TCP type.
        tcp = AS101Service::create(configuration, &worker, sender());
        service = tcp;
    }

    ASService::Sender sender()
    {
        // Called by the service when it sends. It captures the fixture, so the service must be
        // gone before the fixture is, which TearDown sees to.
        return [this](const QByteArray &frame) {
            Responder answer;
            {
                QMutexLocker locker(&mutex);
                sentFrames.append(frame);
                // Copied under the lock but called after it is released, so that a responder could
                // take the mutex itself, for example through sent(), without blocking on it.
                answer = responder;
            }
            if (answer) {
                for (const QByteArray &a : answer(frame)) {
                    // Queued and not handled on the spot, so the service finishes the send it is
                    // in before it sees the answer.
                    receive(a);
                }
            }
        };
    }

    void destroyService()
    {
        if (service) {
            // The service is deleted in the thread it lives in, and the call returns when that is
            // done. The pointer is copied into the lambda and cleared afterwards, so TearDown can
            // call this again after a test has already ended the service.
            QMetaObject::invokeMethod(
                service, [s = service] { delete s; }, Qt::BlockingQueuedConnection);
            service = nullptr;
            tcp = nullptr;
        }
    }

    // A TCP link state, applied in the service's thread before this returns.
    void setLinkState(int state)
    {
        // Works with the TCP service alone, since tcp stays null in the UDP test. It must be
        // called from the test's thread: a blocking call from the worker to itself would never
        // return.
        QMetaObject::invokeMethod(
            tcp, [s = tcp, state] { s->onConnectivityStateChanged(state); }, Qt::BlockingQueuedConnection);
    }

    void receive(const QByteArray &frame)
    {
        // Queued without blocking because sender() also calls this from within the worker. The
        // frame is captured by value, so it outlives the caller's copy. Calls from one thread are
        // handled in their order.
        QMetaObject::invokeMethod(
            service, [s = service, frame] { s->onMessagePacket(frame); }, Qt::QueuedConnection);
    }

    // Everything queued to the service so far has run, and what it queued
    // back to this thread has been delivered.
    void settle()
    {
        // The empty blocking call returns after the calls queued before it, and processEvents()
        // then delivers what they sent to this thread. The second round covers work which that
        // delivery queues to the service in turn. Longer chains and running timers are not waited
        // for.
        for (int i = 0; i < 2; ++i) {
            QMetaObject::invokeMethod(
                service, [] {}, Qt::BlockingQueuedConnection);
            QCoreApplication::processEvents();
        }
    }

    QList<QByteArray> sent()
    {
        // Returns a copy taken under the lock, so a test can look through it while the service
        // goes on sending.
        QMutexLocker locker(&mutex);
        return sentFrames;
    }

    void answerWith(const Responder &r)
    {
        // Takes effect with the next frame sent. An empty responder, as in answerWith({}), leaves
        // frames recorded but unanswered.
        QMutexLocker locker(&mutex);
        responder = r;
    }

    static ASMessageRequest autoRecording(int timeout = WaitMs)
    {
        auto *message = new VELKLinkTcpMessage0x00C2();
        message->trmlCID = cid();
        message->cameraChannel = 1;
        message->record = true;
        // Two ids complete this request: the proper answer and the offline notice.
        ASMessageRequest request(makeASMessageRef(message), {AutoRecordingReply, OfflineNotice});
        request.timeout = timeout;
        return request;
    }

    // Answers every request with id `reply` and the given body, to the
    // request's serial plus `serialOffset`.
    static Responder answering(quint16 reply, const QByteArray &body, int serialOffset = 0, int times = 1)
    {
        // Captures by value, because the lambda runs in the worker long after the arguments of
        // answering() are gone.
        return [=](const QByteArray &sent) {
            QList<QByteArray> out;
            for (int i = 0; i < times; ++i) {
                // Offset 0 answers the request itself and offset 1 a serial it does not have. The
                // cast keeps the sum in 16 bits: 65535 plus 1 becomes 0.
                out.append(frame(reply, quint16(serialOf(sent) + serialOffset), body));
            }
            return out;
        };
    }

    QThread worker;
    ASService *service = nullptr;
    AS101Service *tcp = nullptr;
    // Guards sentFrames and responder, which both the worker and the test's thread use.
    QMutex mutex;
    QList<QByteArray> sentFrames;
    Responder responder;
};

TEST_F(ChannelTest, AnswerCompletesTheRequestOnce)
{
    makeTcp();
    setLinkState(LinkExchanged);
    // Two identical answers to one request, of which the second must have no effect.
    answerWith(answering(AutoRecordingReply, autoRecordingBody(129), 0, 2));
    const std::unique_ptr<ASMessageReply> reply(service->request(autoRecording()));
    EXPECT_EQ(reply->thread(), QThread::currentThread());
    // Without a parent the reply belongs to the caller, hence the unique_ptr.
    EXPECT_EQ(reply->parent(), nullptr);
    Outcome outcome(reply.get());
    ASSERT_TRUE(outcome.answers.wait(WaitMs));
    // wait() returns at the first answer. The second may still be on its way and would be missed
    // by a count taken at once.
    settle();
    EXPECT_EQ(outcome.count(), 1) << "a second matching answer and the closing notice are ignored";

    ASSERT_EQ(sent().size(), 1);
    EXPECT_EQ(idOf(sent().first()), AutoRecordingRequest);
    EXPECT_EQ(reply->serial(), serialOf(sent().first()));
    EXPECT_EQ(reply->replyIds(), (QList<quint16>{AutoRecordingReply, OfflineNotice}));
    const ASMessageRef answer = outcome.answer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer, reply->answer());
    const auto *c2 = qobject_cast<VELKLinkTcpMessage0x80C2 *>(answer->message());
    ASSERT_NE(c2, nullptr);
    EXPECT_EQ(c2->outputParameters().result, 129);
    EXPECT_EQ(c2->outputParameters().trmlCID, cid());
    // Read from this thread, which is why it comes after settle(): the worker has then finished
    // the calls queued to it. Neither the route nor its timer may stay behind after the answer.
    EXPECT_EQ(tcp->router()->temporaryCount(), 0);
    EXPECT_EQ(tcp->router()->timerCount(), 0);
}

TEST_F(ChannelTest, EveryAcceptedIdAnswers)
{
    makeTcp();
    setLinkState(LinkExchanged);
    answerWith(answering(OfflineNotice, offlineBody(AutoRecordingRequest)));
    const std::unique_ptr<ASMessageReply> reply(service->request(autoRecording()));
    Outcome outcome(reply.get());
    ASSERT_TRUE(outcome.answers.wait(WaitMs));
    EXPECT_NE(qobject_cast<VELKLinkTcpMessage0x8085 *>(outcome.answer()->message()), nullptr);
}

TEST_F(ChannelTest, AnswerToAnotherSerialOrIdLeavesTheRequestToItsTimeOut)
{
    makeTcp();
    setLinkState(LinkExchanged);
    // Each answer is wrong in one respect. The first has the right id but the serial plus 1; the
    // second has the right serial under the id 0x80C7, with 8 more bytes of body.
    for (const Responder &wrong : {answering(AutoRecordingReply, autoRecordingBody(129), 1),
                                   answering(0x80C7, autoRecordingBody(129).append(QByteArray(8, 0)))}) {
        answerWith(wrong);
        // 150 ms is well below WaitMs, so the request's own time-out comes before the wait gives
        // up.
        const std::unique_ptr<ASMessageReply> reply(service->request(autoRecording(150)));
        Outcome outcome(reply.get());
        ASSERT_TRUE(outcome.errors.wait(WaitMs));
        EXPECT_EQ(outcome.error(), ASErrorCode::Timeout);
        // A late right answer changes nothing.
        receive(frame(AutoRecordingReply, reply->serial(), autoRecordingBody(129)));
        settle();
        EXPECT_EQ(outcome.count(), 1);
    }
}

TEST_F(ChannelTest, ZeroTimeOutFailsAtTheNextTurn)
{
    makeTcp();
    setLinkState(LinkExchanged);
    // A time-out of 0 means failing at once, not waiting without limit. No responder is set, so no
    // answer can get in first.
    const std::unique_ptr<ASMessageReply> reply(service->request(autoRecording(0)));
    Outcome outcome(reply.get());
    ASSERT_TRUE(outcome.errors.wait(WaitMs));
    EXPECT_EQ(outcome.error(), ASErrorCode::Timeout);
    EXPECT_EQ(sent().size(), 1) << "sent all the same";
}

TEST_F(ChannelTest, RequestsWithOneIdAreTellApartBySerial)
{
    makeTcp();
    setLinkState(LinkExchanged);
    const std::unique_ptr<ASMessageReply> first(service->request(autoRecording()));
    const std::unique_ptr<ASMessageReply> second(service->request(autoRecording()));
    Outcome one(first.get());
    Outcome two(second.get());
    // The serials are read from the recorded frames, so both must have been sent before an answer
    // can be made.
    ASSERT_EVENTUALLY(sent().size() == 2, WaitMs);
    settle();
    // The second request is answered first, and with another result. A match by id alone would
    // complete the first one or give both the same answer.
    receive(frame(AutoRecordingReply, serialOf(sent().at(1)), autoRecordingBody(130)));
    ASSERT_TRUE(two.answers.wait(WaitMs));
    EXPECT_EQ(one.count(), 0);
    receive(frame(AutoRecordingReply, serialOf(sent().at(0)), autoRecordingBody(129)));
    ASSERT_TRUE(one.answers.wait(WaitMs));
    EXPECT_EQ(qobject_cast<VELKLinkTcpMessage0x80C2 *>(one.answer()->message())->outputParameters().result,
              129);
    EXPECT_EQ(qobject_cast<VELKLinkTcpMessage0x80C2 *>(two.answer()->message())->outputParameters().result,
              130);
}

// The link states: only Ready (Connected) and Exchanged send; a waiting
// request fails on every change but to Exchanged.
TEST_F(ChannelTest, LinkStatesDecideWhatIsSentAndWhatWaits)
{
    makeTcp();
    for (int state : {LinkIdle, LinkConnecting, LinkTransientFailure, LinkShutdown}) {
        setLinkState(state);
        const std::unique_ptr<ASMessageReply> reply(service->request(autoRecording()));
        Outcome outcome(reply.get());
        ASSERT_TRUE(outcome.errors.wait(WaitMs)) << "state " << state;
        EXPECT_EQ(outcome.error(), ASErrorCode::NetworkError);
        // The list is never cleared, so this also covers the states of the rounds before.
        EXPECT_TRUE(sent().isEmpty()) << "nothing sent in state " << state;
    }

    // Ready counts as Connected and is enough for sending. No responder is set yet, so the request
    // stays open for the two state changes that follow.
    setLinkState(LinkReady);
    EXPECT_EQ(service->connectivityState(), ASService::Connected);
    const std::unique_ptr<ASMessageReply> waiting(service->request(autoRecording()));
    Outcome waits(waiting.get());
    ASSERT_EVENTUALLY(sent().size() == 1, WaitMs);
    setLinkState(LinkExchanged);
    // Gives a wrongly sent error time to arrive, since a count of 0 taken at once would prove
    // nothing.
    settle();
    EXPECT_EQ(waits.count(), 0) << "the exchange keeps it waiting";
    setLinkState(LinkTransientFailure);
    ASSERT_TRUE(waits.errors.wait(WaitMs));
    EXPECT_EQ(waits.error(), ASErrorCode::NetworkError);

    setLinkState(LinkConnecting);
    setLinkState(LinkReady);
    answerWith(answering(AutoRecordingReply, autoRecordingBody(129)));
    const std::unique_ptr<ASMessageReply> again(service->request(autoRecording()));
    Outcome answered(again.get());
    ASSERT_TRUE(answered.answers.wait(WaitMs)) << "sent and answered before the keys are exchanged";
}

TEST_F(ChannelTest, ReadyBytesAreSentAsGiven)
{
    makeTcp();
    setLinkState(LinkExchanged);
    const QByteArray ready = frame(AutoRecordingRequest, 0, QByteArray(33, 'x'), false, 0x0F0F);
    // The message is an empty one that merely fills its place; what goes out is request.data.
    ASMessageRequest request(ASMessageRef(new ASMessage()), {AutoRecordingReply});
    request.data = ready;
    const std::unique_ptr<ASMessageReply> reply(service->request(request));
    Outcome outcome(reply.get());
    ASSERT_EVENTUALLY(sent().size() == 1, WaitMs);
    EXPECT_EQ(sent().first(), ready);
    settle();
    EXPECT_EQ(reply->serial(), 0) << "no message object: serial 0";
    // The frames are handled in this order. The reply keeps the first answer that matches, so the
    // answered serial 0 checked below shows that the frame for 0x0F0F was passed over.
    receive(frame(AutoRecordingReply, 0x0F0F, autoRecordingBody(129)));
    receive(frame(AutoRecordingReply, 0, autoRecordingBody(129)));
    ASSERT_TRUE(outcome.answers.wait(WaitMs));
    EXPECT_EQ(outcome.answer()->answeredSerial(), 0) << "serial 0 matches only answered serial 0";
}

TEST_F(ChannelTest, SignInGate)
{
    makeTcp(true);
    setLinkState(LinkExchanged);
    {
        // The link is already exchanged, so this refusal comes from the gate. On a link that
        // cannot send, the error would be NetworkError.
        const std::unique_ptr<ASMessageReply> refused(service->request(autoRecording()));
        Outcome outcome(refused.get());
        ASSERT_TRUE(outcome.errors.wait(WaitMs));
        EXPECT_EQ(outcome.error(), ASErrorCode::MessagePermissionDenied);
        EXPECT_TRUE(sent().isEmpty());
    }
    // A sign-in request passes the closed gate.
    ASMessageRequest signIn(makeASMessageRef(new VELKLinkTcpMessage0x0093()), {SignInReply});
    answerWith([](const QByteArray &sent) {
        return QList<QByteArray>{frame(SignInReply, serialOf(sent), signInBody(0x84))};
    });
    const std::unique_ptr<ASMessageReply> signedIn(service->request(signIn));
    Outcome signInOutcome(signedIn.get());
    ASSERT_TRUE(signInOutcome.answers.wait(WaitMs));

    // Removes the sign-in answer, so that the next request stays open until the test feeds frames
    // by hand.
    answerWith({});
    const std::unique_ptr<ASMessageReply> waiting(service->request(autoRecording(300)));
    Outcome outcome(waiting.get());
    // The sign-in and this request: the second frame shows that the gate is open now.
    ASSERT_EVENTUALLY(sent().size() == 2, WaitMs);
    // Refused sign-in: the gate closes and the answer is dropped.
    receive(frame(SignInReply, 0, signInBody(0x09)));
    receive(frame(AutoRecordingReply, serialOf(sent().last()), autoRecordingBody(129)));
    ASSERT_TRUE(outcome.errors.wait(WaitMs));
    EXPECT_EQ(outcome.error(), ASErrorCode::Timeout);
}

TEST_F(ChannelTest, RefusedRouteFailsTheReply)
{
    makeTcp();
    ASMessageReply reply;
    Outcome outcome(&reply);
    reply.setReplyIds({AutoRecordingReply});
    service->addRoute(&reply, ASServiceRouter::TemporaryRoute, WaitMs);
    // The same reply a second time: the router refuses the double, and the refusal reaches the
    // reply as an error.
    service->addRoute(&reply, ASServiceRouter::TemporaryRoute, WaitMs);
    ASSERT_TRUE(outcome.errors.wait(WaitMs));
    EXPECT_EQ(outcome.error(), ASErrorCode::RouteRejected);
    // This code has no text, unlike ServiceAlreadyClosed, so a caller that shows the text to a
    // user gets an empty string here.
    EXPECT_EQ(ASErrorCode::toString(outcome.error()), "");

    ASMessageReply unknownType;
    Outcome other(&unknownType);
    service->addRoute(&unknownType, ASServiceRouter::RouteType(5), WaitMs);
    ASSERT_TRUE(other.errors.wait(WaitMs));
    EXPECT_EQ(other.error(), ASErrorCode::RouteRejected);
}

TEST_F(ChannelTest, ValueThatIsNoMessageIsATypeCastError)
{
    makeTcp();
    ASMessageReply reply;
    Outcome outcome(&reply);
    // Delivered directly in this thread and not through the service, so the signal has been
    // recorded by the time the call returns and no wait is needed. The number 42 cannot be turned
    // into a message reference.
    reply.deliver(RouteMessage(RouteKey(), QVariant(42)));
    EXPECT_EQ(outcome.error(), ASErrorCode::TypeCastError);
    ASMessageRoute listening;
    QSignalSpy errors(&listening, &ASMessageRoute::error);
    listening.deliver(RouteMessage(RouteKey(), QVariant(42)));
    listening.deliver(RouteMessage(RouteKey(), QVariant(43)));
    EXPECT_EQ(errors.size(), 2) << "a listening route fires every time";
}

// Replies deleted at any moment (before the answer, right after it while
// the closing notice is on its way, before a time-out) are never touched
// again by the service (run under the sanitizers to see it).
TEST_F(ChannelTest, RepliesDeletedAtAnyMomentAreNeverTouched)
{
    makeTcp();
    setLinkState(LinkExchanged);
    answerWith(answering(AutoRecordingReply, autoRecordingBody(129)));
    // Mixes the cases by remainder. Even rounds delete the reply at once; odd ones wait for an
    // outcome first. Each third round has a time-out of 0: round 6 deletes such a reply at once,
    // while round 3 waits for it and may see the answer or the time-out, hence the sum of both
    // spies.
    for (int i = 0; i < 200; ++i) {
        ASMessageReply *reply = service->request(autoRecording(i % 3 == 0 ? 0 : WaitMs));
        if (i % 2 == 0) {
            delete reply;
            continue;
        }
        QSignalSpy done(reply, &ASMessageReply::typedMessage);
        QSignalSpy failed(reply, &ASMessageReply::error);
        ASSERT_TRUE(kestrow_test::waitFor([&] { return done.size() + failed.size() > 0; }, WaitMs));
        delete reply;
    }
    settle();

    // Sent, so held with a long time-out, then let go before any answer:
    // its timer goes with it, not a minute later.
    answerWith({});
    // Taken after settle(), when the count stands still. Replies deleted early may or may not have
    // been sent, so the total cannot be known beforehand.
    const int before = sent().size();
    ASMessageReply *unanswered = service->request(autoRecording(60000));
    ASSERT_EVENTUALLY(sent().size() == before + 1, WaitMs);
    settle();
    // Exactly 1 also shows that none of the 200 rounds left a timer behind.
    EXPECT_EQ(tcp->router()->timerCount(), 1);
    delete unanswered;
    settle();
    EXPECT_EQ(tcp->router()->temporaryCount(), 0);
    EXPECT_EQ(tcp->router()->timerCount(), 0) << "the timer of a deleted reply is dropped";

    answerWith(answering(AutoRecordingReply, autoRecordingBody(129)));
    const std::unique_ptr<ASMessageReply> last(service->request(autoRecording()));
    Outcome outcome(last.get());
    ASSERT_TRUE(outcome.answers.wait(WaitMs)) << "the service works on";
    // The answer reaches this thread while the service may still be
    // dropping the timer.
    settle();
    EXPECT_EQ(tcp->router()->timerCount(), 0);
}

TEST_F(ChannelTest, EndOfTheServiceClosesWaitingRequests)
{
    makeTcp();
    setLinkState(LinkExchanged);
    // A minute is far beyond WaitMs, so the error seen below cannot be the request's own time-out.
    const std::unique_ptr<ASMessageReply> reply(service->request(autoRecording(60000)));
    Outcome outcome(reply.get());
    ASSERT_EVENTUALLY(sent().size() == 1, WaitMs);
    settle();
    // The service is already gone when this returns. The error it raised for the waiting request
    // is delivered afterwards, when the wait below runs this thread's event loop.
    destroyService();
    ASSERT_TRUE(outcome.errors.wait(WaitMs));
    EXPECT_EQ(outcome.error(), ASErrorCode::ServiceAlreadyClosed);
    EXPECT_EQ(ASErrorCode::toString(outcome.error()), "service already closed");
}

TEST_F(ChannelTest, ListeningRouteHearsEveryMessageOfItsId)
{
    makeTcp();
    // The 0 in the key is no condition on the serial, because the route matches by mask: the
    // frames for 0, 7 and 9 below are all heard. No link state is set, so hearing messages does
    // not depend on a link that can send.
    const std::unique_ptr<ASMessageRoute> route(
        service->createRoute({makeRouteKey(AutoRecordingReply, 0), ASServiceRouter::PersistenceRoute, 0}));
    EXPECT_EQ(route->matchMode(), MatchByRouteMask);
    QSignalSpy heard(route.get(), &ASMessageRoute::typedMessage);
    QSignalSpy errors(route.get(), &ASMessageRoute::error);
    settle();
    for (quint16 serial : {0, 7, 9}) {
        receive(frame(AutoRecordingReply, serial, autoRecordingBody(129)));
    }
    // Another id with a serial that was heard before, so the id is what keeps it out.
    receive(frame(0x80C7, 7, autoRecordingBody(129).append(QByteArray(8, 0))));
    ASSERT_EVENTUALLY(heard.size() == 3, WaitMs);
    service->removeRoute(route.get(), ASServiceRouter::PersistenceRoute);
    ASSERT_TRUE(errors.wait(WaitMs));
    // Removing a listening route ends it with the same error as the end of the service.
    EXPECT_EQ(errors.first().first().value<ASErrorCode::ECode>(), ASErrorCode::ServiceAlreadyClosed);
    EXPECT_EQ(heard.size(), 3);
}

TEST_F(ChannelTest, PostedRequestCompletesItsOwnReply)
{
    makeTcp();
    setLinkState(LinkExchanged);
    answerWith(answering(AutoRecordingReply, autoRecordingBody(129)));
    ASMessageReply reply;
    Outcome outcome(&reply);
    ASMessageRequest request = autoRecording();
    // The caller brings its own reply, so post() returns none and the reply remains the test's,
    // here on the stack.
    request.reply = &reply;
    service->post(request);
    ASSERT_TRUE(outcome.answers.wait(WaitMs));
}

TEST_F(ChannelTest, UdpServiceStaysIdleAndRefusesRequests)
{
    auto *configuration = new AS102ServiceConfiguration();
    configuration->setParser(AS102MessageParser::instance());
    configuration->setInterceptor(new AS102AuthInterceptor());
    AS102Service *udp = AS102Service::create(configuration, &worker, sender());
    // Just the base pointer is set. That is enough for receive(), settle() and destroyService(),
    // but not for setLinkState().
    service = udp;
    // Configuration and interceptor were made in this thread; create() has moved both to the
    // worker together with the service.
    EXPECT_EQ(configuration->thread(), &worker);
    EXPECT_EQ(configuration->interceptor()->thread(), &worker);
    // A heartbeat passes the closed gate; no link state ever reaches the service.
    ASMessageRequest heartbeat(makeASMessageRef(new VELKLinkMessageBase(0x0082, false)), {0x8082});
    const std::unique_ptr<ASMessageReply> reply(service->request(heartbeat));
    Outcome outcome(reply.get());
    ASSERT_TRUE(outcome.errors.wait(WaitMs));
    // NetworkError and not MessagePermissionDenied: the heartbeat got through the gate and failed
    // at the idle link.
    EXPECT_EQ(outcome.error(), ASErrorCode::NetworkError);
    EXPECT_EQ(service->connectivityState(), ASService::Idle);
    EXPECT_TRUE(sent().isEmpty());
    // TearDown deletes the service; its configuration goes later in the worker.
}

} // namespace
