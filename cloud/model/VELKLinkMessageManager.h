#pragma once

#include "velkcloud_export.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QVariant>

class VELKLinkUser;
class VELKLinkMessage;

// The signed-in user's inbox over the TCP link: the unread count, the pages
// of the received list (a time-stamp cursor, newest first), each message's
// content, read marks, and the messages the server pushes. The messages are
// VELKLinkMessage objects in the user's message list. Requests are fire and
// forget; replies are matched by message id and message ID, never by serial.
//
// Paging goes on page after page, each asking for messages earlier than the
// cursor the previous reply named, until a page is empty or the server's
// cursor does not advance (0, or one asked for before); only the entries a
// page carries become messages.
class VELKCLOUD_EXPORT VELKLinkMessageManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(unsigned short unReadMessageCount READ unReadMessageCount WRITE setUnreadMessageCount NOTIFY
                   unReadMessageCountChanged)
    Q_PROPERTY(unsigned short unReadFilteredMessageCount READ unReadFilteredMessageCount WRITE
                   setUnReadFilteredMessageCount NOTIFY unReadFilteredMessageCountChanged)
    Q_PROPERTY(QVariantList messageList READ messageList NOTIFY messageListChanged)
    Q_PROPERTY(QVariant lastTimestamp READ plastTimestamp NOTIFY lastTimestampChanged)
public:
    VELKLinkMessageManager(VELKLinkUser *user, QObject *parent = nullptr);
    ~VELKLinkMessageManager() override;

    quint64 lastTimestamp() const { return _lastTimestamp; }
    // A pointer to lastTimestamp (metatype "quint64*"), for QML to hand back
    // to requestRecieveMessageList.
    QVariant plastTimestamp();
    void setLastTimestamp(const quint64 &timestamp);
    unsigned short unReadMessageCount() const { return _unReadMessageCount; }
    unsigned short unReadFilteredMessageCount() const { return _unReadFilteredMessageCount; }
    QVariantList messageList() const { return _messageList; }

    // Forgets the counters, the cursor and the paging history of the account
    // that signed out.
    void clearInbox();

    Q_INVOKABLE void requestUnreadingMessageCount();
    Q_INVOKABLE void remarkReadingMessage(VELKLinkMessage *message);
    Q_INVOKABLE void remarkReadingAllMessages();
    // queryTimestamp: *timestamp when given and not 0, else the current time;
    // *timestamp is only read.
    Q_INVOKABLE void requestRecieveMessageList(unsigned short messageType, quint64 *timestamp = nullptr,
                                               unsigned char compare = 2);
    Q_INVOKABLE void requestSendMessageList(unsigned short messageType, QByteArray messageTeamCID,
                                            unsigned char compare = 2);
    Q_INVOKABLE void requestMessageContent(quint64 messageId, unsigned short messageType);

public slots:
    void setUnreadMessageCount(unsigned short unReadMessageCount);
    void setUnReadFilteredMessageCount(unsigned short unReadFilteredMessageCount);

signals:
    void invokeSendTcpMessage(QByteArray msg);
    void unReadMessageCountChanged();
    void messageListChanged();
    void lastTimestampChanged();
    void requestMessageListNumberChanged(int numberOfMsg);
    void unReadFilteredMessageCountChanged(unsigned short unReadFilteredMessageCount);

private slots:
    void handleTcpMessage(QByteArray frame);

private:
    using Handler = void (VELKLinkMessageManager::*)(const QByteArray &);
    void msgHandling_0x8081(const QByteArray &frame);
    void msgHandling_0x80E0(const QByteArray &frame);
    void msgHandling_0x80E1(const QByteArray &frame);
    void msgHandling_0x80E3(const QByteArray &frame);
    void msgHandling_0x80E4(const QByteArray &frame);
    void msgHandling_0x80E5(const QByteArray &frame);
    void msgHandling_0x80E6(const QByteArray &frame);
    void sendListPage(unsigned short messageType, quint64 queryTimestamp, unsigned char compare);

    VELKLinkUser *user;
    unsigned short _unReadMessageCount = 0;
    unsigned short _unReadFilteredMessageCount = 0;
    QVariantList _messageList;
    quint64 _lastTimestamp = 0;
    QHash<quint16, Handler> handlers;
    // Cursors already asked for with 0x00E3 since sign-in: a reply naming one
    // of them again does not advance.
    QSet<quint64> askedCursors;
};

Q_DECLARE_METATYPE(quint64 *)
