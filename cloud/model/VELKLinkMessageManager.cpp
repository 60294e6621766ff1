/*
 * Keeps the user's inbox in step with the server through frames sent and received over the relay.
 * A nonzero unread count (0x80E0) starts a pull of the list; a list page (0x80E3) adds its entries
 * to the user, asks for the content of each and may ask for the next page; content replies
 * (0x80E5) then fill those messages. A live push (0x80E6) brings head and content together.
 * Marking as read only sends a request; the flags follow with the replies 0x80E1 and 0x8081.
 */
#include "VELKLinkMessageManager.h"

#include "VELKLinkInboxMessages.h"
#include "VELKLinkMessage.h"
#include "VELKLinkRelay.h"
#include "VELKLinkReplyDispatch.h"
#include "VELKLinkSessionMessages.h"
#include "VELKLinkUser.h"

#include <QDebug>

using DS = VELKLinkDataStruct;

namespace {

// Hands the content record of the message's type to the message; false for
// a type without content.
template<typename Output> bool applyContent(VELKLinkMessage *m, quint16 type, const Output &out, bool push)
{
    // A template because the content reply and the push have separate output types that share
    // these field names. The type selects the record: 0x0105 hands over messageContent0x0105 and
    // touches no other. A new message type needs a case here, or its content is dropped and its
    // push isn't counted.
    switch (type) {
    case 0x0101:
        m->setMessageContent0x0101(out.messageContent0x0101, push);
        return true;
    case 0x0102:
        m->setMessageContent0x0102(out.messageContent0x0102, push);
        return true;
    case 0x0103:
        m->setMessageContent0x0103(out.messageContent0x0103, push);
        return true;
    case 0x0104:
        m->setMessageContent0x0104(out.messageContent0x0104, push);
        return true;
    case 0x0105:
        m->setMessageContent0x0105(out.messageContent0x0105, push);
        return true;
    case 0x0106:
        m->setMessageContent0x0106(out.messageContent0x0106, push);
        return true;
    case 0x0107:
        m->setMessageContent0x0107(out.messageContent0x0107, push);
        return true;
    case 0x0108:
        m->setMessageContent0x0108(out.messageContent0x0108, push);
        return true;
    case 0x0109:
        m->setMessageContent0x0109(out.messageContent0x0109, push);
        return true;
    case 0x010a:
        m->setMessageContent0x010a(out.messageContent0x010a, push);
        return true;
    case 0x010b:
        m->setMessageContent0x010b(out.messageContent0x010b, push);
        return true;
    default:
        return false;
    }
}

} // namespace

VELKLinkMessageManager::VELKLinkMessageManager(VELKLinkUser *user, QObject *parent)
    : QObject(parent), user(user)
{
    qRegisterMetaType<quint64 *>("quint64*");
    // Maps reply IDs to handlers for handleTcpMessage(). The table is filled before the relay is
    // connected below, so the first frame finds it complete.
    handlers.insert(0x8081, &VELKLinkMessageManager::msgHandling_0x8081);
    handlers.insert(0x80E0, &VELKLinkMessageManager::msgHandling_0x80E0);
    handlers.insert(0x80E1, &VELKLinkMessageManager::msgHandling_0x80E1);
    handlers.insert(0x80E3, &VELKLinkMessageManager::msgHandling_0x80E3);
    handlers.insert(0x80E4, &VELKLinkMessageManager::msgHandling_0x80E4);
    handlers.insert(0x80E5, &VELKLinkMessageManager::msgHandling_0x80E5);
    handlers.insert(0x80E6, &VELKLinkMessageManager::msgHandling_0x80E6);
    VELKLinkRelay *relay = VELKLinkRelay::instance();
    connect(this, &VELKLinkMessageManager::invokeSendTcpMessage, relay, &VELKLinkRelay::sendTcpMsg);
    connect(relay, &VELKLinkRelay::tcpMessageReceived, this, &VELKLinkMessageManager::handleTcpMessage);
}

VELKLinkMessageManager::~VELKLinkMessageManager() = default;

QVariant VELKLinkMessageManager::plastTimestamp()
{
    // Hands out the address of the live cursor, not a copy: a later request made with it reads
    // what the latest page left there. The pointer is valid only while this manager exists.
    return QVariant::fromValue(&_lastTimestamp);
}

void VELKLinkMessageManager::setLastTimestamp(const quint64 &timestamp)
{
    _lastTimestamp = timestamp;
    emit lastTimestampChanged();
}

void VELKLinkMessageManager::setUnreadMessageCount(unsigned short count)
{
    // Emits only on a change, unlike the handlers of 0x80E0 and 0x80E1, which write the field
    // directly and emit for each valid reply.
    if (_unReadMessageCount != count) {
        _unReadMessageCount = count;
        emit unReadMessageCountChanged();
    }
}

void VELKLinkMessageManager::setUnReadFilteredMessageCount(unsigned short count)
{
    if (_unReadFilteredMessageCount != count) {
        _unReadFilteredMessageCount = count;
        emit unReadFilteredMessageCountChanged(count);
    }
}

void VELKLinkMessageManager::clearInbox()
{
    // Cursors left in the set would end the next pull as soon as a page returned one of them. The
    // message objects belong to the user and aren't touched here.
    askedCursors.clear();
    setUnreadMessageCount(0);
    setUnReadFilteredMessageCount(0);
    if (_lastTimestamp != 0) {
        setLastTimestamp(0);
    }
}

// ---- requests ------------------------------------------------------------------------------

void VELKLinkMessageManager::requestUnreadingMessageCount()
{
    VELKLinkTcpMessage0x00E0 request;
    emit invokeSendTcpMessage(request.toBigEndianArray());
}

void VELKLinkMessageManager::remarkReadingMessage(VELKLinkMessage *message)
{
    // QML may pass null.
    if (!message) {
        qDebug() << "VELKLinkMessageManager::remarkReadingMessage"
                 << "no message";
        return;
    }
    VELKLinkTcpMessage0x00E1 request;
    request.messageID = message->messageID();
    request.messageType = message->messageType();
    emit invokeSendTcpMessage(request.toBigEndianArray());
}

void VELKLinkMessageManager::remarkReadingAllMessages()
{
    VELKLinkTcpMessage0x00E2 request;
    emit invokeSendTcpMessage(request.toBigEndianArray());
}

void VELKLinkMessageManager::requestRecieveMessageList(unsigned short messageType, quint64 *timestamp,
                                                       unsigned char compare)
{
    // Null and a cursor of 0 both start from VELKLinkMessageBase::timestamp(); a pointer to 900
    // asks from 900. The value is read at once, so the pointer needn't outlive the call.
    const quint64 cursor = timestamp && *timestamp != 0 ? *timestamp : VELKLinkMessageBase::timestamp();
    sendListPage(messageType, cursor, compare);
}

void VELKLinkMessageManager::sendListPage(unsigned short messageType, quint64 queryTimestamp,
                                          unsigned char compare)
{
    // Recorded before the send, so that msgHandling_0x80E3 recognises a reply returning the same
    // cursor. Every 0x00E3 request must go through here for that check to hold.
    askedCursors.insert(queryTimestamp);
    VELKLinkTcpMessage0x00E3 request;
    request.messageType = messageType;
    request.queryTimestamp = queryTimestamp;
    request.compare = compare;
    emit invokeSendTcpMessage(request.toBigEndianArray());
}

void VELKLinkMessageManager::requestSendMessageList(unsigned short messageType, QByteArray messageTeamCID,
                                                    unsigned char compare)
{
    VELKLinkTcpMessage0x00E4 request;
    request.messageType = messageType;
    request.messageTeamCID = messageTeamCID;
    request.queryTimestamp = VELKLinkMessageBase::timestamp();
    request.compare = compare;
    emit invokeSendTcpMessage(request.toBigEndianArray());
}

// The reply is matched by message ID, so the message must be in the user's list when it arrives;
// otherwise the content is dropped.
void VELKLinkMessageManager::requestMessageContent(quint64 messageId, unsigned short messageType)
{
    VELKLinkTcpMessage0x00E5 request;
    request.messageID = messageId;
    request.messageType = messageType;
    emit invokeSendTcpMessage(request.toBigEndianArray());
}

// ---- replies -------------------------------------------------------------------------------

void VELKLinkMessageManager::handleTcpMessage(QByteArray frame)
{
    dispatchReply(this, handlers, frame);
}

void VELKLinkMessageManager::msgHandling_0x8081(const QByteArray &frame)
{
    VELKLinkTcpMessage0x8081 reply(frame);
    if (!reply.isValid()) {
        qDebug() << "VELKLinkMessageManager::msgHandling_0x8081" << reply.errString();
        return;
    }
    const auto out = reply.outputParameters();
    // Only a reply to the mark-all request with bit 0x80 set in its result goes on: 0x80 or 0x81
    // passes, 0x01 leaves all flags as they were.
    if (out.requestId != 0x00E2 || (out.result & 0x80) == 0) {
        return;
    }
    for (VELKLinkMessage *message : user->velkLinkMessages()) {
        if (!message->read()) {
            message->setReadFlag(true);
            emit message->readChanged();
        }
    }
    if (_unReadFilteredMessageCount != 0) {
        _unReadFilteredMessageCount = 0;
        emit unReadFilteredMessageCountChanged(0);
    }
    // The total isn't zeroed here but asked from the server; if it comes back nonzero,
    // msgHandling_0x80E0 starts a new pull.
    requestUnreadingMessageCount();
}

void VELKLinkMessageManager::msgHandling_0x80E0(const QByteArray &frame)
{
    VELKLinkTcpMessage0x80E0 reply(frame);
    if (!reply.isValid()) {
        qDebug() << "VELKLinkMessageManager::msgHandling_0x80E0" << reply.errString();
        return;
    }
    _unReadMessageCount = reply.outputParameters().unReadMessageCount;
    if (_unReadMessageCount != 0) {
        requestRecieveMessageList(0, nullptr, DS::MessageQueryCompareLT);
    }
    emit unReadMessageCountChanged();
}

void VELKLinkMessageManager::msgHandling_0x80E1(const QByteArray &frame)
{
    VELKLinkTcpMessage0x80E1 reply(frame);
    if (!reply.isValid()) {
        qDebug() << "VELKLinkMessageManager::msgHandling_0x80E1" << reply.errString();
        return;
    }
    const auto out = reply.outputParameters();
    for (VELKLinkMessage *message : user->velkLinkMessages()) {
        if (message->messageID() != out.messageID) {
            continue;
        }
        // Only a message that turns from unread to read lowers the count,
        // which never goes below 0; the next count from the server sets it.
        if (!message->read() && out.read && _unReadMessageCount > 0) {
            --_unReadMessageCount;
        }
        // Set after the count test, which needs the old flag. With 3 unread, a first reply leaves
        // 2; a repeated one finds the message already read and leaves 2 as well.
        message->setReadFlag(out.read);
        emit message->readChanged();
    }
    emit unReadMessageCountChanged();
}

void VELKLinkMessageManager::msgHandling_0x80E3(const QByteArray &frame)
{
    VELKLinkTcpMessage0x80E3 reply(frame);
    if (!reply.isValid()) {
        qDebug() << "VELKLinkMessageManager::msgHandling_0x80E3" << reply.errString();
        return;
    }
    const auto out = reply.outputParameters();
    // Sent for an empty page too, so listeners learn of a count of 0.
    emit requestMessageListNumberChanged(out.count);
    if (out.count != 0) {
        // The entries the page carries, whatever its count says.
        user->beginUpdateLinkMessage();
        for (const DS::MessageBase &entry : out.messages) {
            // Added before its content is requested, because msgHandling_0x80E5 looks the message
            // up by ID. The page carries only heads; the texts follow with that reply.
            user->addVelkLinkMessage(entry.timestamp, entry.messageID, entry.messageType,
                                     entry.messagePriority, entry.read);
            requestMessageContent(entry.messageID, entry.messageType);
        }
        user->endUpdateLinkMessage(false);
        // Goes on only with a cursor that is nonzero and not yet asked, so a repeated cursor can't
        // cause endless requests. If 1000 was asked and 900 returned, 900 is asked next; if that
        // page returns 900 again, or 0, paging ends.
        if (out.queryTimestamp != 0 && !askedCursors.contains(out.queryTimestamp)) {
            sendListPage(out.messageType, out.queryTimestamp, DS::MessageQueryCompareLT);
        } else {
            qDebug() << "VELKLinkMessageManager::msgHandling_0x80E3"
                     << "cursor did not advance:" << out.queryTimestamp;
        }
    }
    // Stored for an empty page as well; a 0 left here makes a later request through
    // plastTimestamp() start from timestamp() again.
    _lastTimestamp = out.queryTimestamp;
    emit lastTimestampChanged();
}

void VELKLinkMessageManager::msgHandling_0x80E4(const QByteArray &frame)
{
    VELKLinkTcpMessage0x80E4 reply(frame);
    if (!reply.isValid()) {
        qDebug() << "VELKLinkMessageManager::msgHandling_0x80E4" << reply.errString();
    }
}

void VELKLinkMessageManager::msgHandling_0x80E5(const QByteArray &frame)
{
    VELKLinkTcpMessage0x80E5 reply(frame);
    if (!reply.isValid()) {
        qDebug() << "VELKLinkMessageManager::msgHandling_0x80E5" << reply.errString();
        return;
    }
    const auto out = reply.outputParameters();
    if (out.result != DS::MessageGetSuccess) {
        qDebug() << "VELKLinkMessageManager::msgHandling_0x80E5"
                 << "get message failed:" << out.result;
        return;
    }
    // The entries are QVariants, and value() gives null for one of another type, hence the check.
    // The loop runs on after a match, so all entries with the ID get the content.
    for (const QVariant &entry : user->messages()) {
        auto *message = entry.value<VELKLinkMessage *>();
        if (!message) {
            qDebug() << "VELKLinkMessageManager::msgHandling_0x80E5"
                     << "VELKLinkMessage 未能成功的从velkLinkUser->messages()获得！";
            continue;
        }
        if (message->messageID() != out.messageID) {
            continue;
        }
        // With push false the texts are rebuilt but the team model stays as it is, since a fetched
        // notice may report an old change. The reply's type selects the record, not the message's
        // own.
        if (!applyContent(message, out.messageType, out, false)) {
            qDebug() << "VELKLinkMessageManager::msgHandling_0x80E5"
                     << "未知的团队消息类型或错误的团队消息类型！";
        }
    }
}

void VELKLinkMessageManager::msgHandling_0x80E6(const QByteArray &frame)
{
    VELKLinkTcpMessage0x80E6 reply(frame);
    if (!reply.isValid()) {
        qDebug() << "VELKLinkMessageManager::msgHandling_0x80E6" << reply.errString();
        return;
    }
    const auto out = reply.outputParameters();
    VELKLinkMessage *message = user->addPushVelkLinkMessage(out.timestamp, out.messageID, out.messageType,
                                                            out.messagePriority, false);
    // With push true the reported change reaches the team model within this call, before the new
    // count is announced. A type without content leaves the count alone.
    if (applyContent(message, message->messageType(), out, true)) {
        ++_unReadMessageCount;
        emit unReadMessageCountChanged();
    } else {
        qDebug() << "VELKLinkMessageManager::msgHandling_0x80E6"
                 << "未知的团队消息类型或错误的团队消息类型！";
    }
}
