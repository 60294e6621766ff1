#pragma once
// The values of the service channel: one cloud message shared by reference,
// a request, and the two routes that receive messages (the listening
// ASMessageRoute and a request's one-shot ASMessageReply).

#include "ASErrorCode.h"
#include "ASRoute.h"

#include <QAtomicInt>
#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QSharedPointer>

class VELKLinkMessageBase;

// One cloud message object (a request the caller built, or a parsed frame),
// or none. The header accessors read the held message and answer 0 when
// there is none:
//
//   0      2       4      6       8                10      12
//   +------+-------+------+-------+----------------+-------+--
//   | ident|length | id   |serial | answered serial|flag B | body
//   +------+-------+------+-------+----------------+-------+--
//                    messageId serial  answeredSerial
//
// The message object goes with the ASMessage: deleted at once in its own
// thread, with deleteLater from any other.
class ASMessage
{
public:
    explicit ASMessage(VELKLinkMessageBase *message = nullptr);
    ~ASMessage();
    ASMessage(const ASMessage &) = delete;
    ASMessage &operator=(const ASMessage &) = delete;

    // Cast it to the class of its id (VELKLinkTcpMessage0x80C2, ...).
    VELKLinkMessageBase *message() const { return _message; }
    quint16 messageId() const;
    quint16 serial() const;
    quint16 answeredSerial() const;
    // The frame of the held message; making it assigns the next global
    // serial (which serial() then reports). Empty without a message.
    QByteArray toBytes();

private:
    VELKLinkMessageBase *_message = nullptr;
};

// Shared, thread-safe in its counts, cheap to pass through queued signals.
using ASMessageRef = QSharedPointer<ASMessage>;
Q_DECLARE_METATYPE(ASMessageRef)

// A new reference (count one) to a message the caller built; the reference
// owns it from now on.
ASMessageRef makeASMessageRef(VELKLinkMessageBase *message);

// One request on a service. Copies share the reference and the list.
struct ASMessageRequest
{
    static constexpr int DefaultTimeout = 30000; // ms

    ASMessageRequest() = default;
    ASMessageRequest(const ASMessageRef &message, const QList<quint16> &replyIds)
        : replyIds(replyIds), message(message)
    {
    }

    // How long to wait for the answer, in ms.
    int timeout = DefaultTimeout;
    // The message ids that may answer (e.g. 0x80C2 and 0x8085).
    QList<quint16> replyIds;
    ASMessageRef message;
    // The ASMessageReply to complete, or none.
    RouteHandle reply;
    // A ready frame; when empty the frame is made from message at send time.
    QByteArray data;
};
Q_DECLARE_METATYPE(ASMessageRequest)

// A listening route: every message routed to it comes out as typedMessage or
// error, any number of times. Lives in its owner's thread.
class ASMessageRoute : public BaseRoute
{
    Q_OBJECT
public:
    explicit ASMessageRoute(QObject *parent = nullptr);
    explicit ASMessageRoute(const RouteKey &key, QObject *parent = nullptr);
    ~ASMessageRoute() override;

signals:
    void typedMessage(ASMessageRef message);
    void error(ASErrorCode::ECode code);

public slots:
    void onMessage(RouteMessage message);
};

// The route that waits for the answer of one request. Made by
// ASService::request in the caller's thread, without parent; the caller owns
// it and may delete it at any time (deleteLater after it has emitted is the
// usual way). It emits exactly once: typedMessage with the answer, or error
// with the code of the failure, in its own thread; whatever reaches it
// afterwards (such as the closing notice that follows every served request)
// is ignored.
class ASMessageReply : public BaseRoute
{
    Q_OBJECT
public:
    explicit ASMessageReply(QObject *parent = nullptr);
    ~ASMessageReply() override;

    // Filled in by the service when the request is sent.
    QList<quint16> replyIds() const { return _replyIds; }
    void setReplyIds(const QList<quint16> &ids) { _replyIds = ids; }
    quint16 serial() const { return _serial; }
    void setSerial(quint16 serial) { _serial = serial; }

    // A message matches when its id is one of the accepted ids and its
    // answered serial equals the request's serial (0 only matches 0).
    bool matches(const RouteKey &key) const override;

    bool isCompleted() const { return _completed.loadAcquire() != 0; }
    // The answer, kept until the reply goes; null before it or after an error.
    ASMessageRef answer() const { return _answer; }

signals:
    void typedMessage(ASMessageRef message);
    void error(ASErrorCode::ECode code);

public slots:
    void onMessage(RouteMessage message);

private:
    QList<quint16> _replyIds;
    quint16 _serial = 0;
    QAtomicInt _completed;
    ASMessageRef _answer;
};
