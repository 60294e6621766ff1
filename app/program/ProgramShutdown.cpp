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

    if (_cloudShutDown) {
        // The links are down: no stream can be closed and no sign-out sent
        // any more, and the cloud has ended this session itself. Waiting
        // would only keep the relays' ports from the new program.
        quitWith(0);
        return;
    }
    closeRelaysThen([this, candidates] { closeWatchers(candidates); });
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
    for (const QPointer<RemoverConfiguration> &relay : running) {
        connect(relay, &RemoverConfiguration::statusChanged, this, look);
        connect(relay, &QObject::destroyed, this, look);
        if (relay->status() != RemoverConfiguration::ClosingStatus) {
            relay->setStatus(RemoverConfiguration::ClosingStatus);
        }
    }
    QTimer::singleShot(RelayCloseWait, this, [pending] {
        if (!pending->done) {
            qCWarning(lcApp) << "Relays not stopped within" << RelayCloseWait
                             << "ms; the program ends all the same";
            pending->done = true;
            pending->then();
        }
    });
    look();
}

void ProgramShutdown::closeWatchers(const std::vector<TransmissionWatcher *> &candidates)
{
    std::vector<TransmissionWatcher *> watchers;
    for (TransmissionWatcher *watcher : candidates) {
        if (watcher) {
            watchers.push_back(watcher);
        }
    }
    if (watchers.empty()) {
        signOutAndQuit();
        return;
    }

    struct Pending
    {
        int count = 0;
        QPointer<QTimer> guard;
    };
    auto pending = std::make_shared<Pending>();
    pending->count = int(watchers.size());
    auto *guard = new QTimer(this);
    pending->guard = guard;
    guard->setSingleShot(true);
    connect(
        guard, &QTimer::timeout, guard,
        [this, guard] {
            qCWarning(lcApp).noquote() << ExitGuardWarning;
            guard->deleteLater();
            signOutAndQuit();
        },
        Qt::DirectConnection);
    for (TransmissionWatcher *watcher : watchers) {
        connect(
            watcher, &TransmissionWatcher::closed, watcher,
            [this, pending] {
                if (pending->count <= 0) {
                    return;
                }
                if (--pending->count == 0) {
                    if (pending->guard) {
                        pending->guard->stop();
                        pending->guard->deleteLater();
                    }
                    signOutAndQuit();
                }
            },
            Qt::DirectConnection);
        watcher->close();
    }
    if (pending->count > 0) {
        guard->start(_app.setup().exitGuard);
    }
}

void ProgramShutdown::signOutAndQuit()
{
    // Once: the watchers may still report after the guard has given up.
    if (_quitting || _signingOut) {
        return;
    }
    _signingOut = true;
    VELKCloud *cloud = VELKCloud::instance();
    const bool linkUsable = cloud->tcpConnectivityState() == VELKLinkClientTcp::Exchanged;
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
    connect(cloud->tcpClientInstance(), &VELKLinkClientTcp::messageWritten, this,
            [this](const QByteArray &frame) {
                if (VELKLinkMessageBase::messageIdOf(frame) == SignOutId) {
                    quitWith(0);
                }
            });
    cloudUser()->velkLinkUserManagerInstance()->logout();
    QTimer::singleShot(signOutWait, this, [this] {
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
    _quitting = true;
    _exiting = true;
    _exitCode = code;
    QCoreApplication::exit(code);
}
