/*
 * Repeats a request for a new exToken until it is answered or given up. ask() emits requested()
 * and starts a single-shot timer; each expiry emits it again and restarts the timer, until
 * received() or cancel() stops it.
 */
#include "VELKLinkKeyRenewal.h"

#include "VELKLinkGlobal.h"

#include <QElapsedTimer>
#include <QLoggingCategory>

namespace {
// The UDP link's category, spelled so: log filters in the field select on it.
Q_LOGGING_CATEGORY(lcRenewal, "Link.Cient.Udp")
} // namespace

VELKLinkKeyRenewal::VELKLinkKeyRenewal(const QElapsedTimer *clock, QObject *parent)
    : QObject(parent), m_clock(clock), m_deadline(this)
{
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, &VELKLinkKeyRenewal::deadlinePassed);
}

void VELKLinkKeyRenewal::ask(bool keysInUse)
{
    if (m_pending) {
        return;
    }
    m_pending = true;
    m_keysInUse = keysInUse;
    m_asks = 1;
    m_deadline.start(VELKLinkGlobal::linkTimings().udpKeyRenewalTimeout);
    // Emitted last, so that a directly connected slot finds the request pending and its deadline
    // running.
    emit requested();
}

void VELKLinkKeyRenewal::received()
{
    m_pending = false;
    m_keysInUse = false;
    m_asks = 0;
    m_deadline.stop();
}

void VELKLinkKeyRenewal::cancel()
{
    received();
    m_plan.abandoned();
}

void VELKLinkKeyRenewal::deadlinePassed()
{
    if (!m_pending) {
        return;
    }
    const int timeout = VELKLinkGlobal::linkTimings().udpKeyRenewalTimeout;
    ++m_asks;
    qCWarning(lcRenewal).noquote()
        << QStringLiteral("Udp exToken renewal not answered within %1 ms; asked again (request %2)")
               .arg(timeout)
               .arg(m_asks);
    // Restarts the plan's measurement: asked at 1000, again at 6000 and finished at 6300 counts as
    // 300 ms, not 5300.
    m_plan.askedAgain(m_clock->elapsed());
    m_deadline.start(timeout);
    emit requested();
}
