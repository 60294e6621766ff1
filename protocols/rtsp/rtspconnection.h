#pragma once
// One RTSP client connection: the received bytes go to the RTSP message
// machine of the C media modules (interleaved "$" frames from the client
// are taken out first and dropped), which calls back one handler per
// method; the handlers below decide the answers.
//
//   BaseRTSPConnection     glue to the message machine, default answers
//   MediaRTSPConnection    DESCRIBE, SETUP, PLAY, PAUSE, TEARDOWN over the
//                          media source and transport factories
//   QtMediaRTSPConnection  the QTcpSocket (qtmediartspconnection.h)
//
// One media source per RTSP session; a second SETUP within a session is
// refused (no aggregate control).
#include "mediasource.h"
#include "rtspbudget.h"
#include "rtspsession.h"

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QUrl>

#include <atomic>
#include <memory>

class QTimer;
struct rtspsrv;
struct rtspsrv_transport;
struct rtsp_interleaved;

namespace zdrtsp {

struct RTSPServerOptions;

class BaseRTSPConnection : public IRTSPSession
{
    Q_OBJECT
public:
    explicit BaseRTSPConnection(QObject *parent = nullptr);
    ~BaseRTSPConnection() override;

    // The keep-alive limit: the configured value (setSessionTimeout) until
    // the first request, then the one the message machine holds: 60000
    // after a request, the configured value once a reply handed it over.
    // Safe from any thread.
    int sessionTimeout() const override { return m_machineTimeout.load(std::memory_order_relaxed); }
    // The value handed to the machine in the replies that carry a session;
    // ignored unless above 0.
    void setSessionTimeout(int milliseconds) override;

    virtual void start() = 0;
    std::shared_ptr<IMediaSourceFactory> mediaSourceFactory() const;
    std::shared_ptr<IRTPTransportFactory> transportFactory() const;

    // Processes received bytes in order: interleaved frames, requests (more
    // than one per call, or a part of one). False when the connection
    // cannot go on: the bytes are not RTSP, or it was refused (see refuse()).
    // While the answer to a request is held (holdAnswer()), the bytes
    // behind that request are kept, unread, until it is given.
    bool input(const char *data, int size);
    // Whether a request waits for its answer: the client's further
    // requests are not read meanwhile (RFC 2326 answers in order).
    bool answerHeld() const { return m_answerHeld; }

    // When the client last asked for something other than a keep-alive
    // (OPTIONS, GET_PARAMETER, SET_PARAMETER), or connected: milliseconds
    // of the monotonic clock. Safe from any thread.
    qint64 lastActivity() const { return m_activity.load(std::memory_order_relaxed); }
    // Before start(): the server has no room for the client. Its first
    // request is answered 503 (Service Unavailable) with Retry-After, and
    // input() then answers false.
    void refuse(int retryAfterSeconds);
    bool isRefusing() const { return m_retryAfter > 0; }

protected:
    // The session timeout the server configured (0 when none was set).
    int configuredSessionTimeout() const { return m_sessionTimeout; }
    // The machine for the client at `peer`; false when memory runs out.
    bool createMachine(const QHostAddress &peer, quint16 port);
    rtspsrv *machine() const { return m_machine; }
    // The client's address as the machine was made for it (IPv4 peers in
    // their IPv4 form); null before.
    QHostAddress clientAddress() const { return m_client; }
    // Whether the request URL's path lies under the configured path.
    bool pathAccepted(const char *uri) const;
    // A request URL as the client wrote it, percent-encoded or not (a path
    // in UTF-8, say with spaces, as some players send what they were
    // given).
    static QUrl requestUrl(const char *uri);
    // The request URL as a valid URL text: as the client wrote it when it
    // is one, else percent-encoded.
    static QByteArray encodedUrl(const char *uri);
    // The current request is answered later: its answer is held and the
    // client's requests behind it wait until releaseAnswer().
    void holdAnswer() { m_answerHeld = true; }
    // The held answer went out: the requests behind it are read (queued,
    // in the connection's thread).
    void releaseAnswer();
    // The requests kept behind a held answer are read now (this one reads
    // those kept; a connection with a socket then reads on).
    virtual void resumeRequests() { inputKept(); }
    // Processes the bytes kept behind a held answer; as input().
    bool inputKept();
    // The request URL's path as the server compares it: leading slashes
    // taken as one ("//live" is "/live"), no trailing slash.
    static QString comparedPath(const QString &path);
    // Hands the configured session timeout to the machine (when set).
    void applySessionTimeout();
    // 503 with "Retry-After" (the refusal's, else the server's).
    int replyUnavailable();
    void noteActivity() { m_activity.store(monotonicMs(), std::memory_order_relaxed); }
    // Requests wait behind a held answer from now on, unless some already
    // did (their bytes kept, or arrived and left unread).
    void noteWaiting();
    // None waits any more: every request that did was read.
    void doneWaiting() { m_waitingSince = 0; }
    // Monotonic ms since which the requests now read waited behind a held
    // answer; 0 when they were read as they came.
    qint64 waitingSince() const { return m_waitingSince; }

    virtual int onDescribe(const char *uri) = 0;
    virtual int onSetup(const char *uri, const char *session, const rtspsrv_transport *transports,
                        size_t count) = 0;
    virtual int onPlay(const char *uri, const char *session) = 0;
    virtual int onPause(const char *uri, const char *session) = 0;
    virtual int onTeardown(const char *uri, const char *session) = 0;
    // A request from the client reached its method (any method): it lives.
    virtual void onRequest() {}
    virtual int onAnnounce(const char *uri);
    virtual int onRecord(const char *uri, const char *session);
    virtual int onOptions(const char *uri);
    virtual int onGetParameter(const char *uri, const char *session, const void *content, int bytes);
    virtual int onSetParameter(const char *uri, const char *session, const void *content, int bytes);
    virtual void onRequestError(int code);
    // The machine is being destroyed (with the connection).
    virtual void onClose();
    // Writes bytes to the client; answers the count taken or a negative error.
    virtual int send(const void *data, size_t bytes) = 0;
    // A "$" frame from the client (RTCP receiver reports): dropped.
    virtual void onInterleavedPacket(quint8 channel, const void *data, int size);
    // Ends the connection once the answers written so far have gone out,
    // so that the client reads them before the end of the stream.
    virtual void closeAfterAnswers() { close(); }

private:
    struct Handlers;
    void updateTimeoutMirror();

    std::unique_ptr<rtsp_interleaved, void (*)(rtsp_interleaved *)> m_reader;
    rtspsrv *m_machine = nullptr;
    QHostAddress m_client;
    int m_lastResult = 0;
    int m_sessionTimeout = 0;
    std::atomic<int> m_machineTimeout{0};
    std::atomic<qint64> m_activity{monotonicMs()};
    int m_retryAfter = 0;     // seconds; above 0 once refused
    bool m_inRequest = false; // the machine holds part of a request
    bool m_replied = false;   // a reply went out during the current input call
    bool m_answerHeld = false;
    QByteArray m_kept;         // received behind a request whose answer is held
    qint64 m_waitingSince = 0; // see waitingSince()
};

class MediaRTSPConnection : public BaseRTSPConnection, public SessionHolder
{
    Q_OBJECT
public:
    explicit MediaRTSPConnection(QObject *parent = nullptr);
    ~MediaRTSPConnection() override;

    int sessionCount() const { return m_sessions.size(); }
    // Its sessions that play (PLAY, not PAUSE) into something: what they
    // send can arrive, as far as the server can tell. Safe from any thread.
    int playingSessions() const { return m_playing.load(std::memory_order_relaxed); }
    // When its last session stopped playing (or playing into something),
    // or when it was made if none played yet: milliseconds of the
    // monotonic clock (meaningless while it plays). Safe from any thread.
    qint64 lastPlayed() const { return m_lastPlayed.load(std::memory_order_relaxed); }
    // The longest a PLAY answer waits for the session's first packet (ms):
    // its RTP-Info names that packet (RFC 2326 12.33), which comes with
    // the stream's next key frame. A PLAY that waited behind another
    // request's answer has waited part of it already: no request is
    // answered later than this after it came.
    static constexpr int FirstPacketWaitMs = 5000;
    // A session's client showing it is alive (requests, receiver reports)
    // is told to the server's budget at most this often (ms).
    static constexpr int LifeNoteMs = 1000;

    // From the budget, any thread: posted to the connection's.
    void sessionTakenBack(quint64 ticket, TakenBack why) override;

    // A new session id: 16 characters of Base64 (URL-safe alphabet) of 12
    // random bytes from the system's cryptographic generator.
    static QByteArray newSessionId();

protected:
    virtual bool fillSourceRequest(const QUrl &url, const QByteArray &name,
                                   MediaSourceRequest *request) const;

    int onDescribe(const char *uri) override;
    int onSetup(const char *uri, const char *session, const rtspsrv_transport *transports,
                size_t count) override;
    int onPlay(const char *uri, const char *session) override;
    int onPause(const char *uri, const char *session) override;
    int onTeardown(const char *uri, const char *session) override;
    int onGetParameter(const char *uri, const char *session, const void *content, int bytes) override;
    void onRequest() override;
    // Receiver reports over TCP show that the session's client lives.
    void onInterleavedPacket(quint8 channel, const void *data, int size) override;

    // Deletes every session (their sources and transports) and gives their
    // places back: the connection ends. Each session not ended yet ends
    // first (endSessions).
    void releaseSessions();
    // Every session ends (MediaSender::end): its client is sent the
    // goodbye, on its UDP port or its interleaved channel while the
    // connection still writes. The sessions keep their places until they
    // are released. Once per session, however many ways the connection
    // goes.
    void endSessions();
    // Whether what the connection's interleaved sessions (RTP over TCP)
    // send can arrive: false from `since` (monotonic ms) on, the client
    // having taken nothing of what waits for it.
    void setInterleavedStranded(bool stranded, qint64 since);
    // Sessions that play over TCP.
    bool playsInterleaved() const;
    bool interleavedStranded() const { return m_interleavedStranded; }

private:
    int replyStatus(int code);
    MediaSender *sender(const char *session) const;
    // The first transport of the client's list the server serves; null when
    // none. `forbidden`: one was passed over only for its destination.
    const rtspsrv_transport *chooseTransport(const rtspsrv_transport *transports, size_t count,
                                             bool *forbidden) const;
    // The interleaved channels the connection's sessions hold.
    QSet<int> heldChannels() const;
    // The lowest pair of interleaved channels no session of the connection
    // holds (0-1, 2-3, ...); -1 when none is left.
    int freeChannelPair() const;
    void setPlaying(const QByteArray &id, bool playing);
    // What a session sends can arrive (or not, since `since`).
    void setStranded(const QByteArray &id, bool stranded, qint64 since);
    void updatePlaying();
    // Answers the PLAY whose answer waits for its session's first packet.
    void answerPlay();
    // The PLAY answer with the session's RTP-Info.
    int replyPlay(const QByteArray &id);
    void onTakenBack(quint64 ticket, TakenBack why);
    // The session's client showed it is alive at `now`: told to the budget
    // (at most every LifeNoteMs); true when it was.
    bool noteLife(const QByteArray &id, qint64 now);
    // A receiver report for the session came: it lives, and keeps its
    // connection alive as a keep-alive request does.
    void onReceiverReport(const QByteArray &id);
    // Whether the URL names the stream or one of the tracks its description
    // lists (by their control attributes); a SETUP of another track is
    // refused. Called once the path is accepted.
    bool trackKnown(const char *uri, IMediaSourceFactory &factory) const;
    // Takes one of the server's sessions: its ticket (1 without a server),
    // or 0 when there is none to take.
    quint64 takeServerSession();
    // Ends the session (its client is sent the goodbye, with `reason`),
    // deletes its sender (with its source and transport) and gives its
    // place back.
    void removeSession(const QByteArray &id, const QByteArray &reason);

    QMap<QByteArray, MediaSender *> m_sessions; // children of the connection
    QHash<QByteArray, quint64> m_tickets;       // each session's place in the server's budget
    QHash<QByteArray, QByteArray> m_urls;       // each session's URL as its SETUP named it (valid URL text)
    QSet<QByteArray> m_playingIds;              // sessions that play
    QSet<QByteArray> m_strandedIds;             // sessions whose RTP cannot arrive
    QHash<QByteArray, qint64> m_lifeNoted;      // when each session's life was last told to the budget
    std::atomic<int> m_playing{0};
    std::atomic<qint64> m_lastPlayed{monotonicMs()};
    bool m_interleavedStranded = false;
    qint64 m_interleavedStrandedSince = 0;
    QByteArray m_playWaiting; // the session whose PLAY answer waits for its first packet
    QMetaObject::Connection m_firstPacket;
    QTimer *m_playWait = nullptr;
};

} // namespace zdrtsp
