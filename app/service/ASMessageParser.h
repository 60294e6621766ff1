#pragma once
// Turns each frame a link emits into the cloud library's message object for
// its id, through a fixed table (id -> factory). The link has already
// opened the frame; the message class checks everything else.

#include "ASMessage.h"

#include <QByteArray>
#include <QList>
#include <QObject>

#include <memory>

class ASMessageParser : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // A new message for a frame whose id (bytes 4-5) is in the table and
    // whose message class finds it valid; null otherwise (a frame shorter
    // than 6 bytes, an id without factory, an invalid frame). Thread-safe.
    virtual std::unique_ptr<ASMessage> parse(const QByteArray &frame) const = 0;
    // The ids of the table, ascending.
    virtual QList<quint16> messageIds() const = 0;
};

// TCP: 55 reply and notice ids, each built as VELKLinkTcpMessage0xNNNN.
class AS101MessageParser : public ASMessageParser
{
    Q_OBJECT
public:
    // Made on first use (thread-safe) and never destroyed: the link threads
    // may parse until the very end of the process.
    static AS101MessageParser *instance();

    std::unique_ptr<ASMessage> parse(const QByteArray &frame) const override;
    QList<quint16> messageIds() const override;

private:
    using ASMessageParser::ASMessageParser;
};

// UDP: 0x8010, 0x8011, 0x8082, 0x8092, 0x80C0, 0x80C1, 0x80C2, each built as
// VELKLinkUdpMessage0xNNNN.
class AS102MessageParser : public ASMessageParser
{
    Q_OBJECT
public:
    static AS102MessageParser *instance();

    std::unique_ptr<ASMessage> parse(const QByteArray &frame) const override;
    QList<quint16> messageIds() const override;

private:
    using ASMessageParser::ASMessageParser;
};
