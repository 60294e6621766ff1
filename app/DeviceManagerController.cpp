/*
 * Sends bind and unbind requests to the terminals manager and turns their progress into one line
 * of text. Two timers share that text: the count-down timer rewrites it on each tick, and the
 * clear timer blanks it once no new message has come for its delay. A bind starts the count-down
 * and disables the button; either the library's result or the last tick stops it. Both endings put
 * _secondsLeft back to its full value for the next bind.
 */
#include "DeviceManagerController.h"

#include "VELKCloud.h"
#include "VELKLinkTerminalsManager.h"
#include "VELKLinkUser.h"

DeviceManagerController::DeviceManagerController(QObject *parent) : DeviceManagerController(Timings(), parent)
{
}

DeviceManagerController::DeviceManagerController(const Timings &timings, QObject *parent) : QObject(parent)
{
    Q_UNUSED(_moduleName)
    _clearTimer.setInterval(timings.clearDelay);
    // The wait for an answer is CountdownSeconds ticks, 20 × 1000 ms by default. The clear delay
    // has to be longer than one tick, or the number would vanish between two ticks.
    _countdownTimer.setInterval(timings.countdownTick);
    connect(&_clearTimer, &QTimer::timeout, this, &DeviceManagerController::clearInfoString);
    connect(&_countdownTimer, &QTimer::timeout, this, &DeviceManagerController::countdownTick);
    VELKLinkTerminalsManager *terminals =
        VELKCloud::instance()->velkLinkUserInstance()->velkLinkDevicesManagerInstance();
    connect(terminals, &VELKLinkTerminalsManager::bindingTrmlResultChanged, this,
            [this](bool success, const QString &text) { resultReceived(success, text); });
    connect(terminals, &VELKLinkTerminalsManager::disbindingTrmlResultChanged, this,
            [this](bool success, const QString &text) { resultReceived(success, text); });
}

// Arguments are checked before anything is sent, and a refused one only shows a message: the
// button and the count-down stay untouched. The team ID's length matters for type 2 alone.
void DeviceManagerController::bindingConsole(QString cid, uchar type, QString teamID)
{
    if (cid.isEmpty()) {
        showInfo(tr("请输入CID"));
        return;
    }
    if (type == 2 && teamID.length() != 20) {
        showInfo(tr("团队ID长度错误(20位)"));
        return;
    }
    if (type != 1 && type != 2) {
        showInfo(tr("绑定类型不支持"));
        return;
    }
    VELKCloud::instance()->velkLinkUserInstance()->velkLinkDevicesManagerInstance()->bindingTrml(
        cid.toLatin1(), type, teamID.toLatin1());
    _countdownTimer.start();
    _bindBtEnable = false;
    emit bindBtEnableChanged();
}

void DeviceManagerController::disBindingConsole(QString cid)
{
    VELKCloud::instance()->velkLinkUserInstance()->velkLinkDevicesManagerInstance()->disbindingTrml(
        cid.toLatin1(), QByteArray());
}

// The clear timer repeats by nature, so it is stopped here, which makes it fire once per message.
void DeviceManagerController::clearInfoString()
{
    if (_clearTimer.isActive()) {
        _clearTimer.stop();
    }
    _infoString.clear();
    emit infoStringChanged();
}

// Starting a running QTimer restarts it, so each message gets the full delay, however recently the
// one before it was shown.
void DeviceManagerController::showInfo(const QString &text)
{
    _infoString = text;
    emit infoStringChanged();
    _clearTimer.start();
}

// The first tick shows 19s, as the decrement comes before the text. The twentieth reaches 0,
// resets the counter, replaces the number with the time-out message and enables the button again.
void DeviceManagerController::countdownTick()
{
    --_secondsLeft;
    showInfo(QStringLiteral("%1s").arg(_secondsLeft));
    if (_secondsLeft > 0) {
        return;
    }
    _secondsLeft = CountdownSeconds;
    _clearTimer.stop();
    _infoString.clear();
    emit infoStringChanged();
    _countdownTimer.stop();
    showInfo(tr("操作超时"));
    _bindBtEnable = true;
    emit bindBtEnableChanged();
}

// Serves the answers to both binding and unbinding. The library's text is shown as it comes,
// whether the request succeeded or failed.
void DeviceManagerController::resultReceived(bool success, const QString &text)
{
    Q_UNUSED(success)
    // Intended: the bind button stays as it is; only the count-down's end
    // enables it again.
    _countdownTimer.stop();
    _secondsLeft = CountdownSeconds;
    showInfo(text);
}
