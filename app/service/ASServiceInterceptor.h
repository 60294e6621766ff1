#pragma once
// What every request a service sends and every message it receives passes
// first: the interceptor lets it through (its request / reply signal, which
// the service listens to), drops it, or fails the request.

#include "ASMessage.h"

#include <QByteArray>
#include <QObject>

class ASService;
class QThread;

class ASServiceInterceptor : public QObject
{
    Q_OBJECT
public:
    explicit ASServiceInterceptor(QObject *parent = nullptr);
    ~ASServiceInterceptor() override;

    virtual void moveToThread(QThread *thread) = 0;

signals:
    void request(ASService *service, ASMessageRequest request);
    void reply(ASService *service, ASMessageRef msgRef, QByteArray rawData);

public slots:
    // Called by the service in its own thread.
    virtual void handleRequest(ASService *service, ASMessageRequest request) = 0;
    virtual void handleReply(ASService *service, ASMessageRef msgRef, QByteArray rawData) = 0;
    // Does nothing.
    virtual void handleConnectivityStateChanged(ASService *service, int state);
};

// The sign-in gate of a link. Until the cloud has accepted a sign-in on the
// link, only the link's own messages (key exchange, heartbeat) and the
// sign-in messages pass:
//
//   closed --0x8092 with result bit 7 set--> open
//     ^                                        |
//     +------0x8092 with bit 7 clear-----------+
//
// A refused request fails with 1003001 and nothing is sent; a refused
// message is dropped (a request waiting for it times out). Only sign-in
// replies move the gate: after a reconnection it stays open until the next
// one says otherwise (the cloud is the authority; the gate only keeps the
// program from asking before it may). Service's thread only.
class ASSignInGate : public ASServiceInterceptor
{
    Q_OBJECT
public:
    bool authenticated() const { return _authenticated; }

    void moveToThread(QThread *thread) override;

public slots:
    void handleRequest(ASService *service, ASMessageRequest request) override;
    void handleReply(ASService *service, ASMessageRef msgRef, QByteArray rawData) override;

protected:
    ASSignInGate(const QList<quint16> &requests, const QList<quint16> &replies, QObject *parent);
    // The result byte of the link's sign-in reply, or -1 when the message is
    // not of that class.
    virtual int signInResult(const ASMessage &message) const = 0;

private:
    const QList<quint16> _requests;
    const QList<quint16> _replies;
    bool _authenticated = false;
};

// TCP: requests 0x0081, 0x0082, 0x0092, 0x0093, 0x0094, 0x0099, 0x009A;
// replies 0x8010, 0x8011, 0x8082, 0x8092, 0x8099, 0x809A, 0x809B.
class AS101AuthInterceptor : public ASSignInGate
{
    Q_OBJECT
public:
    explicit AS101AuthInterceptor(QObject *parent = nullptr);

protected:
    int signInResult(const ASMessage &message) const override;
};

// UDP: requests 0x0010, 0x0082, 0x0093; replies 0x8010, 0x8011, 0x8082, 0x8092.
class AS102AuthInterceptor : public ASSignInGate
{
    Q_OBJECT
public:
    explicit AS102AuthInterceptor(QObject *parent = nullptr);

protected:
    int signInResult(const ASMessage &message) const override;
};

// An interceptor that hands everything on through its pipeline signals, and
// whose onRequest / onReply re-emit as its own request / reply: a link to
// chain one interceptor behind another. Nothing in the program makes one.
class ASMessageInterceptPiepeline : public ASServiceInterceptor
{
    Q_OBJECT
public:
    explicit ASMessageInterceptPiepeline(QObject *parent = nullptr);

    void moveToThread(QThread *thread) override;

signals:
    void pipelineRequest(ASService *service, ASMessageRequest request);
    void pipelineReply(ASService *service, ASMessageRef msgRef, QByteArray rawData);
    void pipelineConnectivityStateChanged(ASService *service, int state);

public slots:
    void handleRequest(ASService *service, ASMessageRequest request) override;
    void handleReply(ASService *service, ASMessageRef msgRef, QByteArray rawData) override;
    void handleConnectivityStateChanged(ASService *service, int state) override;
    void onRequest(ASService *service, ASMessageRequest request);
    void onReply(ASService *service, ASMessageRef msgRef, QByteArray rawData);
};
