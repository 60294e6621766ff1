// Interception methods and the interceptor chain.
#include "ChainDataStreamInterceptor.h"

#include <QThread>
#include <gtest/gtest.h>

namespace {

using Method = DataStreamInterceptionMethod;
using MethodPtr = std::shared_ptr<Method>;

// A step whose behaviour is given by a function; counts its calls.
class FnInterceptor : public DataStreamInterceptor
{
public:
    // fn must hold a callable: intercept() invokes it unchecked, and an empty std::function would
    // throw std::bad_function_call.
    explicit FnInterceptor(std::function<bool(const MethodPtr &)> fn) : m_fn(std::move(fn)) {}
    bool intercept(MethodPtr method) override
    {
        // Recorded before m_fn runs, since m_fn may replace the message; seen thus holds what
        // arrived, not what was passed on.
        seen.append(method->message().toString());
        return m_fn(method);
    }
    QStringList seen;

private:
    std::function<bool(const MethodPtr &)> m_fn;
};

// Calling next() is what hands the message on; the returned bool is a separate answer to the
// caller.
bool pass(const MethodPtr &m)
{
    m->next();
    return true;
}

bool drop(const MethodPtr &)
{
    return false;
}

bool splitInThree(const MethodPtr &m)
{
    // Read once before the loop because setMessage() overwrites the message. Reading it inside
    // would pile up the suffixes: "m1", "m12", "m123" instead of "m1", "m2", "m3".
    const QString text = m->message().toString();
    for (int i = 1; i <= 3; ++i) {
        m->setMessage(text + QString::number(i));
        m->next();
    }
    return true;
}

bool upper(const MethodPtr &m)
{
    m->setMessage(m->message().toString().toUpper());
    m->next();
    return true;
}

// The two fields are independent: a message can be lost further down the chain while result is
// still true.
struct Outcome
{
    QStringList delivered;
    bool result = false;
};

// Sends one message through the interceptor and collects whatever reaches the end. The
// continuation holds a reference to the local r, so it may only run before this function returns;
// an interceptor that kept the method and continued it later would write to a dead object.
Outcome run(DataStreamInterceptor &interceptor, const QString &message)
{
    Outcome r;
    auto method = std::make_shared<DefaultDataStreamInterceptionMethod>(
        nullptr, message, Method::Read,
        [&r](const MethodPtr &m) { r.delivered.append(m->message().toString()); });
    r.result = interceptor.intercept(method);
    return r;
}

TEST(DataStreamInterceptionMethod, FlagsOwnerAndContinuation)
{
    QObject owner;
    auto broadcast = std::make_shared<DefaultDataStreamInterceptionMethod>(&owner, QByteArray("x"),
                                                                           Method::Broadcast | Method::Write);
    EXPECT_TRUE(broadcast->hasFlags(Method::Write));
    EXPECT_TRUE(broadcast->hasFlags(Method::Broadcast));
    EXPECT_FALSE(broadcast->hasFlags(Method::Read));
    // Bits 31 and 0 are set together; the cast keeps the comparison unsigned on both sides.
    EXPECT_EQ(unsigned(Method::Broadcast | Method::Write), 0x80000001u);
    EXPECT_EQ(broadcast->owner(), &owner);
    broadcast->next(); // no continuation: nothing happens

    auto read = std::make_shared<DefaultDataStreamInterceptionMethod>(nullptr, QByteArray("y"), Method::Read);
    EXPECT_FALSE(read->hasFlags(Method::Write));
    int calls = 0;
    // Set before clone(), so the copy is expected to carry it too: one call through copy and one
    // through read make 2.
    read->setContinuation([&calls](const MethodPtr &) { ++calls; });
    const MethodPtr copy = read->clone();
    EXPECT_NE(copy, read);
    EXPECT_EQ(copy->message(), read->message());
    EXPECT_TRUE(copy->hasFlags(Method::Read));
    copy->next();
    read->next();
    EXPECT_EQ(calls, 2);
}

TEST(ChainDataStreamInterceptor, PassesMessagesThroughItsMembersInOrder)
{
    // Each case puts "m" through first and then upper. secondSees lists the messages before upper
    // changes them, delivered the ones after, and result is what first returned.
    struct Case
    {
        const char *name;
        std::function<bool(const MethodPtr &)> first;
        QStringList secondSees;
        QStringList delivered;
        bool result;
    } cases[] = {
        {"pass", pass, {"m"}, {"M"}, true},
        {"drop", drop, {}, {}, false},
        {"split", splitInThree, {"m1", "m2", "m3"}, {"M1", "M2", "M3"}, true},
        {"clone",
         [](const MethodPtr &m) {
             // Only the clone is continued, so one delivery is expected although the original
             // never moves on.
             m->clone()->next();
             return true;
         },
         {"m"},
         {"M"},
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // New interceptors for each case, so seen starts empty. They are declared before the
        // chain, which holds their addresses, and so outlive it.
        FnInterceptor first(c.first);
        FnInterceptor second(upper);
        ChainDataStreamInterceptor chain({&first, &second});
        const Outcome r = run(chain, QStringLiteral("m"));
        EXPECT_EQ(second.seen, c.secondSees);
        EXPECT_EQ(r.delivered, c.delivered);
        EXPECT_EQ(r.result, c.result);
    }
}

TEST(ChainDataStreamInterceptor, SplitsReachEveryLaterMember)
{
    FnInterceptor a(splitInThree);
    FnInterceptor b(splitInThree);
    FnInterceptor c(upper);
    ChainDataStreamInterceptor chain(QList<DataStreamInterceptor *>{&a});
    chain.addInterceptors({&b, &c});
    const Outcome r = run(chain, QStringLiteral("x"));
    EXPECT_EQ(b.seen.size(), 3);
    // a turns "x" into x1 to x3 and b splits each again, x11 to x33: 3 * 3 = 9 messages for c.
    EXPECT_EQ(c.seen.size(), 9);
    EXPECT_EQ(r.delivered.first(), QStringLiteral("X11"));
    EXPECT_EQ(r.delivered.last(), QStringLiteral("X33"));
}

TEST(ChainDataStreamInterceptor, EmptyChainPassesAndNullMemberDrops)
{
    ChainDataStreamInterceptor empty;
    const Outcome passed = run(empty, QStringLiteral("m"));
    EXPECT_EQ(passed.delivered, QStringList{QStringLiteral("m")});
    EXPECT_TRUE(passed.result);

    FnInterceptor first(pass);
    ChainDataStreamInterceptor withNull({&first, nullptr});
    const Outcome dropped = run(withNull, QStringLiteral("m"));
    EXPECT_TRUE(dropped.delivered.isEmpty());
    EXPECT_TRUE(dropped.result); // the chain answers with its first member's result
}

TEST(ChainDataStreamInterceptor, MovesItsMembersWithIt)
{
    // Never started, as only the thread affinity is compared. Declared first so that it is
    // destroyed after the objects assigned to it.
    QThread thread;
    FnInterceptor a(pass);
    FnInterceptor b(pass);
    ChainDataStreamInterceptor chain({&a, &b});
    chain.moveToThread(&thread);
    EXPECT_EQ(chain.thread(), &thread);
    EXPECT_EQ(a.thread(), &thread);
    EXPECT_EQ(b.thread(), &thread);
}

} // namespace
