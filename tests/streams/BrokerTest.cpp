// The stream bus: topic life, delivery order, attributes and topic removal
// as scenarios (steps and the signals they must cause, in order), then the
// cases that need threads or object lifetimes of their own.
#include "broker.h"
#include "qt_printers.h"
#include "qt_wait.h"

#include <QCoreApplication>
#include <QMap>
#include <QPointer>
#include <QSignalSpy>
#include <QStringList>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

using koq::broker::Broker;
using koq::broker::Message;
using koq::broker::Publisher;
using koq::broker::Subscriber;
using koq::broker::SubscribeWrapper;
using koq::broker::Topic;
using koq::broker::WrappableSubscriber;

namespace {

// "T1" is (T1, 0), "T1/2" is (T1, 2).
Topic topicOf(const QString &text)
{
    // Text without a slash splits into one part, and an empty text into one empty part, so at(0)
    // exists even for "" and gives a topic with an empty name. The kind is narrowed to 8 bits:
    // "T1/256" would become (T1, 0).
    const QStringList parts = text.split(QLatin1Char('/'));
    return Topic(parts.at(0).toLatin1(), quint8(parts.size() > 1 ? parts.at(1).toUInt() : 0));
}

// The reverse of topicOf for the log. Kind 0 is left out, so a topic written "T1/0" in a step is
// logged as "T1", and expected lists have to use that short form.
QString textOf(const Topic &topic)
{
    QString out = QString::fromLatin1(topic.name());
    if (topic.kind()) {
        out += QLatin1Char('/') + QString::number(topic.kind());
    }
    return out;
}

// Runs a scenario on a broker in the test thread and writes every signal
// of the broker and of its subscribers to one log. Steps:
//   sub NAME TOPIC      subscribe a new subscriber called NAME
//   sub NAME            subscribe NAME again, on its current topic
//   unsub NAME          NAME asks to leave
//   pub TOPIC DATA      the owner publishes
//   attr NAME KEY VAL   NAME sets an attribute; attr! forces it
//   own TOPIC KEY VAL   the owner sets an attribute; own! forces it
//   remove TOPIC        the owner removes the topic (RemoveTopicMessage)
//   run                 the broker thread's queued work runs
class Scenario
{
public:
    // Connected before any step runs, so the log has the broker's signals from the first one on.
    // The lambdas have no receiver object and run inside the emit itself, which makes the order of
    // log lines the order of the signals.
    Scenario()
    {
        QObject::connect(&broker, &Broker::topicAdded, [this](Topic t) { log << "+topic " + textOf(t); });
        QObject::connect(&broker, &Broker::topicRemoved, [this](Topic t) { log << "-topic " + textOf(t); });
        QObject::connect(&broker, &Broker::topicAttributeChanged, [this](Topic t, int key, QVariant v) {
            log << QStringLiteral("attr %1 %2=%3").arg(textOf(t)).arg(key).arg(v.toString());
        });
        // The pointer is turned back into the step's name. This works because watch() enters the
        // name before the subscriber is handed to the broker; a pointer that is not in the map
        // would be logged with an empty name.
        QObject::connect(&broker, &Broker::subscriberAdded, [this](Subscriber *s, Topic t) {
            log << "+sub " + names.value(s) + " " + textOf(t);
        });
        QObject::connect(&broker, &Broker::subscriberRemoved,
                         [this](Subscriber *s) { log << "-sub " + names.value(s); });
        QObject::connect(&broker, &Broker::unknowTopicData, [this](Topic t, Message m) {
            log << "unknown " + textOf(t) + " " + QString::fromLatin1(m.data());
        });
    }
    // The subscribers go while the broker and the log still exist. Members are destroyed in
    // reverse order, the log before the broker, and a broker that ends tells the subscribers it
    // still has: their lambdas would then write to a destroyed log.
    ~Scenario() { qDeleteAll(subscribers); }

    // Carries out the steps in order and returns the whole log so far. What a step leaves queued
    // shows up only at a later "run"; without one it is missing from the result.
    QStringList run(const QStringList &steps)
    {
        for (const QString &step : steps) {
            // Empty parts are kept, and the scenarios use that to write an empty topic: "sub a "
            // gives {"sub", "a", ""} and "pub  x" gives {"pub", "", "x"}.
            const QStringList w = step.split(QLatin1Char(' '));
            const QString op = w.at(0);
            if (op == QLatin1String("sub")) {
                Subscriber *s = subscribers.value(w.at(1));
                if (!s) {
                    s = new Subscriber(&broker);
                    // Watched before subscribing, so that no signal of the new subscriber is
                    // missed and its name is known when subscriberAdded comes.
                    watch(w.at(1), s);
                }
                // The word count decides, not whether the topic is empty: "sub a " has three words
                // and asks for the empty topic, "sub a" has two and takes the topic the subscriber
                // carries, which it still has after leaving.
                Subscriber *got = broker.subscribe(w.size() > 2 ? topicOf(w.at(2)) : s->topic(), s);
                if (!got) {
                    log << "refused " + w.at(1);
                }
            } else if (op == QLatin1String("unsub")) {
                // NAME has to come from an earlier sub step; the map gives a null pointer for an
                // unknown one. The same holds for attr.
                subscribers.value(w.at(1))->unsubscribe();
            } else if (op == QLatin1String("pub")) {
                // value(2) gives an empty string when a step has no data word, where at(2) would
                // be out of range.
                broker.publish(Message(topicOf(w.at(1)), w.value(2).toLatin1(), 0));
            } else if (op == QLatin1String("attr") || op == QLatin1String("attr!")) {
                // Key and value are passed as ints, and the log prints the value through
                // toString(), so 131 comes back as "131". The "!" at the end of the step's name
                // becomes the force argument.
                subscribers.value(w.at(1))->setTopicAttribute(w.at(2).toInt(), w.at(3).toInt(),
                                                              op.endsWith('!'));
            } else if (op == QLatin1String("own") || op == QLatin1String("own!")) {
                broker.setTopicAttribute(topicOf(w.at(1)), w.at(2).toInt(), w.at(3).toInt(),
                                         op.endsWith('!'));
            } else if (op == QLatin1String("remove")) {
                // The message has no data, so a subscriber that receives it logs "b msg T1 " with
                // a trailing space, which the expected lists must contain.
                broker.publishSpecialMessage(Publisher::RemoveTopicMessage, Message(topicOf(w.at(1)), {}, 0));
            } else if (op == QLatin1String("run")) {
                // Delivers what is already posted to objects of this thread and returns; it does
                // not wait for anything. The scenario's broker lives in this thread, so its queued
                // joins and leaves happen here.
                QCoreApplication::sendPostedEvents();
            } else {
                // A mistyped step fails the test instead of being passed over; the remaining steps
                // still run.
                ADD_FAILURE() << "unknown step " << step.toStdString();
            }
        }
        return log;
    }

    Broker broker;

private:
    // Enters the subscriber in both directions, name to pointer for the steps and pointer to name
    // for the log, and logs its own signals.
    void watch(const QString &name, Subscriber *s)
    {
        subscribers.insert(name, s);
        names.insert(s, name);
        QObject::connect(s, &Subscriber::subscribed, [this, name] { log << name + " subscribed"; });
        // The reason is logged as its number: 0 after the subscriber asked to leave, 1 after its
        // topic was removed.
        QObject::connect(s, &Subscriber::unsubscribed, [this, name](int reason) {
            log << name + " unsubscribed " + QString::number(reason);
        });
        QObject::connect(s, &Subscriber::message, [this, name](Message m) {
            log << name + " msg " + textOf(m.topic()) + " " + QString::fromLatin1(m.data());
        });
    }

    QStringList log;
    QMap<QString, Subscriber *> subscribers;
    QMap<Subscriber *, QString> names;
};

// One scenario. The name becomes part of the test's name, so it must be unique in the table and
// made of letters, digits and underscores only.
struct Case
{
    const char *name;
    QStringList steps;
    QStringList expected;
};

class BrokerScenario : public ::testing::TestWithParam<Case>
{
};

// Each case gets a broker of its own, so ids, topics and attributes do not carry over. The whole
// log is compared: an extra signal or a changed order fails as much as a missing one.
TEST_P(BrokerScenario, Signals)
{
    Scenario scenario;
    EXPECT_EQ(scenario.run(GetParam().steps), GetParam().expected);
}

const QString Q = QStringLiteral("4627"); // the video quality attribute's key

// Joining and leaving take effect at the next "run", while pub, attr, own and remove act at once.
// So in "sub b T1", "pub T1 x", "run" only the earlier subscriber a gets x, and "+sub b T1"
// follows after it. Messages go to the newest subscriber first, which is why b's line stands
// before a's. Data for a topic nobody has joined is logged as unknown, but data for an empty topic
// leaves no line at all.
INSTANTIATE_TEST_SUITE_P(
    Bus, BrokerScenario,
    ::testing::Values(
        Case{"FirstSubscriberAddsTopicNewestServedFirst",
             {"sub a T1", "sub b T1", "run", "pub T1 x"},
             {"+sub a T1", "+topic T1", "a subscribed", "+sub b T1", "b subscribed", "b msg T1 x",
              "a msg T1 x"}},
        Case{"TopicRemovedOnlyWhenTheLastLeaves",
             {"sub a T1", "sub b T1", "run", "unsub a", "run", "pub T1 y", "unsub b", "run"},
             {"+sub a T1", "+topic T1", "a subscribed", "+sub b T1", "b subscribed", "-sub a",
              "a unsubscribed 0", "b msg T1 y", "-sub b", "b unsubscribed 0", "-topic T1"}},
        Case{"TopicsAreNameAndKind",
             {"sub a T1/1", "sub b T1/2", "run", "pub T1/2 v", "pub T1 w"},
             {"+sub a T1/1", "+topic T1/1", "a subscribed", "+sub b T1/2", "+topic T1/2", "b subscribed",
              "b msg T1/2 v", "unknown T1 w"}},
        Case{"EmptyTopicRefused", {"sub a ", "run", "pub  x"}, {"refused a"}},
        Case{"PublishBeforeTheAdditionRunsMissesTheNewSubscriber",
             {"sub a T1", "run", "sub b T1", "pub T1 x", "run"},
             {"+sub a T1", "+topic T1", "a subscribed", "a msg T1 x", "+sub b T1", "b subscribed"}},
        Case{"PublishWithoutSubscribersIsUnknownData",
             {"sub a T1", "pub T1 x", "run"},
             {"unknown T1 x", "+sub a T1", "+topic T1", "a subscribed"}},
        Case{"LeavingTwiceEmitsNothingTheSecondTime",
             {"sub a T1", "run", "unsub a", "run", "unsub a", "run"},
             {"+sub a T1", "+topic T1", "a subscribed", "-sub a", "a unsubscribed 0", "-topic T1"}},
        Case{"SubscribedTwiceStandsTwice",
             {"sub a T1", "sub a", "run", "pub T1 x", "unsub a", "run", "pub T1 y", "unsub a", "run"},
             {"+sub a T1", "+topic T1", "a subscribed", "+sub a T1", "a subscribed", "a msg T1 x",
              "a msg T1 x", "-sub a", "a unsubscribed 0", "a msg T1 y", "-sub a", "a unsubscribed 0",
              "-topic T1"}},
        Case{"RemoveTopicTellsEverySubscriberNewestFirst",
             {"sub a T1", "sub b T1", "sub c T2", "run", "remove T1", "pub T1 x", "unsub a", "run"},
             {"+sub a T1", "+topic T1", "a subscribed", "+sub b T1", "b subscribed", "+sub c T2", "+topic T2",
              "c subscribed", "b msg T1 ", "-sub b", "b unsubscribed 1", "a msg T1 ", "-sub a",
              "a unsubscribed 1", "-topic T1", "unknown T1 x"}},
        Case{"RemoveTopicWithoutSubscribersStillReportsIt", {"remove T9"}, {"-topic T9"}},
        Case{"AttributeReportedOnChangeOnlyUnlessForced",
             {"sub a T1", "run", "attr a 4627 131", "attr a 4627 131", "attr! a 4627 131", "attr a 4627 132",
              "attr a 4627 131", "attr a 7 1"},
             {"+sub a T1", "+topic T1", "a subscribed", "attr T1 4627=131", "attr T1 4627=131",
              "attr T1 4627=132", "attr T1 4627=131", "attr T1 7=1"}},
        Case{"AttributeSetBeforeJoiningIsLost",
             {"sub a T1", "attr a 4627 131", "run", "attr a 4627 131"},
             {"+sub a T1", "+topic T1", "a subscribed", "attr T1 4627=131"}},
        Case{"AttributeOfASubscriberThatLeftIsIgnored",
             {"sub a T1", "sub b T1", "run", "unsub a", "run", "attr a 4627 131"},
             {"+sub a T1", "+topic T1", "a subscribed", "+sub b T1", "b subscribed", "-sub a",
              "a unsubscribed 0"}},
        Case{"TopicComingBackStartsWithoutAttributes",
             {"sub a T1", "run", "attr a 4627 131", "unsub a", "run", "sub a", "run", "attr a 4627 131"},
             {"+sub a T1", "+topic T1", "a subscribed", "attr T1 4627=131", "-sub a", "a unsubscribed 0",
              "-topic T1", "+sub a T1", "+topic T1", "a subscribed", "attr T1 4627=131"}},
        Case{"OwnerSetsAttributesWithoutSubscribers",
             {"own T1 4627 129", "own T1 4627 129", "own! T1 4627 129", "remove T1", "own T1 4627 129"},
             {"attr T1 4627=129", "attr T1 4627=129", "-topic T1", "attr T1 4627=129"}}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

TEST(Broker, TopicOrderIsBytewiseThenKind)
{
    // The name decides before the kind: the higher kind 9 does not move A behind B.
    EXPECT_LT(Topic("A", 9), Topic("B", 0));
    EXPECT_LT(Topic("AB", 0), Topic("ABC", 0));      // a proper prefix first
    EXPECT_LT(Topic("A\x7f", 0), Topic("A\x80", 0)); // bytes unsigned
    // Kinds compare unsigned as well: as a signed byte 200 would be -56 and come before 1.
    EXPECT_LT(Topic("A", 1), Topic("A", 200));
    // A topic is not less than itself, which sorted containers need to recognise equal keys.
    EXPECT_FALSE(Topic("A", 1) < Topic("A", 1));
    EXPECT_EQ(Topic("A", 1), Topic("A", 1));
    EXPECT_NE(Topic("A", 1), Topic("A", 2));
    EXPECT_FALSE(Topic().isValid());
}

TEST(Broker, DeliveredMessageNamesItsBrokerButTheRemovalMessageOnlyWhenSet)
{
    Broker broker;
    // Without a subscriber given, subscribe() makes one and returns it; the test deletes it at the
    // end.
    Subscriber *s = broker.subscribe(Topic("T1", 0));
    // The subscriber joins only here. Published before this, the message would be unknown data and
    // never reach it.
    QCoreApplication::sendPostedEvents();
    QList<Message> got;
    QObject::connect(s, &Subscriber::message, [&](const Message &m) { got << m; });
    broker.publish(Message(Topic("T1", 0), "x", 42));
    broker.publishSpecialMessage(Publisher::RemoveTopicMessage, Message(Topic("T1", 0), {}, 0));
    ASSERT_EQ(got.size(), 2);
    // The message was built without a broker, so publish() has filled it in. The removal message
    // is passed on as it was given, and its broker stays null.
    EXPECT_EQ(got.at(0).broker(), &broker);
    EXPECT_EQ(got.at(0).timestamp(), 42);
    EXPECT_EQ(got.at(1).broker(), nullptr);
    delete s;
}

// The payload has to reach a slot without its bytes being copied, while a property changed in a
// copy must not show in the original.
TEST(Broker, CopiesShareThePayload)
{
    Broker broker;
    Subscriber *s = broker.subscribe(Topic("T1", 0));
    QCoreApplication::sendPostedEvents();
    QByteArray seen;
    QObject::connect(s, &Subscriber::message, [&](const Message &m) { seen = m.data(); });
    const QByteArray payload(1500, 'v');
    Message m(Topic("T1", 0), payload, 0);
    m.setProperty(koq::broker::CloudDeviceVideoFormatProperty, QVariant::fromValue<quint8>(7));
    broker.publish(m);
    // Compares addresses, not contents: a copy of the bytes anywhere on the way would have equal
    // contents and still fail here.
    EXPECT_EQ(seen.constData(), payload.constData());
    Message changed = m;
    changed.setProperty(koq::broker::CloudDeviceVideoFormatProperty, QVariant::fromValue<quint8>(8));
    // Setting 8 in the copy leaves the 7 of the original.
    EXPECT_EQ(m.property(koq::broker::CloudDeviceVideoFormatProperty).toUInt(), 7u);
    EXPECT_FALSE(m.property(QStringLiteral("missing")).isValid());
    delete s;
}

TEST(Broker, UpdateFormatMarkerIsRecognisedByIdentity)
{
    EXPECT_TRUE(koq::broker::isUpdateFormatMarker(koq::broker::updateFormatMarker()));
    // A QByteArray copy shares its storage with the original, so the marker is still recognised
    // after being passed by value.
    const QByteArray copy = koq::broker::updateFormatMarker();
    EXPECT_TRUE(koq::broker::isUpdateFormatMarker(copy));
    // An array with storage of its own is not the marker, whatever its text, so ordinary data
    // cannot be mistaken for it.
    EXPECT_FALSE(koq::broker::isUpdateFormatMarker(QByteArray("update_format")));
}

TEST(Broker, DestructionTellsTheRemainingSubscribersAndRemovesNoTopic)
{
    auto *broker = new Broker;
    Subscriber *a = broker->subscribe(Topic("T1", 0));
    Subscriber *b = broker->subscribe(Topic("T2", 3));
    Subscriber *left = broker->subscribe(Topic("T2", 3));
    QCoreApplication::sendPostedEvents();
    // The queue is not run after this, so the broker is destroyed with the request to leave still
    // pending.
    left->unsubscribe();
    QSignalSpy removed(broker, &Broker::topicRemoved);
    QSignalSpy aGone(a, &Subscriber::unsubscribed);
    QSignalSpy bGone(b, &Subscriber::unsubscribed);
    QSignalSpy leftGone(left, &Subscriber::unsubscribed);
    delete broker;
    // The spies have their counts as soon as delete returns, with no event loop in between. Two
    // topics ended with the broker, yet neither is reported as removed.
    EXPECT_EQ(removed.count(), 0);
    ASSERT_EQ(aGone.count(), 1);
    EXPECT_EQ(aGone.at(0).at(0).toInt(), int(Subscriber::TopicRemoved));
    ASSERT_EQ(bGone.count(), 1);
    // Whoever has already asked to leave is not told of the broker's end, although b on the same
    // topic is.
    EXPECT_EQ(leftGone.count(), 0);
    // Subscribers outlive their broker here, so their destructors must not reach for it.
    delete a;
    delete b;
    delete left;
}

TEST(Broker, IdsRiseFromOneAndStayUniqueAcrossThreads)
{
    Broker broker;
    Subscriber *first = broker.subscribe(Topic("T1", 0));
    Subscriber *second = broker.subscribe(Topic("T1", 0));
    EXPECT_EQ(first->id(), 1u);
    EXPECT_EQ(second->id(), 2u);
    // A subscriber that has never subscribed has id 0 and uses up no number.
    EXPECT_EQ(Subscriber().id(), 0u);

    constexpr int Threads = 4, PerThread = 500;
    std::vector<std::vector<quint64>> ids(Threads);
    // Made in the test thread, so that as QObjects they belong to it; only the subscribe calls
    // come from the other threads.
    std::vector<std::unique_ptr<Subscriber>> made(Threads * PerThread);
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        for (int i = 0; i < PerThread; ++i) {
            made[size_t(t * PerThread + i)] = std::make_unique<Subscriber>();
        }
        // t is captured by value because the loop goes on changing it. The outer vector has its
        // full size already, so each thread appends to its own inner list and no lock is needed.
        threads.emplace_back([&, t] {
            for (int i = 0; i < PerThread; ++i) {
                ids[size_t(t)].push_back(
                    broker.subscribe(Topic("T2", 0), made[size_t(t * PerThread + i)].get())->id());
            }
        });
    }
    for (auto &th : threads) {
        th.join();
    }
    std::set<quint64> unique;
    for (const auto &list : ids) {
        // Within one thread the ids rise, though with gaps where other threads drew numbers in
        // between. Equal neighbours would pass this check; the size of the set below rules them
        // out.
        EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
        unique.insert(list.begin(), list.end());
    }
    EXPECT_EQ(unique.size(), size_t(Threads * PerThread));
    // 1 and 2 went to first and second, so the 2000 subscribers start at 3.
    EXPECT_EQ(*unique.begin(), 3u);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(broker.subscriberCount(Topic("T2", 0)), Threads * PerThread);
    made.clear(); // destroyed while subscribed: dropped by the broker
    QSignalSpy removed(&broker, &Broker::topicRemoved);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(broker.subscriberCount(Topic("T2", 0)), 0);
    // One removal for 2000 subscribers: T2 ends once, and T1 stays because first and second are
    // still on it.
    ASSERT_EQ(removed.count(), 1);
    delete first;
    delete second;
}

// A subscriber destroyed without leaving is never called again; its topic
// ends when it was the last one (no subscriberRemoved: the pointer is gone).
TEST(Broker, DestroyedSubscriberIsNeverCalledAndItsTopicEnds)
{
    Broker broker;
    QSignalSpy removedSub(&broker, &Broker::subscriberRemoved);
    QSignalSpy removedTopic(&broker, &Broker::topicRemoved);
    auto *gone = new Subscriber;
    Subscriber *stays = broker.subscribe(Topic("T1", 0));
    // Joins after stays and is therefore served first, so the publish after its deletion meets the
    // destroyed entry before the living one.
    broker.subscribe(Topic("T1", 0), gone);
    auto *early = new Subscriber;
    broker.subscribe(Topic("T2", 0), early);
    delete early; // destroyed before it could join
    QCoreApplication::sendPostedEvents();
    // T2 is not there: its only subscriber was gone by the time the queued join ran.
    EXPECT_EQ(broker.topics(), QVector<Topic>{Topic("T1", 0)});
    int staysGot = 0;
    QObject::connect(stays, &Subscriber::message, [&] { ++staysGot; });
    delete gone;
    broker.publish(Message(Topic("T1", 0), "x", 0)); // before the broker has dropped it
    // The destroyed subscriber was skipped and the delivery went on to the next.
    EXPECT_EQ(staysGot, 1);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(broker.subscriberCount(Topic("T1", 0)), 1);
    EXPECT_EQ(removedTopic.count(), 0);
    delete stays;
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(removedSub.count(), 0);
    EXPECT_EQ(removedTopic.count(), 1);
    EXPECT_TRUE(broker.topics().isEmpty());
}

// A consumer that deletes its subscriber from the message slot that the
// broker is calling: the rest of the publish goes on.
TEST(Broker, SubscriberDeletedInsideItsOwnDelivery)
{
    Broker broker;
    Subscriber *older = broker.subscribe(Topic("T1", 0));
    // The newer one is served first, so it deletes itself while older is still to be called.
    Subscriber *newer = broker.subscribe(Topic("T1", 0));
    QCoreApplication::sendPostedEvents();
    int olderGot = 0;
    QObject::connect(newer, &Subscriber::message, [&] { delete newer; });
    QObject::connect(older, &Subscriber::message, [&] { ++olderGot; });
    broker.publish(Message(Topic("T1", 0), "x", 0));
    // No events run between the two publishes, so the second one also has to cope with a
    // subscriber that has only just been deleted.
    broker.publish(Message(Topic("T1", 0), "y", 0));
    EXPECT_EQ(olderGot, 2);
    delete older;
}

// Records what arrives and in which thread. As a receiver object it gets signals emitted in
// another thread queued into its own, which is what the threaded tests rely on.
class Collector : public QObject
{
    Q_OBJECT
public:
    std::atomic<int> count{0};
    std::atomic<bool> inOrder{true};
    std::atomic<QThread *> thread{nullptr};
    // -1 means not told yet; 0 would not do, as it is a valid reason.
    std::atomic<int> unsubscribed{-1};
public slots:
    void onMessage(const koq::broker::Message &m)
    {
        // Expects the publisher to number its messages from 0, so the next timestamp equals the
        // count so far. If 1 were lost, 2 would arrive at count 1 and clear the flag, which then
        // stays cleared.
        if (m.timestamp() != count) {
            inOrder = false;
        }
        ++count;
        thread = QThread::currentThread();
    }
    void onUnsubscribed(int reason) { unsubscribed = reason; }
};

// The broker in a thread of its own, the consumer in the test thread:
// messages arrive in the consumer's thread in publish order; unsubscribe
// from there reaches the broker.
TEST(Broker, AcrossThreadsInOrder)
{
    QThread brokerThread;
    brokerThread.start();
    auto *broker = new Broker;
    // Moved before anything is subscribed, so the join is already carried out in the broker's
    // thread.
    broker->moveToThread(&brokerThread);
    QSignalSpy added(broker, &Broker::topicAdded);
    QSignalSpy removed(broker, &Broker::topicRemoved);
    Collector collector;
    Subscriber *s = broker->subscribe(Topic("T1", 0));
    QObject::connect(s, &Subscriber::message, &collector, &Collector::onMessage);
    QObject::connect(s, &Subscriber::unsubscribed, &collector, &Collector::onUnsubscribed);
    // Waits until the topic exists, so that the first message finds its subscriber.
    ASSERT_TRUE(added.wait(5000));

    constexpr int N = 10000;
    for (int i = 0; i < N; ++i) {
        broker->publishAsync(Message(Topic("T1", 0), "x", i));
    }
    ASSERT_EVENTUALLY(collector.count == N, 10000);
    EXPECT_TRUE(collector.inOrder);
    // The slot ran in the test thread, although the broker delivers from its own.
    EXPECT_EQ(collector.thread.load(), QThread::currentThread());

    s->unsubscribe();
    ASSERT_EVENTUALLY(removed.count() == 1, 5000);
    // Awaited separately from the topic's removal: this one is recorded in the test thread and the
    // other comes from the broker's, so either may be seen first.
    ASSERT_EVENTUALLY(collector.unsubscribed == int(Subscriber::None), 5000);
    delete s;
    QMetaObject::invokeMethod(broker, &QObject::deleteLater);
    brokerThread.quit();
    // A QThread object must not be destroyed while its thread is still running.
    brokerThread.wait();
}

// Consumers in another thread come and go (some without leaving first)
// while the broker thread publishes; nothing reaches a destroyed one.
TEST(Broker, SubscribersDestroyedInAnotherThreadWhilePublishing)
{
    Broker broker;
    QThread consumers;
    consumers.start();
    std::atomic<bool> done{false};
    std::atomic<int> rounds{0};
    QObject worker;
    // The worker belongs to the consumers' thread, so the lambda below is queued and runs there,
    // and the subscribers it makes belong to that thread too.
    worker.moveToThread(&consumers);
    QMetaObject::invokeMethod(&worker, [&] {
        for (int i = 0; i < 300; ++i) {
            auto *s = new WrappableSubscriber;
            broker.subscribe(Topic("T1", 0), s);
            // Gives the broker time to take the subscriber in and start delivering, so that the
            // deletion can fall into the middle of a publish.
            QThread::usleep(200);
            // Odd rounds ask to leave before the deletion and even ones do not: 150 of each.
            if (i % 2) {
                s->unsubscribe();
            }
            QCoreApplication::processEvents();
            delete s;
            ++rounds;
        }
        done = true;
    });
    int published = 0;
    while (!done) {
        broker.publish(Message(Topic("T1", 0), "x", published++));
        // The broker lives in this thread, so its queued joins and leaves are carried out here,
        // between two publishes.
        QCoreApplication::processEvents();
    }
    // Joins and leaves queued by the last rounds may still be waiting when done is seen; the topic
    // can be gone only after they have run.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(rounds, 300);
    EXPECT_TRUE(broker.topics().isEmpty());
    consumers.quit();
    consumers.wait();
}

// A wrapper gets each message in handleMessage() and passes its result on by emitting message();
// the subscriber then delivers that in place of the original.
class Upper : public SubscribeWrapper
{
    Q_OBJECT
public:
    using SubscribeWrapper::SubscribeWrapper;
    void handleMessage(const koq::broker::Message &msg) override
    {
        // Works on a copy, as the incoming message is const; setting new data in it leaves the
        // received one as it was.
        Message out = msg;
        out.setData(msg.data().toUpper());
        emit message(out);
    }
};

TEST(Broker, WrapperTransformsAndCanBeReplacedOrRemoved)
{
    Broker broker;
    auto *s = new WrappableSubscriber(&broker);
    broker.subscribe(Topic("T1", 0), s);
    QCoreApplication::sendPostedEvents();
    QStringList got;
    QObject::connect(s, &Subscriber::message,
                     [&](const Message &m) { got << QString::fromLatin1(m.data()); });
    auto publish = [&](const char *data) {
        broker.publish(Message(Topic("T1", 0), data, 0));
        QCoreApplication::sendPostedEvents(); // the hop into the subscriber's thread
    };

    publish("a");
    // A QPointer becomes null when its object is destroyed, which is how the test sees the
    // deletion below.
    QPointer<Upper> first = new Upper;
    s->setWrapper(first);
    // Taken for a replacement, this would delete the wrapper that is still in use.
    s->setWrapper(first); // the current one again: nothing changes
    publish("b");
    EXPECT_EQ(s->wrapper(), first.data());
    s->setWrapper(new Upper);
    // Deferred deletions are not carried out by a plain sendPostedEvents() outside an event loop,
    // so they are asked for by type.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull()) << "a replaced wrapper is deleted later";
    publish("c");
    s->setWrapper(nullptr);
    publish("d");
    // "a" came before any wrapper and "d" after its removal, both unchanged. Each message arrives
    // once, so a wrapped one is not delivered in its original form as well.
    EXPECT_EQ(got, (QStringList{"a", "B", "C", "d"}));
    delete s;
}

TEST(Broker, PublisherRemovesATopicFromAnotherThread)
{
    QThread brokerThread;
    brokerThread.start();
    auto *broker = new Broker;
    broker->moveToThread(&brokerThread);
    QSignalSpy added(broker, &Broker::topicAdded);
    Collector collector;
    Subscriber *s = broker->subscribe(Topic("T1", 4));
    QObject::connect(s, &Subscriber::unsubscribed, &collector, &Collector::onUnsubscribed);
    ASSERT_TRUE(added.wait(5000));
    // No publisher is made for an invalid topic; the caller gets null.
    EXPECT_EQ(broker->createPublisher(Topic()), nullptr);
    Publisher *publisher = broker->createPublisher(Topic("T1", 4));
    ASSERT_NE(publisher, nullptr);
    // Called in the test thread while the broker runs in its own. The kind has to match too: the
    // subscriber is on (T1, 4), and (T1, 0) would be another topic.
    publisher->publishSpecial(Publisher::RemoveTopicMessage, Message(Topic("T1", 4), {}, 0));
    publisher->deleteLater();
    ASSERT_EVENTUALLY(collector.unsubscribed == int(Subscriber::TopicRemoved), 5000);
    // Deleted only after it was told of the removal; earlier, there would be nobody left to tell
    // and the wait above would time out.
    delete s;
    QMetaObject::invokeMethod(broker, &QObject::deleteLater);
    brokerThread.quit();
    brokerThread.wait();
}

} // namespace

#include "BrokerTest.moc"
