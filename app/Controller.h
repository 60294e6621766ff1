#pragma once

#include "VELKResponser.h"

#include <QByteArray>
#include <QMetaType>
#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
#include <optional>

class QTimer;
class ShellHost;

// The key of a pending request: the id of the reply frame that answers it
// and the serial of the request (which the reply repeats). Ordered by reply
// id, then serial.
struct MessageUniqueID
{
    quint16 replyId = 0;
    quint16 serial = 0;

    friend bool operator<(const MessageUniqueID &a, const MessageUniqueID &b)
    {
        return a.replyId != b.replyId ? a.replyId < b.replyId : a.serial < b.serial;
    }
    friend bool operator==(const MessageUniqueID &a, const MessageUniqueID &b)
    {
        return a.replyId == b.replyId && a.serial == b.serial;
    }
};
Q_DECLARE_METATYPE(MessageUniqueID)

// Base of the controllers that send account, device and team requests for
// QML. Each request gets a VELKResponser at once and a single-shot timer;
// every TCP frame the library receives is offered to the table, and the
// frame that answers a pending request goes to the handler filed with it.
//
// A request is sent only while the cloud link is usable (state Exchanged):
// otherwise its responser fails before anything leaves, so the cloud never
// carries out what the user is told failed.
//
// A request whose time runs out is told "操作超时", but it is not forgotten:
// the cloud may have carried it out and may still answer. Its answer, when
// it comes within the late window, is still applied (the handler runs) and
// told as the responser's second answer (VELKResponser::lateAnswerAwaited).
// The late wait ends without an answer at the end of that window, or when
// the cloud link goes down (an answer is never sent on another connection).
//
// A request may name what it acts on (its intent: a team, a member, an
// invitation). The user may ask again for what a request whose time ran out
// asked for: the new request then tells the outcome of both, and the late
// one's responser hears nothing more. The first success of an intent is
// the answer of every request of it still awaited: the cloud's answer to a
// repeat ("no such team", "no such invitation") only says that an earlier
// one was done, and must not turn that success into a failure.
//
// Reply frames are matched on the message id and flag word A, in which a
// reply carries the serial of the request it answers (a refusal in the
// cloud's general response 0x8081, which names the request it answers, ends
// that request with the cloud's reason):
//
//   0      2       4      6         8                10
//   +------+-------+------+---------+----------------+--------+
//   | ident|length | id   | serial  | answered serial| flag B |
//   +------+-------+------+---------+----------------+--------+
//
// GUI thread only.
class Controller : public QObject
{
    Q_OBJECT
public:
    // Answers the responser from the reply frame (header, body and trailer).
    using Handler = std::function<void(VELKResponser *, const QByteArray &)>;
    // Asks the library to send the request; returns the request's serial,
    // or 0 when the library refused to send it.
    using Sender = std::function<quint16()>;

    static constexpr int DefaultTimeout = 15000; // ms
    // How long the answer of a request whose time ran out is still taken.
    static constexpr int DefaultLateWindow = 300000; // ms
    // Requests whose late answer is awaited at most; past it the oldest
    // wait ends.
    static constexpr int MaxLate = 256;
    // The cloud's general response: the answer of some requests, and the
    // refusal of others (it names the request it answers).
    static constexpr quint16 GeneralResponse = 0x8081;

    // host: the cloud link's state (never null); it stays the caller's.
    Controller(ShellHost *host, QObject *parent);
    ~Controller() override;

    // Sends through `send` and files the request under {replyId, serial},
    // failing it after `timeout` ms (a negative time counts as 0). With the
    // link not usable nothing is sent and the responser has already failed
    // ("服务器连接中", or "连接已经关闭，无法发送消息" after a shutdown); a
    // request the library refuses fails with "未知错误". The responser is a
    // child of this controller.
    //
    // intent: what the request acts on (empty: nothing a repeat could be
    // told from); requests of the same reply id and intent ask for the
    // same thing.
    VELKResponser *request(quint16 replyId, const Sender &send, Handler handler, int timeout,
                           const QByteArray &intent = QByteArray());

    int pendingCount() const { return int(pending.size()); }
    // Requests whose time ran out and whose answer is still taken.
    int lateCount() const { return int(late.size()); }
    // ms; 0 takes no answer after the time-out.
    void setLateWindow(int ms) { lateWindow = qMax(0, ms); }

public slots:
    // Offers one received TCP frame to the table.
    void recvTcpMessage(QByteArray data);
    // Fails the pending request of that key with "操作超时"; its answer is
    // still taken for the late window.
    void timeout(MessageUniqueID id);

protected:
    ShellHost *shellHost() const { return host; }

    // A handler for the replies that carry one result byte: read as Reply
    // (an unreadable frame fails with "消息解析失败"); bit 7 set is success;
    // the text is describe(result).
    template<typename Reply> static Handler resultHandler(QString (*describe)(uchar))
    {
        return [describe](VELKResponser *responser, const QByteArray &frame) {
            const Reply reply(frame);
            if (!reply.isValid()) {
                respondError(responser, ParseFailed);
                return;
            }
            const quint8 result = reply.outputParameters().result;
            responser->response((result & 0x80) != 0, describe(result), QVariant());
        };
    }

    // Requests of this reply id and intent still awaited (in time or late),
    // whose responser hears their answer; for tests.
    int awaitedWithIntent(quint16 replyId, const QByteArray &intent) const;

private:
    struct PendingRequest
    {
        VELKResponser *responser = nullptr;
        QTimer *timer = nullptr;
        Handler handler;
        QByteArray intent;
        quint64 linkDrops = 0; // the host's count when it was sent: its connection
    };
    // A request whose time ran out, still taking its answer.
    struct LateRequest
    {
        QPointer<VELKResponser> responser; // null once another request tells its answer
        QTimer *timer = nullptr;            // owned here: the end of the late window
        Handler handler;
        QByteArray intent;
        quint64 order = 0; // older first, for the bound on late requests
    };

    void refusedInGeneral(const QByteArray &data);
    // Answers the request of that key, in time or late: `respond` answers
    // the responser the table tells through (with the request's handler, or
    // otherwise). False when no request has that key.
    bool answer(MessageUniqueID id, const std::function<void(const Handler &, VELKResponser *)> &respond);
    // Every other request of that intent still awaited takes the success.
    void doneForAll(MessageUniqueID id, const QByteArray &intent, const VELKResponseSuccess &value);
    // The late requests of that intent tell nothing more: a new request of
    // it tells their answer.
    void supersede(quint16 replyId, const QByteArray &intent);
    // Ends every late wait once the link has gone down since last looked.
    void linkLooked();
    void endLateWait(MessageUniqueID id);
    void endAllLateWaits();
    // Takes the request of that key off the table, its timer stopped and
    // its responser no longer watched; none when no request waits for it.
    std::optional<PendingRequest> take(MessageUniqueID id);
    std::optional<LateRequest> takeLate(MessageUniqueID id);
    void forget(QObject *responser);

    ShellHost *host = nullptr;
    std::map<MessageUniqueID, PendingRequest> pending;
    std::map<MessageUniqueID, LateRequest> late;
    int lateWindow = DefaultLateWindow;
    quint64 lateOrder = 0;
    // The host's count of the link's drops when last looked at.
    quint64 linkDrops = 0;
};
