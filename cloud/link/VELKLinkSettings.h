#pragma once
// The link layer's configuration records. The facade hands them to the
// program as VELKCloud::Config and VELKCloud::LinkTimings.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// Where the two links connect, the application key their sign-ins carry,
// and the certificate that checks the server's key-exchange signature.
struct VELKLinkServerConfig
{
    QString appKey; // 20 upper-case letters and digits
    QString tcpHost;
    quint16 tcpPort = 0;
    QString udpHost;
    quint16 udpPort = 0;
    // The server's X.509 certificate (DER); empty: the one built into the
    // library (":/cer/velk-as-101-server.cer").
    QByteArray serverCertificate;
};

// The link clients' fixed intervals, in milliseconds, and the UDP link's
// frames per key. The defaults are the protocol's; tests shorten them so
// that a scenario runs in seconds. Each client reads the record when it arms
// a timer (or counts a frame), so a change applies from the next use on.
struct VELKLinkTimings
{
    int heartbeatInterval = 20000;     // both links; three misses in a row end a TCP connection
    int tcpConnectTimeout = 30000;     // blocking connect of the TCP link
    int tcpRetryStep = 250;            // TCP back-off: n x step after the n-th failure ...
    int tcpRetryMaxCount = 40;         // ... with n at most this
    int tcpReadInterval = 50;          // period of the TCP read tick
    int videoHoldMax = 10;             // video datagrams wait at most this for their frame's end
    int tcpKeyExchangeTimeout = 30000; // TCP: wait for the key-exchange answer
    int udpKeyExchangeMinimum = 1000;  // UDP back-off: each wait (exchange answer, sign-in answer,
    int udpKeyExchangeMaximum = 60000; //   pause after a refusal) 1.5 x the previous, within [min, max]
    int udpSignInTries = 3;            // UDP sign-ins sent without answer before a new exchange
    // UDP: protected frames one direction may seal or open under one key.
    // The link asks for a new exToken (and exchanges keys again with it,
    // while the old keys still carry the data) once half of them are used,
    // or earlier (below). Below 65536 (a 16-bit serial must not
    // repeat a nonce) and below the server's own limit (the simulator's is
    // 65000 sent frames, after which it forgets the link's address without
    // a word), with room for datagrams lost on the way: the server counts
    // what it sent.
    int udpFramesPerKey = 60000;
    // UDP: the link asks for new keys before half a key too, once, at the
    // rate it sees, the key would reach udpFramesPerKey within this many ms
    // (or within twice the last renewal's duration, when that is longer):
    // at high rates even half a key is used up before a renewal is through.
    int udpKeyRenewalLead = 2000;
    // UDP: frames handed to the link while it exchanges keys and signs in
    // (which the server would refuse: it takes frames under new keys only
    // after the sign-in) wait for the sign-in this long at most: long enough
    // for an exchange retried once on a slow link (its wait, a new exToken,
    // the exchange and the sign-in). Older ones are dropped: a station has
    // repeated a command left unanswered so long, and a late copy should
    // not follow its repeat.
    int udpHeldFrameLifetime = 5000;
    // UDP: how long the link waits for the new exToken it asked for (a key
    // renewal, or a retry after a failed exchange or sign-in) before it asks
    // again: the request or its answer may be lost, or the TCP link may not
    // have been able to write it. A round trip on the TCP link, far less
    // than this, even from far away.
    int udpKeyRenewalTimeout = 10000;
};
