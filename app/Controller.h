#pragma once

#include "VELKResponser.h"

#include <QByteArray>
#include <QMetaType>
#include <QObject>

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
    VELKResponser *request(quint16 replyId, const Sender &send, Handler handler, int timeout);

    int pendingCount() const { return int(pending.size()); }

public slots:
    // Offers one received TCP frame to the table.
    void recvTcpMessage(QByteArray data);
    // Fails the pending request of that key with "操作超时".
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

private:
    void refusedInGeneral(const QByteArray &data);

    struct PendingRequest
    {
        VELKResponser *responser = nullptr;
        QTimer *timer = nullptr;
        Handler handler;
    };
    // Takes the request of that key off the table, its timer stopped and
    // its responser no longer watched; none when no request waits for it.
    std::optional<PendingRequest> take(MessageUniqueID id);
    void forget(QObject *responser);

    ShellHost *host = nullptr;
    std::map<MessageUniqueID, PendingRequest> pending;
};
