#pragma once

#include "VELKLinkClient.h"
#include "VELKLinkHeldFrames.h"
#include "velkcloud_export.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostInfo>
#include <QPointer>
#include <QString>
#include <atomic>

class QTimer;
class QUdpSocket;
class VELKLinkDatagramReader;
class VELKLinkKeyRenewal;
class VELKLinkMessageFactoryUdp;
struct sockaddr_storage;

// The UDP link with the cloud service, in a thread of its own. It starts
// once the TCP link has signed in and handed over the auToken and the
// exToken: key exchange bound to the exToken (UDP 0x0010 / 0x8010), token
// sign-in (UDP 0x0093 / 0x8092), then a heartbeat (UDP 0x0082 / 0x8082).
//
//   Idle --login--> Exchanging --0x8010--> SigningIn --0x8092 success--> SignedIn
//                     ^    |                  |  ^                          |
//         new exToken |    |                  |  | no answer: sent again,   |
//                     |    v                  v  +-- udpSignInTries in all  |
//                     +- Retrying <-----------+-----------------------------+
//
// Retrying: the exchange timed out or was refused, the sign-in was refused
// or never answered, or three heartbeats went unanswered. The link asks the
// TCP link for a new exToken (updateExtokenRequest), after a refusal only
// once the pause of one back-off step is over, and exchanges keys again
// with the token that comes back. Every such request has a deadline
// (udpKeyRenewalTimeout, VELKLinkKeyRenewal): a request or an answer lost
// on the way, or a request the TCP link could not write, is asked again
// rather than waited for until the session ends.
//
// Every wait of the link is one step of a single back-off: 1.5 times the
// step before, from udpKeyExchangeMinimum (1 s) up to udpKeyExchangeMaximum
// (60 s). A step is the wait for an exchange answer, the wait for a sign-in
// answer before the sign-in is sent again, or the pause after a refused
// sign-in before a new exToken is asked for. Only a successful sign-in or
// the end of the session starts the back-off again from its minimum.
//
// Planned renewal: once either direction has used the keys for half of
// udpFramesPerKey frames, or earlier where it would use them all within the
// lead at the rate it sees (VELKLinkKeyRenewalPlan), the link asks for a new
// exToken while it goes
// on with the old keys, and exchanges keys again on the same socket when
// the token comes (datagrams still under way arrive on it and open with the
// old keys until the answer installs the new ones). Unanswered heartbeats
// meanwhile ask for no second exToken (the server would forget the first
// and refuse the exchange made with it); the renewal's deadline asks again
// when its answer does not come, also once the server has stopped taking
// the old keys at its frame limit.
//
// From the key exchange to the sign-in's success the server takes none of
// the link's data: it has switched to the new keys when it answers, and
// takes frames under them once the link has signed in; and once the keys in
// place have carried udpFramesPerKey frames (a renewal slower than its
// margin), the server is about to stop taking frames under them. Frames
// handed to sendMessage meanwhile wait, unsealed, and leave in order under
// the new keys once the sign-in succeeded (VELKLinkHeldFrames: at most
// udpHeldFrameLifetime ms after they came, and a megabyte in all; older
// ones are dropped and counted in the log). They wait through the retries
// of an exchange that failed too, unless the server refused it (0x8011): it
// then keeps the keys it had, and they leave under those. The end of the
// session drops them.
//
// A sign-out written on the TCP link, or the server's notice there that the
// account signed in elsewhere, ends the session: the retries and the
// heartbeat stop, the tokens are forgotten and the link stays Idle until the
// next sign-in. Shutdown is final.
//
// Only datagrams from the configured server address and port are taken.
class VELKCLOUD_EXPORT VELKLinkClientUdp : public VELKLinkClient
{
    Q_OBJECT
public:
    enum LinkState
    {
        Idle = 0,       // no session: before the first sign-in, after a sign-out
        Exchanging = 1, // key exchange sent, waiting for its answer
        SigningIn = 2,  // sign-in sent, waiting for its answer
        SignedIn = 3,   // heartbeats run: the link carries data
        Retrying = 4,   // waiting out the back-off, or for a new exToken
        Shutdown = 5    // ended for good
    };
    Q_ENUM(LinkState)

    // Where the link stands; may be read from any thread.
    LinkState linkState() const { return state.load(); }
    // Why the link has no session to carry data now: why the last one ended
    // ("signed out", "signed in elsewhere", "shutdown"), or "not signed in"
    // before the first; null while it has one (from the key exchange on,
    // its retries included). Any thread.
    const char *sessionGone() const;

    // Seals a plain frame and sends it as one datagram; dropped silently
    // before the socket is open, and when it cannot be sealed (a protected
    // frame before the first key exchange). While the link exchanges keys
    // and signs in, the frame waits for the sign-in (see above).
    void sendMessage(QByteArray frame);

signals:
    // Every received frame that parsed, opened, before the client's own handling.
    void messageReceived(QByteArray msg);
    void updateExtokenRequest();
    void loginSuccessfully();

private slots:
    void lookedUp(QHostInfo hostInfo);
    void shutdown();
    void keyExchangeTimeout();

protected:
    void run() override;
    void releaseThreadObjects() override;

private:
    friend class VELKCloud;
    friend class VELKLinkClientTestAccess;

    VELKLinkClientUdp();
    ~VELKLinkClientUdp() override;

    void login(QByteArray auToken, QByteArray exToken);
    void updateExtoken(QByteArray exToken);
    void lookupHost();
    void open();
    void keyExchange();
    void loginActually();
    void messageCooked(QByteArray frame);
    void readBytes();
    // Whether the datagram went to the system.
    bool writeBytes(const QByteArray &data);
    void sendHeartbeat();
    void startHeartbeat();
    // Stops the retry timer and starts the back-off again from its minimum.
    void stopKeyExchangeTimer();

    // Internal steps of the retries, not part of the library's interface.
    VELKCLOUD_NO_EXPORT void setLinkState(LinkState next);
    VELKCLOUD_NO_EXPORT int startBackOffStep();
    VELKCLOUD_NO_EXPORT void retryTimerFired();
    VELKCLOUD_NO_EXPORT void signInTimeout();
    VELKCLOUD_NO_EXPORT void handleSignInReply(const QByteArray &frame);
    VELKCLOUD_NO_EXPORT void followTcpSession(QByteArray tcpFrame);
    VELKCLOUD_NO_EXPORT void endSession(const char *reason, LinkState next = Idle);
    VELKCLOUD_NO_EXPORT void renewKeysWhenUsedUp();
    // Frames the busier direction has sealed or opened under the keys in place.
    VELKCLOUD_NO_EXPORT quint32 usedUnderKeys() const;
    // Signed in with keys that have carried udpFramesPerKey frames.
    VELKCLOUD_NO_EXPORT bool keysUsedUp() const;
    VELKCLOUD_NO_EXPORT void startReading();
    VELKCLOUD_NO_EXPORT bool fromServer(const sockaddr_storage &sender);
    // Seals and sends the held frames (send false: drops them).
    VELKCLOUD_NO_EXPORT void releaseHeldFrames(bool send);

    QTimer *heartbeatTimer = nullptr;
    QUdpSocket *socket = nullptr;
    // Single shot; its interval is the back-off step now running (0: none yet).
    QTimer *retryTimer = nullptr;
    quint16 expectedSerial = 0;
    VELKLinkMessageFactoryUdp *factory = nullptr;
    // Reads the socket's datagrams (a child of the socket).
    QPointer<VELKLinkDatagramReader> reader;
    // The server's address as the system gives it with each datagram, once
    // one has passed the sender check: the check of the next ones is a
    // comparison of bytes. Empty for a new socket.
    QByteArray serverSender;
    bool lookupPending = false;
    QString hostAddress;
    quint16 port = 0;
    QByteArray auToken;
    QByteArray exToken;
    std::atomic<LinkState> state{Idle};
    // Why the last session ended (a literal); null before the first ended.
    std::atomic<const char *> endReason{nullptr};
    // Sign-ins sent since the last key exchange.
    int signInTries = 0;
    // The requests for a new exToken, with their deadline; a child.
    VELKLinkKeyRenewal *renewal = nullptr;
    // The link's monotonic clock, started in run().
    QElapsedTimer clock;
    // From a key exchange sent to the sign-in's success (see above).
    VELKLinkHeldFrames held;
};
