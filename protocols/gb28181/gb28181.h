#pragma once
// The device side of GB28181: a SIP connection that, once registered,
// - sends a MANSCDP keep-alive at once and then every keepalive interval,
//   and ends the registration (Unregistered, then the connection
//   reconnects) after `keepalive loss limit` unanswered ones in a row;
// - turns each MANSCDP MESSAGE body into a command (through the command
//   parser) and hands it to the handlers filed under its (category,
//   CmdType); a body no parser knows is answered 501;
// - answers the platform's INVITE with the SDP answer of a media sender
//   made for the offer, starts the sender on ACK and stops and drops it on
//   BYE, CANCEL or the call's release.
//
//   platform                         agent
//   REGISTER <------------------------ (connection: digest, refresh)
//   MESSAGE Keepalive <--------------- at once, then every interval
//   MESSAGE Query/Catalog -----------> handler ("Query", "Catalog")
//   INVITE (SDP offer) --------------> sender = factory->create(offer)
//                      <-------------- 200 (sender's answer) | 488 (with a
//                                      Warning) | 415 (no SDP) | 400
//   ACK -----------------------------> sender->start()
//   INVITE (no offer) ---------------> sender = factory->create(no offer)
//                      <-------------- 200 (sender's offer: video over UDP)
//   ACK (answer) --------------------> sender->takeAnswer(), start(); an
//                                      answer it cannot take: BYE
//   re-INVITE -----------------------> 200 (the same answer) when it keeps
//                      <-------------- the media | 488, the call goes on
//   re-INVITE (no offer) ------------> 200 offering the same answer again;
//   ACK (answer) --------------------> the call goes on when the answer
//                      <-------------- keeps the media, else BYE
//   INFO (MANSRTSP) -----------------> 200 for PLAY now at normal speed |
//                      <-------------- 501 for what a live stream cannot do
//   BYE / CANCEL --------------------> sender->stop(), dropped
//
// A keep-alive refused with 403 or 404 (the platform restarted, or forgot
// the device) registers again at once on the same socket; a refusal that
// comes again before a keep-alive was answered counts as a lost one.
//
// Which peers may ask: the connection's context takes requests outside a
// dialog only from the configured server address and port, and requests of
// a call only from that call's peer; others are answered 403 before they
// reach the agent.
//
// Everything runs in the thread the agent lives in.
#include "sipconnection.h"

#include <QList>
#include <QMap>
#include <QPair>
#include <QSet>
#include <QString>

#include <functional>

class Command;
class CommandParser;
class QTimer;

namespace sip::media {
class MediaSender;
class MediaSenderFactory;
class RTPEncoderFactory;
} // namespace sip::media

class GB28181 : public SIPConnection
{
    Q_OBJECT
public:
    // (category, CmdType), as Command::category() and cmdType() give them.
    using CommandKey = QPair<QString, QString>;
    // Called with the parsed command, which lives only during the call;
    // answering the MESSAGE (answerMessage with the event's tid) is the
    // handler's task.
    using CommandHandler = std::function<void(GB28181 *agent, Event *event, Command *command)>;

    explicit GB28181(QObject *parent = nullptr);
    // Stops every sender and deletes it later.
    ~GB28181() override;

    // Not owned; set them before connecting.
    void setCommandParser(CommandParser *parser) { m_commandParser = parser; }
    void setMediaSenderFactory(sip::media::MediaSenderFactory *factory) { m_senderFactory = factory; }
    void setEncoderFactory(sip::media::RTPEncoderFactory *factory) { m_encoderFactory = factory; }
    CommandParser *commandParser() const { return m_commandParser; }

    // Appends a handler for the key; an empty function is ignored.
    void addCommandHandler(const CommandKey &key, const CommandHandler &handler);

    // Unanswered keep-alives in a row.
    int lossTick() const { return m_lossTick; }
    // The sender of each established or pending call, by Call-ID.
    QMap<QString, sip::media::MediaSender *> mediaSenders() const { return m_senders; }

public slots:
    void onConnectionStateChanged(int connectionState);
    // Sends one keep-alive through a route that counts whether it was answered.
    virtual void sendKeepalive();

protected:
    void onMessage(Event *event) override;
    void onCallEvent(Event *event, const CallEventType &type) override;

    // A MESSAGE, NOTIFY or INFO whose content type is not MANSCDP: INFO as
    // below, others answered 415.
    virtual void onOtherMessage(Event *event);
    // A re-INVITE (see the top); other events as the connection handles them.
    void onOtherEvent(Event *event) override;
    virtual void onCallReinvite(Event *event);
    virtual void onInfo(Event *event);
    virtual void onCallInvite(Event *event);
    virtual void onCallAck(Event *event);
    virtual void onCallClosed(Event *event);
    virtual void onCallReleased(Event *event);
    virtual void onCallCancelled(Event *event);

private:
    void answerMessageStatus(Event *event, int status, const SIPHeaderList &headers = {});
    void rejectCall(Event *event, int status, const SIPHeaderList &headers = {});
    // An INVITE without an offer: answered 200 with the offer of a new sender.
    void offerInAnswer(Event *event);
    // Answers the INVITE 200 with the sender's session description and
    // makes it the call's sender; false (the sender deleted) when the answer
    // cannot be sent.
    bool answerWithSender(Event *event, sip::media::MediaSender *sender);
    // False when the answer ended the call.
    bool takeAnswerInAck(Event *event, sip::media::MediaSender *sender);
    bool takeFirstAnswer(Event *event, sip::media::MediaSender *sender);
    // Stops the sender of the call and deletes it later.
    void dropSender(const QString &callId);

    CommandParser *m_commandParser = nullptr;
    QMap<CommandKey, QList<CommandHandler>> m_handlers;
    sip::media::RTPEncoderFactory *m_encoderFactory = nullptr;
    sip::media::MediaSenderFactory *m_senderFactory = nullptr;
    int m_lossTick = 0;
    bool m_registeredAgain = false; // after a refused keep-alive, until one is answered
    QTimer *m_heartbeatTimer = nullptr;
    QMap<QString, sip::media::MediaSender *> m_senders;
    // Calls whose last 2xx carried an offer: their ACK carries the answer.
    QSet<QString> m_answerInAck;
    // Calls whose first 2xx carried the device's offer (their INVITE had none).
    QSet<QString> m_offerInAnswer;
};
