#pragma once
// The UDP link's requests for a new exToken (a renewal of its keys), each
// with a deadline. The TCP link carries the request (0x009B) and its answer
// (0x809B); either can be lost, or the TCP link cannot write the request at
// the moment, and nothing else would end the wait: a renewal asked for while
// the old keys still carry the data waits signed in, one asked for after a
// failed exchange waits in Retrying. So every request has a deadline: with
// no exToken within udpKeyRenewalTimeout the request goes out again, and
// again after each further deadline, until an exToken comes or the session
// ends.
//
// One request at a time: a second exToken would make the server forget the
// first and refuse the exchange made with it, so asking while a request is
// awaited only leaves it to its deadline.
//
// Planned renewals (the keys near their frame limit) are timed by the rate
// the link sees (VELKLinkKeyRenewalPlan).
//
// Lives in the UDP link's thread; times are ms on the link's monotonic clock.

#include "VELKLinkKeyRenewalPlan.h"

#include <QObject>
#include <QTimer>

class QElapsedTimer;

class VELKLinkKeyRenewal : public QObject
{
    Q_OBJECT
public:
    // clock: the link's (started before the first ask).
    VELKLinkKeyRenewal(const QElapsedTimer *clock, QObject *parent);

    // Asks for a new exToken (emits requested()) unless one is awaited. With
    // keysInUse the link is signed in and its keys go on carrying the data
    // until the new ones are agreed (a planned renewal).
    void ask(bool keysInUse);
    // An exToken is awaited.
    bool pending() const { return m_pending; }
    // The awaited exToken renews keys that still carry the data.
    bool keysInUse() const { return m_pending && m_keysInUse; }
    // An exToken came (asked for or not): nothing is awaited any more.
    void received();
    // The session ended: nothing is awaited, and the plan forgets the
    // renewal under way.
    void cancel();

    // Whether keys used for `used` frames in the busier direction should be
    // renewed now (see VELKLinkKeyRenewalPlan::due).
    bool dueByUse(qint64 nowMs, quint32 used, int framesPerKey, int minimumLeadMs)
    {
        return m_plan.due(nowMs, used, framesPerKey, minimumLeadMs);
    }
    // A planned renewal was asked for, or ended with the sign-in under the
    // new keys (retries included).
    void planStarted(qint64 nowMs) { m_plan.started(nowMs); }
    void planFinished(qint64 nowMs) { m_plan.finished(nowMs); }
    double framesPerSecond() const { return m_plan.framesPerSecond(); }

signals:
    // A new exToken is asked for: the facade passes it to the TCP link.
    void requested();

private:
    void deadlinePassed();

    const QElapsedTimer *m_clock;
    QTimer m_deadline;
    bool m_pending = false;
    bool m_keysInUse = false;
    int m_asks = 0; // requests sent for the exToken awaited
    VELKLinkKeyRenewalPlan m_plan;
};
