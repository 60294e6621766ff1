#pragma once
// Reaches what only the facade may touch in the link clients, for the
// tests of the link layer: creating, wiring, driving and ending clients.
#include "VELKLinkClientTcp.h"
#include "VELKLinkClientUdp.h"

#include <QEvent>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QTimer>

#include <memory>

// The steps of the UDP link's back-off as its retry timer ran them out, in
// order: each step's length and the state the link waited in. Written in the
// link's thread as the timer fires, so that what it says is the client's own
// timing, whatever the machine's load does to the stamps of the datagrams.
struct UdpSteps
{
    struct Step
    {
        int ms;
        VELKLinkClientUdp::LinkState state;
    };
    // The lengths of the steps waited in `state`, the first `count` of them.
    QList<int> lengths(VELKLinkClientUdp::LinkState state, int count)
    {
        QMutexLocker lock(&mutex);
        QList<int> out;
        for (const Step &step : qAsConst(steps)) {
            if (step.state == state && out.size() < count) {
                out.append(step.ms);
            }
        }
        return out;
    }

    QMutex mutex;
    QList<Step> steps;
};

class VELKLinkClientTestAccess
{
public:
    // From now on, every step of the UDP back-off goes into `log` as the
    // retry timer runs it out (the filter goes with the timer).
    static void recordUdpSteps(VELKLinkClientUdp *udp, const std::shared_ptr<UdpSteps> &log)
    {
        class StepFilter : public QObject
        {
        public:
            StepFilter(VELKLinkClientUdp *udp, std::shared_ptr<UdpSteps> log)
                : QObject(udp->retryTimer), m_udp(udp), m_log(std::move(log))
            {
            }
            bool eventFilter(QObject *, QEvent *event) override
            {
                if (event->type() == QEvent::Timer) {
                    QMutexLocker lock(&m_log->mutex);
                    m_log->steps.append({m_udp->retryTimer->interval(), m_udp->state.load()});
                }
                return false;
            }

        private:
            VELKLinkClientUdp *m_udp;
            std::shared_ptr<UdpSteps> m_log;
        };
        QMetaObject::invokeMethod(
            udp, [udp, log] { udp->retryTimer->installEventFilter(new StepFilter(udp, log)); },
            Qt::BlockingQueuedConnection);
    }
    static VELKLinkClientTcp *newTcp() { return new VELKLinkClientTcp(); }
    static VELKLinkClientUdp *newUdp() { return new VELKLinkClientUdp(); }
    static void destroy(VELKLinkClientTcp *client)
    {
        client->endThread();
        delete client;
    }
    static void destroy(VELKLinkClientUdp *client)
    {
        client->endThread();
        delete client;
    }
    // The facade's wiring between the two links.
    static void wire(VELKLinkClientTcp *tcp, VELKLinkClientUdp *udp)
    {
        QObject::connect(udp, &VELKLinkClientUdp::updateExtokenRequest, tcp,
                         &VELKLinkClientTcp::updateExtoken);
        QObject::connect(tcp, &VELKLinkClientTcp::udpClientLogin, udp, &VELKLinkClientUdp::login);
        QObject::connect(tcp, &VELKLinkClientTcp::exTokenChanged, udp, &VELKLinkClientUdp::updateExtoken);
        QObject::connect(tcp, &VELKLinkClientTcp::messageWritten, udp, &VELKLinkClientUdp::followTcpSession);
        QObject::connect(tcp, &VELKLinkClientTcp::messageReceived, udp, &VELKLinkClientUdp::followTcpSession);
    }
    static void send(VELKLinkClientTcp *tcp, const QByteArray &frame)
    {
        QMetaObject::invokeMethod(tcp, [tcp, frame] { tcp->sendMessage(frame); });
    }
    static void updateExtoken(VELKLinkClientTcp *tcp)
    {
        QMetaObject::invokeMethod(tcp, [tcp] { tcp->updateExtoken(); });
    }
    static void shutdown(VELKLinkClientTcp *tcp)
    {
        QMetaObject::invokeMethod(tcp, [tcp] { tcp->shutdown(); });
    }
    // The retry timer's interval, read in the link thread.
    static int retryInterval(VELKLinkClientTcp *tcp)
    {
        int interval = -1;
        QMetaObject::invokeMethod(
            tcp, [tcp, &interval] { interval = tcp->retryTimer ? tcp->retryTimer->interval() : -1; },
            Qt::BlockingQueuedConnection);
        return interval;
    }
    static void udpLogin(VELKLinkClientUdp *udp, const QByteArray &auToken, const QByteArray &exToken)
    {
        QMetaObject::invokeMethod(udp, [udp, auToken, exToken] { udp->login(auToken, exToken); });
    }
    static void udpUpdateExtoken(VELKLinkClientUdp *udp, const QByteArray &exToken)
    {
        QMetaObject::invokeMethod(udp, [udp, exToken] { udp->updateExtoken(exToken); });
    }
    static void udpShutdown(VELKLinkClientUdp *udp)
    {
        QMetaObject::invokeMethod(udp, [udp] { udp->shutdown(); });
    }
    // The UDP retry timer: its interval (the back-off step) and whether it runs.
    static QPair<int, bool> udpRetryTimer(VELKLinkClientUdp *udp)
    {
        QPair<int, bool> out;
        QMetaObject::invokeMethod(
            udp,
            [udp, &out] {
                out = {udp->retryTimer->interval(), udp->retryTimer->isActive()};
            },
            Qt::BlockingQueuedConnection);
        return out;
    }
    // Whether anything could still send on the UDP link by itself.
    static bool udpTimersIdle(VELKLinkClientUdp *udp)
    {
        bool idle = false;
        QMetaObject::invokeMethod(
            udp,
            [udp, &idle] {
                idle =
                    !udp->retryTimer->isActive() && !(udp->heartbeatTimer && udp->heartbeatTimer->isActive());
            },
            Qt::BlockingQueuedConnection);
        return idle;
    }
    static bool retryScheduled(VELKLinkClientTcp *tcp)
    {
        bool active = false;
        QMetaObject::invokeMethod(
            tcp, [tcp, &active] { active = tcp->retryTimer && tcp->retryTimer->isActive(); },
            Qt::BlockingQueuedConnection);
        return active;
    }
};
