#pragma once
// Routing of answers to the requests a SIP connection sends. The sender of
// a request hands a route along with it; the connection's router files the
// route under the request's Call-ID and passes it the one message that
// settles it: the final answer, or a failure.
//
//   SIPRoute                 receives messages
//   +- SIOptionHandleRoute   handles them; option bit 0: delete itself
//   |  |                     after its final message
//   |  +- SIPRouteFunc       hands them to a function
//   +- SIPRouter             files routes
//      +- SIPSimpleRouter    by key, under a mutex; each route gets at most
//                            one message from dispatch
//
// The router does not own its routes; each route belongs to its QObject
// parent (the sender of the request).
#include <QHash>
#include <QMetaType>
#include <QMutex>
#include <QObject>
#include <QString>

#include <functional>

namespace siplayer {
struct Event;
}

struct SIPError
{
    int code = 0; // 0: none; the codes are those of SIPConnection
    QString text;
    QString detail;
};

struct SIPMessage
{
    enum Flag
    {
        Final = 0x1
    };

    QString key;                            // Call-ID of the request concerned; empty for broadcasts
    const siplayer::Event *event = nullptr; // valid only while the message is delivered
    SIPError error;
    int flags = 0;
    int broadcast = 0; // 1: for every route of the router
};
Q_DECLARE_METATYPE(SIPMessage)

class SIPRoute : public QObject
{
    Q_OBJECT
public:
    explicit SIPRoute(QObject *parent = nullptr);

    virtual void receive(const SIPMessage &message) = 0;
    virtual bool match(const SIPMessage &message) = 0;
    virtual QString key() = 0;
    virtual void setKey(const QString &key);
};
Q_DECLARE_METATYPE(SIPRoute *)

class SIOptionHandleRoute : public SIPRoute
{
    Q_OBJECT
public:
    enum Option
    {
        DeleteAfterFinal = 0x1
    };

    explicit SIOptionHandleRoute(QObject *parent = nullptr);

    int options() const { return m_options; }
    void setOptions(int options) { m_options = options; }

    void receive(const SIPMessage &message) override;
    virtual void handle(const SIPMessage &message) = 0;

private:
    int m_options = 0;
};

class SIPRouteFunc : public SIOptionHandleRoute
{
    Q_OBJECT
public:
    using Function = std::function<void(SIPRoute *route, const SIPMessage &message)>;

    explicit SIPRouteFunc(Function function = {}, QObject *parent = nullptr);
    static SIPRouteFunc *create(Function function, QObject *parent = nullptr);

    void setFunction(Function function) { m_function = std::move(function); }

    bool match(const SIPMessage &message) override;
    QString key() override;
    void setKey(const QString &key) override;
    void handle(const SIPMessage &message) override;

private:
    Function m_function;
    QString m_key;
};

class SIPRouter : public SIPRoute
{
    Q_OBJECT
public:
    using SIPRoute::SIPRoute;

    virtual int addRoute(SIPRoute *route) = 0;
    virtual int removeRoute(SIPRoute *route) = 0;
    virtual void broadcast(const SIPMessage &message) = 0;
};

class SIPSimpleRouter : public SIPRouter
{
    Q_OBJECT
public:
    // Results of addRoute and removeRoute.
    enum Result
    {
        Ok = 0,
        KeyTaken = 1,
        NotFiled = 2,
        NoRoute = 3
    };

    explicit SIPSimpleRouter(QObject *parent = nullptr);

    int addRoute(SIPRoute *route) override;
    int removeRoute(SIPRoute *route) override;
    void broadcast(const SIPMessage &message) override;

    void receive(const SIPMessage &message) override;
    bool match(const SIPMessage &message) override;
    QString key() override;
    void setKey(const QString &key) override;

public slots:
    void onRouteDestroyed();

private:
    QMutex m_mutex;
    QHash<QString, SIPRoute *> m_routes;
};
