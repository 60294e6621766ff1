#include "ProgramShutdown.h"

#include "Application.h"
#include "DeviceProtocols.h"
#include "LinkRemoverManager.h"
#include "RemoverConfiguration.h"
#include "RestartApp.h"
#include "TransmissionWatcher.h"
#include "VELKCloud.h"
#include "VELKLinkClientTcp.h"
#include "VELKLinkMessageBase.h"
#include "VELKLinkUser.h"
#include "VELKLinkUserManager.h"

#include <QLoggingCategory>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <memory>

// The application's category (Application.cpp).
Q_DECLARE_LOGGING_CATEGORY(lcApp)

namespace {

// The sign-out request.
constexpr quint16 SignOutId = 0x0095;

} // namespace

ProgramShutdown::ProgramShutdown(Application &app) : _app(app) {}

void ProgramShutdown::endCloudSession(const QString &title, const QString &text)
{
    // Once: the status may be announced again while the notice is open.
    if (_cloudEndedSession) {
        return;
    }
    _cloudEndedSession = true;
    VELKCloud::instance()->shutdown();
    _cloudShutDown = true;
    _app.loginController()->setAutoLoginEnable(false);
    if (_phase == Phase::ClosingStreams) {
        // An ending under way waited for the cloud to close the streams:
        // with the links down, nothing can answer any more.
        endStreamsWait();
    }
    // The notice waits for the user in a loop of its own: not inside the
    // library's handling of the frame that ended the session.
    QTimer::singleShot(0, this, [this, title, text] {
        if (!_exiting) {
            QMessageBox::warning(nullptr, title, text, QMessageBox::Ok);
        }
        RestartApp::instance()->restart(false);
        _app.beforeExit();
    });
}

void ProgramShutdown::closeStreamsAndQuit(const std::vector<TransmissionWatcher *> &candidates)
{
    // A second call (the repeated sign-in's, after its restart) finds the
    // shutdown under way.
    if (_exiting) {
        return;
    }
    _exiting = true;
    qCInfo(lcApp) << "Closing the device streams and signing out";

    _waits = new QObject(this);
    if (_cloudShutDown) {
        // The links are down: no stream can be closed and no sign-out sent
        // any more, and the cloud has ended this session itself. The relays
        // still stop first: what their stations sent is counted only as they
        // close (and the restart in place follows the end of this run).
        closeRelaysThen([this] { quitWith(0); });
        return;
    }
    // Held weakly: the run may be torn down while the relays stop.
    Watchers watchers(candidates.begin(), candidates.end());
    closeRelaysThen([this, watchers] { closeWatchers(watchers); });
}

void ProgramShutdown::endSooner(const QString &what)
{
    if (!_exiting) {
        return; // nothing to hurry: a first request (Application::beforeExit)
    }
    _sooner = true;
    const QString again = what + QStringLiteral(" again while ") + QLatin1String(phaseText(_phase));
    switch (_phase) {
    case Phase::Running:
        qCWarning(lcApp).noquote() << again;
        break;
    case Phase::StoppingRelays:
        qCWarning(lcApp).noquote()
            << again +
                   QStringLiteral(": the program ends once they have (what their stations sent is counted as "
                                  "they close), without waiting for the cloud to close the streams");
        break;
    case Phase::ClosingStreams:
        qCWarning(lcApp).noquote() << again +
                                          QStringLiteral(": their close is not waited for; the program signs "
                                                         "out and ends");
        endStreamsWait();
        break;
    case Phase::SigningOut:
        qCWarning(lcApp).noquote() << again + QStringLiteral(": the program ends once it is (%1 ms at most)")
                                                  .arg(_app.setup().signOutWait);
        break;
    case Phase::Quitting:
        qCWarning(lcApp).noquote() << again;
        break;
    }
    // After a sign-out the program was to start again in place: ended
    // instead.
    RestartApp::instance()->cancel();
}

void ProgramShutdown::letGo()
{
    delete _waits.data();
}

const char *ProgramShutdown::phaseText(Phase phase)
{
    switch (phase) {
    case Phase::Running:
        return "the program runs";
    case Phase::StoppingRelays:
        return "the relays stop";
    case Phase::ClosingStreams:
        return "the streams close at the cloud";
    case Phase::SigningOut:
        return "the sign-out is written";
    case Phase::Quitting:
        return "the program ends";
    }
    return "";
}

void ProgramShutdown::closeRelaysThen(std::function<void()> then)
{
    QList<QPointer<RemoverConfiguration>> running;
    if (LinkRemoverManager *manager = _app.linkRemoverManager()) {
        for (RemoverConfiguration *relay : manager->mavlinkRemovers() + manager->videoRemovers()) {
            if (relay->status() != RemoverConfiguration::ClosedStatus) {
                running.append(relay);
            }
        }
    }
    if (running.isEmpty()) {
        then();
        return;
    }
    _phase = Phase::StoppingRelays;
    qCInfo(lcApp) << "Stopping" << running.size() << "relay(s)";
    struct Pending
    {
        QList<QPointer<RemoverConfiguration>> running;
        std::function<void()> then;
        bool done = false;
    };
    auto pending = std::make_shared<Pending>();
    pending->running = running;
    pending->then = std::move(then);
    const auto look = [pending] {
        if (pending->done) {
            return;
        }
        for (const QPointer<RemoverConfiguration> &relay : qAsConst(pending->running)) {
            if (relay && relay->status() != RemoverConfiguration::ClosedStatus) {
                return;
            }
        }
        pending->done = true;
        pending->then();
    };
    // A relay deleted meanwhile (the user removed it) has stopped; one
    // destroyed by the run's end no longer reaches the ending (letGo).
    for (const QPointer<RemoverConfiguration> &relay : running) {
        connect(relay, &RemoverConfiguration::statusChanged, _waits, look);
        connect(relay, &QObject::destroyed, _waits, look);
        if (relay->status() != RemoverConfiguration::ClosingStatus) {
            relay->setStatus(RemoverConfiguration::ClosingStatus);
        }
    }
    QTimer::singleShot(RelayCloseWait, _waits, [pending] {
        if (!pending->done) {
            qCWarning(lcApp) << "Relays not stopped within" << RelayCloseWait
                             << "ms; the program ends all the same";
            pending->done = true;
            pending->then();
        }
    });
    look();
}

void ProgramShutdown::closeWatchers(const Watchers &candidates)
{
    std::vector<TransmissionWatcher *> watchers;
    for (const QPointer<TransmissionWatcher> &watcher : candidates) {
        if (watcher) {
            watchers.push_back(watcher);
        }
    }
    if (watchers.empty()) {
        signOutAndQuit();
        return;
    }
    _phase = Phase::ClosingStreams;
    if (_sooner || _cloudShutDown) {
        // Asked for, not waited for: the sign-out ends the session at the
        // cloud all the same, or the cloud has ended it (its links are down
        // and nothing could answer).
        for (TransmissionWatcher *watcher : watchers) {
            watcher->close();
        }
        signOutAndQuit();
        return;
    }

    auto pending = std::make_shared<int>(int(watchers.size()));
    _streamsGuard = new QTimer(_waits);
    _streamsGuard->setSingleShot(true);
    connect(_streamsGuard, &QTimer::timeout, _waits, [this] {
        qCWarning(lcApp).noquote() << ExitGuardWarning;
        endStreamsWait();
    });
    for (TransmissionWatcher *watcher : watchers) {
        connect(watcher, &TransmissionWatcher::closed, _waits, [this, pending] {
            if (*pending <= 0) {
                return;
            }
            if (--*pending == 0) {
                endStreamsWait();
            }
        });
        watcher->close();
    }
    if (*pending > 0 && _streamsGuard) {
        _streamsGuard->start(_app.setup().exitGuard);
    }
}

void ProgramShutdown::endStreamsWait()
{
    if (_streamsGuard) {
        _streamsGuard->stop();
        _streamsGuard->deleteLater();
    }
    signOutAndQuit();
}

void ProgramShutdown::signOutAndQuit()
{
    // Once: the watchers may still report after the guard has given up.
    if (_quitting || _signingOut) {
        return;
    }
    _signingOut = true;
    _phase = Phase::SigningOut;
    VELKCloud *cloud = VELKCloud::instance();
    const bool linkUsable = !_cloudShutDown && cloud->tcpConnectivityState() == VELKLinkClientTcp::Exchanged;
    const int signOutWait = _app.setup().signOutWait;
    if (!linkUsable || signOutWait <= 0) {
        cloudUser()->velkLinkUserManagerInstance()->logout();
        quitWith(0);
        return;
    }
    // The link writes the sign-out in its own thread; the program waits
    // until it has (or signOutWait has passed), so that the frame is not
    // lost with the process. Listening first: the link may write it before
    // this thread is back from logout().
    connect(cloud->tcpClientInstance(), &VELKLinkClientTcp::messageWritten, _waits,
            [this](const QByteArray &frame) {
                if (VELKLinkMessageBase::messageIdOf(frame) == SignOutId) {
                    quitWith(0);
                }
            });
    cloudUser()->velkLinkUserManagerInstance()->logout();
    QTimer::singleShot(signOutWait, _waits, [this] {
        if (!_quitting) {
            qCWarning(lcApp) << "The sign-out was not written in time";
            quitWith(0);
        }
    });
}

void ProgramShutdown::quitWith(int code)
{
    if (_quitting) {
        return;
    }
    // An ending a second request hurried ends with 1, as its log says.
    if (_sooner && code == 0) {
        code = 1;
    }
    _quitting = true;
    _exiting = true;
    _phase = Phase::Quitting;
    _exitCode = code;
    QCoreApplication::exit(code);
}
