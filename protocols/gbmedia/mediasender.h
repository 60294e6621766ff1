#pragma once
// Media senders of the GB28181 device: one per call. A sender reads the
// platform's SDP offer, takes for each medium the first rtpmap entry that
// the encoder factory can serve, opens the transport toward the offer's
// address, writes the SDP answer, and between start() (on ACK) and stop()
// (on BYE, CANCEL or release) turns every frame given to send() into RTP
// packets through the encoder chain and sends them.
//
//   agent:  sender = factory->create(type, id, offer, encoderFactory)
//           answer = sender->prepare(options)       throws, see below
//           sender->setLocalSessionDescription(answer)
//           200 OK with sender->localSessionDescriptionText()
//           ACK -> sender->start()    BYE/CANCEL/release -> sender->stop()
//   link:   frame -> sender->send(MEDIA_VIDEO, frame, options)
//
// An INVITE without an offer (RFC 3261 13.2.1) turns it round: the sender
// (made without an offer) makes one, and the answer comes in the ACK:
//
//   agent:  sender = factory->create(UDP_RTP_VIDEO_SENDER, id, nullptr, encoderFactory)
//           offer = sender->offer(options)          throws as prepare()
//           sender->setLocalSessionDescription(offer)
//           200 OK with sender->localSessionDescriptionText()
//           ACK (answer) -> sender->takeAnswer(answer, options), start()
//
// On the wire (what the offer accepted):
//   - the packets carry the payload type of the accepted rtpmap entry;
//   - the SSRC is the offer's GB28181 "y=" value when it has one (echoed in
//     the answer), otherwise one of the device's own (drawSsrc), said in
//     the answer;
//   - UdpMediaSender (udpmediasender.h): RTP datagrams from its own UDP
//     port ("RTP/AVP");
//   - TcpMediaSender (tcpmediasender.h): "TCP/RTP/AVP" offers, each RTP
//     packet behind a 16-bit big-endian length (RFC 4571), connecting to
//     the platform when the offer says "a=setup:passive" or "actpass",
//     listening for it when it says "a=setup:active" or nothing (RFC 4145).
//
// prepare() throws (all std::exception):
//   sip::exception::NotFound         no audio and no video medium in the offer
//   sip::exception::UnsupportedError no medium could be served (no encoder,
//                                    no or bad connection address, a port
//                                    out of range, no socket)
//   sip::exception::NullptrError     no offer
// The first two mean "no usable medium" (a SIP agent answers 488).
//
// A sender and its transports live in one thread (the agent's); send() is a
// slot, so frames from another thread arrive queued.
#include "mediaencoder.h"
#include "sessiondescription.h"
#include "sipconnection.h"

#include <QAtomicInt>
#include <QByteArray>
#include <QHostAddress>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <functional>

namespace sip::media {

class RTPEncoderFactory;

class MediaSender : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int sendState READ sendState WRITE setSendState NOTIFY sendStateChanged)
    Q_PROPERTY(SessionDescription *remoteSessionDescription READ remoteSessionDescription WRITE
                   setRemoteSessionDescription NOTIFY remoteSessionDescriptionChanged)
    Q_PROPERTY(SessionDescription *localSessionDescription READ localSessionDescription WRITE
                   setLocalSessionDescription NOTIFY localSessionDescriptionChanged)
    Q_PROPERTY(sip::media::RTPEncoderFactory *encoderFactory READ encoderFactory WRITE setEncoderFactory NOTIFY
                   encoderFactoryChanged)
public:
    enum Media
    {
        MEDIA_VIDEO = 0,
        MEDIA_AUDIO = 1,
        MEDIA_MAX = 2
    };
    Q_ENUM(Media)

    enum SendState
    {
        StartedState = 0,
        PausedState = 1,
        StoppedState = 2
    };
    Q_ENUM(SendState)

    enum Error
    {
        NoError,
        FormatError,
        NetworkError,
        ResourceError
    };
    Q_ENUM(Error)

    // Takes ownership of `remote` (the offer). A new sender is stopped and
    // without error.
    MediaSender(SessionDescription *remote, RTPEncoderFactory *encoderFactory, QObject *parent = nullptr);
    ~MediaSender() override;

    // Matches the offer and builds the answer (owned by the caller until it
    // is given to setLocalSessionDescription). Throws, see the top of this file.
    virtual SessionDescription *prepare(const SIPConnection::Options &options) = 0;
    // For a sender made without an offer: builds its own offer (owned by
    // the caller until it is given to setLocalSessionDescription) with the
    // encodings the encoder factory has for video, each under a dynamic
    // payload type from 96 on, and opens its transports without a
    // destination. Throws as prepare() does; a sender that makes no offer
    // (the default) throws sip::exception::UnsupportedError.
    virtual SessionDescription *offer(const SIPConnection::Options &options);
    // The answer to that offer (takes ownership; it becomes the remote
    // description): each medium it accepts is sent where it says, with the
    // first payload type of the offer it names. Throws as prepare() does
    // when it accepts no medium of the offer; the default (no offer made)
    // throws sip::exception::UnsupportedError.
    virtual void takeAnswer(SessionDescription *answer, const SIPConnection::Options &options);

    SessionDescription::Rtpmap mediaRtpmap(Media media) const;
    Encoder *mediaEncoder(Media media) const;
    // The SSRC the packets of the medium carry.
    quint32 mediaSsrc(Media media) const;
    // Whether a later offer of the same call (a re-INVITE) keeps the media
    // this sender serves, so that its answer still holds: the same media
    // lines (type, protocol, port, address), each medium served still
    // offering the accepted payload type under the same encoding, with the
    // same "y=" SSRC and TCP setup, and no direction that would stop the
    // platform receiving (sendonly, inactive) unless the first offer had it.
    bool keepsMedia(const SessionDescription &offer) const;
    // Whether the platform's answer to an offer of this sender's own answer
    // again (a re-INVITE without an offer) keeps the media served: for
    // each medium served, the same type, protocol, port and address, the
    // accepted payload type under the same encoding, no direction that
    // would stop the platform receiving, and no other "y=" SSRC or TCP
    // setup (an answer may leave those two out).
    bool answerKeepsMedia(const SessionDescription &answer) const;
    SessionDescription *remoteSessionDescription() const { return m_remote; }
    SessionDescription *localSessionDescription() const { return m_local; }
    // The answer as it goes into the 200 (with its "t=0 0" line); empty
    // without an answer.
    QByteArray localSessionDescriptionText() const;
    int sendState() const { return m_sendState; }
    Error lastError() const { return m_error; }
    QString errorString() const { return m_errorString; }
    RTPEncoderFactory *encoderFactory() const { return m_encoderFactory; }

signals:
    void sendStateChanged(int sendState);
    void remoteSessionDescriptionChanged(SessionDescription *description);
    void localSessionDescriptionChanged(SessionDescription *description);
    void encoderFactoryChanged(sip::media::RTPEncoderFactory *factory);
    void started();
    void paused();
    void stopped();
    void error(sip::media::MediaSender::Error err, const QString &errString);

public slots:
    virtual void start() = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;
    // Sends one frame of the medium (only while started).
    virtual void send(sip::media::MediaSender::Media media, const QByteArray &data,
                      const sip::media::Encoder::EncodeOptions &opts) = 0;

    // Each setter emits its change signal only when the value differs; the
    // description setters delete the description they replace.
    void setLocalSessionDescription(SessionDescription *description);
    void setRemoteSessionDescription(SessionDescription *description);
    // Emits sendStateChanged, then started(), paused() or stopped().
    void setSendState(int state);
    void setMediaRtpmap(sip::media::MediaSender::Media media, const SessionDescription::Rtpmap &rtpmap);
    // Takes ownership; the encoder it replaces is deleted at once.
    void setMediaEncoder(sip::media::MediaSender::Media media, sip::media::Encoder *encoder);
    void setMediaSsrc(sip::media::MediaSender::Media media, quint32 ssrc);
    // Emits error() only when the code or the text differs.
    void setError(sip::media::MediaSender::Error err, const QString &errString);
    void setEncoderFactory(sip::media::RTPEncoderFactory *factory);

protected:
    static bool isMedia(int media) { return media == MEDIA_VIDEO || media == MEDIA_AUDIO; }

private:
    // Whether medium `is` of `after` goes where `was` of `before` went, with
    // no direction that stops the platform receiving that `was` had not.
    static bool sameDestination(const SessionDescription &before, const SessionDescription::Media &was,
                                const SessionDescription &after, const SessionDescription::Media &is);
    // Whether the first medium of `media`'s type in `description` keeps
    // what the sender serves of it (payload type, encoding, setup, SSRC).
    bool keepsServed(Media media, const SessionDescription &description, bool answer) const;

    SessionDescription::Rtpmap m_rtpmaps[MEDIA_MAX];
    Encoder *m_encoders[MEDIA_MAX] = {};
    quint32 m_ssrcs[MEDIA_MAX] = {1, 1};
    SessionDescription *m_remote = nullptr;
    SessionDescription *m_local = nullptr;
    int m_sendState = StoppedState;
    Error m_error = NoError;
    QString m_errorString;
    RTPEncoderFactory *m_encoderFactory = nullptr;
};

// Builds encoder chains by encoding name (of an offer's rtpmap entry): the
// payload encoder a registered creator makes, followed by an RTP packetiser
// for the payload encoder's output.
class RTPEncoderFactory : public QObject
{
    Q_OBJECT
public:
    using Creator = std::function<Encoder *()>;

    // What the packets of a chain carry.
    struct RtpParameters
    {
        int payloadType = -1; // 0-127; -1: the payload encoder's own table number
        quint32 ssrc = 1;
        int sequence = -1; // first sequence number, 0-65535; -1: a random one
    };

    explicit RTPEncoderFactory(QObject *parent = nullptr);

    // The name is matched without regard to case; a later registration of
    // a name replaces the earlier one.
    void registerEncoder(sip::media::MediaSender::Media media, const QByteArray &encodingName,
                         const Creator &creator);
    // A new pipeline without parent (the caller owns it), or null when no
    // creator is registered for the name or the chain cannot be built. A
    // creator that returns null gives a pipeline that passes data through.
    Encoder *create(sip::media::MediaSender::Media media, const QByteArray &encodingName,
                    const RtpParameters &rtp) const;
    // The encoding names of the medium that have a creator, as first
    // registered, in the order of registration.
    QList<QByteArray> encodingNames(sip::media::MediaSender::Media media) const;
    // The packets carry the payload encoder's own payload type and SSRC 1.
    Encoder *create(sip::media::MediaSender::Media media, const QByteArray &encodingName) const;

private:
    QMap<QByteArray, Creator> m_creators[MediaSender::MEDIA_MAX];
    QList<QByteArray> m_names[MediaSender::MEDIA_MAX]; // as first registered, in that order
};

// Offer matching shared by the transports.
class BaseMediaSender : public MediaSender
{
    Q_OBJECT
public:
    BaseMediaSender(SessionDescription *remote, RTPEncoderFactory *encoderFactory, QObject *parent = nullptr);

    void takeAnswer(SessionDescription *answer, const SIPConnection::Options &options) override;

protected:
    // Matches the offer once per sender (later calls return true at once).
    // Throws as prepare() does.
    bool matchRemote(const SIPConnection::Options &options);
    // Serves `medium` of `description` (an offer, or the answer to this
    // sender's offer) with the first of `rtpmaps` the encoder factory can
    // build: its encoder, rtpmap and SSRC are set and its transport
    // opened. The SSRC is the description's "y=", else `ownSsrc` (the
    // "y=" of this side's offer, or one drawn for the answer). Throws as
    // matchVideo() does.
    bool acceptMedium(Media media, const SessionDescription &description,
                      const SessionDescription::Media &medium,
                      const QList<SessionDescription::Rtpmap> &rtpmaps, const SIPConnection::Options &options,
                      const QByteArray &ownSsrc);
    // A GB28181 "y=" value of this side's own, laid out as GB/T 28181 lays
    // out an SSRC: ten decimal digits, the first 0 (a live stream), then
    // digits 4-8 of the SIP domain ID (the options' server ID, else the
    // device's own), then a number of its own, random (RFC 3550 8.1).
    static QByteArray drawSsrc(const SIPConnection::Options &options);
    bool matchVideo(const SIPConnection::Options &options);
    bool matchAudio(const SIPConnection::Options &options);
    // Opens the medium's transport toward the offer; throws
    // sip::exception::SocketError when it cannot.
    virtual void openSession(Media media, const QHostAddress &local, const QHostAddress &remote,
                             quint16 port) = 0;
    // Whether this transport serves a medium of that protocol ("RTP/AVP",
    // "TCP/RTP/AVP" ...).
    virtual bool acceptsProtocol(const QByteArray &protocol) const;
    // The answer's parts that every transport writes: version, origin,
    // session name, connection (the local address), and for each medium
    // with an accepted rtpmap one "sendonly" media section made by
    // `describe` (which returns the local address of its transport, or a
    // null address) with the rtpmap and the echoed "y=" line.
    using MediaDescriber = std::function<QHostAddress(Media media, SessionDescription::Media *section)>;
    SessionDescription *buildAnswer(const SIPConnection::Options &options, const MediaDescriber &describe);
    // The offer of offer(): one "sendonly" video section over "RTP/AVP"
    // made by `describe`, with an rtpmap for each video encoding of the
    // encoder factory and a "y=" line with the SSRC the stream will carry
    // unless the answer names another.
    SessionDescription *buildOffer(const SIPConnection::Options &options, const MediaDescriber &describe);

    // The key-frame gate of send(), for a frame given while started:
    // whether it goes out. Encoded video starts at a key frame, and resumes
    // at one after a frame that could not be delivered (no connection, too
    // far behind), so that a platform's decoder never starts on a picture
    // whose parameter sets and references it never got.
    bool passesKeyFrameGate(Media media, bool keyFrame, bool deliverable);

private:
    bool matchMedia(Media media, const QByteArray &type, const SIPConnection::Options &options);

    // Version, origin, session name and connection of a description this
    // side writes, at `local` unless the options name the local address.
    static void describeSession(SessionDescription *description, const SIPConnection::Options &options,
                                QHostAddress local, SessionDescription::Origin origin,
                                const QByteArray &sessionName);

    bool m_waitKeyFrame[MEDIA_MAX] = {true, true};
    QAtomicInt m_matched = 0;
    QList<SessionDescription::Rtpmap> m_offered[MEDIA_MAX]; // by offer()
    QByteArray m_offeredSsrcs[MEDIA_MAX];                   // the "y=" values of offer()
    QByteArray m_ssrcTexts[MEDIA_MAX]; // the "y=" values of the stream (the offer's, echoed in the answer)
};

// How the agent obtains a sender for an offer.
class MediaSenderFactory : public QObject
{
    Q_OBJECT
public:
    enum MediaSenderType
    {
        UDP_RTP_VIDEO_SENDER,
        TCP_RTP_VIDEO_SENDER,
        MAX_MEDIA_SEND_TYPE_SIZE
    };
    Q_ENUM(MediaSenderType)

    explicit MediaSenderFactory(QObject *parent = nullptr);

    // A new sender that owns `remote`, or null (the caller keeps `remote`).
    virtual MediaSender *create(const MediaSenderType &type, const QByteArray &id, SessionDescription *remote,
                                RTPEncoderFactory *encoderFactory, QObject *parent) = 0;

    // The sender an offer asks for: TCP_RTP_VIDEO_SENDER when its video
    // medium runs RTP over TCP ("TCP/RTP/AVP", "RTP/AVP/TCP"), otherwise
    // UDP_RTP_VIDEO_SENDER.
    static MediaSenderType senderTypeFor(const SessionDescription &offer);
    // A UdpMediaSender or a TcpMediaSender for the type, null for others.
    static MediaSender *createStandard(MediaSenderType type, SessionDescription *remote,
                                       RTPEncoderFactory *encoderFactory, QObject *parent);
};

} // namespace sip::media

// The Media enumeration is a metatype through Q_ENUM ("sip::media::MediaSender::Media").
Q_DECLARE_METATYPE(SessionDescription *)
