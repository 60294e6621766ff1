/*
 * Passes terminal requests on to the library and keeps two pointer lists in step with the user
 * model. Each request checks its arguments first, answers bad ones with a failed responser, and
 * otherwise hands request() a closure that calls the terminals manager. On the list side,
 * userObservableDeviceChanged() brings terminals in through follow() and place(), take() removes
 * them, and onlineStatusChanged() moves them when they connect or drop. Entries are raw pointers,
 * so terminalGone() must remove a destroyed terminal before other code dereferences it.
 * emitLists() runs after both lists are updated.
 */
#include "DeviceController.h"

#include "VELKCloud.h"
#include "VELKLinkAccountMessages.h"
#include "VELKLinkCommonInterface.h"
#include "VELKLinkDataStruct.h"
#include "VELKLinkTerminal.h"
#include "VELKLinkTerminalsManager.h"
#include "VELKLinkUser.h"
#include "VELKResponser.h"
#include "Validator.h"

namespace {

VELKLinkUser *user()
{
    return VELKCloud::instance()->velkLinkUserInstance();
}

VELKLinkTerminalsManager *terminals()
{
    return user()->velkLinkDevicesManagerInstance();
}

// The stored pointer as it is: never dereferenced, so it may be one the
// library has just destroyed.
VELKLinkTerminal *terminalAt(const QVariant &v)
{
    return v.value<VELKLinkTerminal *>();
}

// Compares addresses only, as QObject pointers, so terminalGone() can use it for an object whose
// derived part is already gone. Returns -1 when the terminal is not listed.
int indexOfTerminal(const QVariantList &list, const QObject *terminal)
{
    for (int i = 0; i < list.size(); ++i) {
        if (terminalAt(list.at(i)) == terminal) {
            return i;
        }
    }
    return -1;
}

// Dereferences each entry it passes, unlike indexOfTerminal(), so the list must hold live
// terminals only. Returns the first match, or -1.
int indexOfCID(const QVariantList &list, const QString &cid)
{
    for (int i = 0; i < list.size(); ++i) {
        if (terminalAt(list.at(i))->cid() == cid) {
            return i;
        }
    }
    return -1;
}

} // namespace

DeviceController::DeviceController(ShellHost *host, QObject *parent) : Controller(host, parent)
{
    VELKLinkUser *model = user();
    // Terminals first enter the lists through this signal; the teamsChanged handler below only
    // removes them.
    connect(model, &VELKLinkUser::observableDeviceChanged, this,
            &DeviceController::userObservableDeviceChanged);
    // Leaving or losing a team takes its terminals out of what the user may
    // observe without a removal per terminal.
    connect(model, &VELKLinkUser::teamsChanged, this, [this] {
        const QVariantList now = user()->observableDevice();
        bool changed = false;
        // Runs backwards because take() removes the entry at i, which would shift the ones still
        // to be visited. The model's list is fetched once, before the loop, and entries are
        // matched by pointer rather than by CID.
        for (int i = observable.size() - 1; i >= 0; --i) {
            VELKLinkTerminal *terminal = terminalAt(observable.at(i));
            if (indexOfTerminal(now, terminal) < 0) {
                take(terminal);
                changed = true;
            }
        }
        if (changed) {
            emitLists();
        }
    });
}

// ---- requests ------------------------------------------------------------------------------

VELKResponser *DeviceController::bind(QByteArray cid, quint8 bindingType)
{
    return bind(cid, bindingType, QByteArray(), DefaultTimeout);
}

VELKResponser *DeviceController::bind(QByteArray cid, quint8 bindingType, QByteArray teamCID)
{
    return bind(cid, bindingType, teamCID, DefaultTimeout);
}

// The other overloads end here. A malformed CID gets a failed responser without reaching
// request(). The closure copies its arguments, so it does not depend on this call's locals when it
// runs.
VELKResponser *DeviceController::bind(QByteArray cid, quint8 bindingType, QByteArray teamCID, int timeout)
{
    if (!Validator::isDeviceCID(cid)) {
        return VELKResponser::createFailed(tr("设备CID格式错误, 请重新输入"), nullptr);
    }
    return request(
        0x80A2, [=] { return terminals()->bindingTrml(cid, bindingType, teamCID); },
        resultHandler<VELKLinkTcpMessage0x80A2>(&VELKLinkCommonInterface::bindingDeviceResultDescription),
        timeout, cid + teamCID);
}

VELKResponser *DeviceController::unbind(QByteArray cid)
{
    return unbind(cid, QByteArray(), DefaultTimeout);
}

VELKResponser *DeviceController::unbind(QByteArray cid, QByteArray teamCID)
{
    return unbind(cid, teamCID, DefaultTimeout);
}

// An empty teamCID is what the one-argument overload passes on; only the device CID is required to
// be non-empty.
VELKResponser *DeviceController::unbind(QByteArray cid, QByteArray teamCID, int timeout)
{
    if (cid.isEmpty()) { // a null device from QML
        return VELKResponser::createFailed(responserErrorText(Unknown), nullptr);
    }
    return request(
        0x80A4, [=] { return terminals()->disbindingTrml(cid, teamCID); },
        resultHandler<VELKLinkTcpMessage0x80A4>(&VELKLinkCommonInterface::disbindingDeviceResultDescription),
        timeout, cid + teamCID);
}

VELKResponser *DeviceController::rename(QByteArray cid, QString name)
{
    return rename(cid, name, DefaultTimeout);
}

// The length is measured after trimming, so a name of blanks counts as 0 bytes and is refused. It
// counts UTF-8 bytes, not characters: eight Chinese characters of 3 bytes each make 24 and pass,
// nine make 27 and fail. The trimmed name is the one sent.
VELKResponser *DeviceController::rename(QByteArray cid, QString name, int timeout)
{
    if (cid.isEmpty()) { // a null device from QML
        return VELKResponser::createFailed(responserErrorText(Unknown), nullptr);
    }
    const QString trimmed = name.trimmed();
    const int bytes = trimmed.toUtf8().size();
    if (bytes < VELKLinkDataStruct::ConsoleRemarkMinLen || bytes > VELKLinkDataStruct::ConsoleRemarkMaxLen) {
        return VELKResponser::createFailed(tr("设备名称长度不符合,长度在1-24位之间"), nullptr);
    }
    return request(
        0x80A5, [=] { return terminals()->modifyTrmlRemark(cid, trimmed); }, &DeviceController::onRenameReply,
        timeout);
}

// Static, so it works only on the responser and frame it is given. A frame that does not parse is
// reported as ParseFailed, apart from a valid reply that carries a refusal. Success hands the CID
// back as the data; refusal hands back an empty QVariant.
void DeviceController::onRenameReply(VELKResponser *responser, const QByteArray &frame)
{
    const VELKLinkTcpMessage0x80A5 reply(frame);
    if (!reply.isValid()) {
        respondError(responser, ParseFailed);
        return;
    }
    if (reply.result()) {
        responser->responseSuccess(tr("修改终端备注成功"), QString::fromUtf8(reply.cid()));
    } else {
        responser->responseError(tr("修改终端备注失败"), QVariant());
    }
}

// ---- device lists --------------------------------------------------------------------------

void DeviceController::userObservableDeviceChanged(QByteArray cid, bool removed)
{
    const QString text = QString::fromUtf8(cid);
    const int listed = indexOfCID(observable, text);
    if (removed) {
        // The entry goes first, so that place() below cannot leave the same CID listed twice when
        // another holder of it is found.
        if (listed >= 0) {
            take(terminalAt(observable.at(listed)));
            // Another place (the personal list, another team) may still
            // hold a terminal with this CID.
            if (VELKLinkTerminal *other = user()->getVelkLinkTerminalByCID(cid)) {
                follow(other);
                place(other);
            }
        }
        emitLists();
        return;
    }
    VELKLinkTerminal *terminal = user()->getVelkLinkTerminalByCID(cid);
    if (!terminal) {
        return;
    }
    // If the model already answers with the listed pointer, its position stays and the lists are
    // only announced again. A different object with the same CID replaces the old one, whose
    // connections take() cuts.
    if (listed < 0 || terminalAt(observable.at(listed)) != terminal) {
        if (listed >= 0) {
            take(terminalAt(observable.at(listed)));
        }
        follow(terminal);
        place(terminal);
    }
    emitLists();
}

// Relies on sender(), so a direct call does nothing. The terminal is lifted out of both lists and
// placed anew by its current state. With A online and B, C offline, the observable list is A, B,
// C; when C connects it becomes C, A, B and the online list A, C. If A then drops, they become C,
// B, A and C.
void DeviceController::onlineStatusChanged()
{
    auto *terminal = qobject_cast<VELKLinkTerminal *>(sender());
    if (!terminal || indexOfTerminal(observable, terminal) < 0) {
        return;
    }
    observable.removeAt(indexOfTerminal(observable, terminal));
    const int wasOnline = indexOfTerminal(online, terminal);
    if (wasOnline >= 0) {
        online.removeAt(wasOnline);
    }
    place(terminal);
    emitLists();
}

// The unique connections make a repeated call for the same terminal harmless: each signal still
// reaches its slot once. Qt can only detect such duplicates for member function slots, not for
// lambdas.
void DeviceController::follow(VELKLinkTerminal *terminal)
{
    connect(terminal, &VELKLinkTerminal::onlineStatusChanged, this, &DeviceController::onlineStatusChanged,
            Qt::UniqueConnection);
    connect(terminal, &QObject::destroyed, this, &DeviceController::terminalGone, Qt::UniqueConnection);
}

// Online: first of the observable list and last of the online list;
// offline: last of the observable list.
void DeviceController::place(VELKLinkTerminal *terminal)
{
    const QVariant v = QVariant::fromValue(terminal);
    if (terminal->onlineStatus()) {
        observable.prepend(v);
        online.append(v);
    } else {
        observable.append(v);
    }
}

// Also cuts every connection from the terminal to this controller, so its later status changes or
// destruction no longer arrive here. The terminal must still be alive. The caller announces the
// change.
void DeviceController::take(VELKLinkTerminal *terminal)
{
    const int i = indexOfTerminal(observable, terminal);
    if (i >= 0) {
        observable.removeAt(i);
    }
    const int j = indexOfTerminal(online, terminal);
    if (j >= 0) {
        online.removeAt(j);
    }
    disconnect(terminal, nullptr, this, nullptr);
}

// Called from the terminal's QObject destructor: the pointer may be compared but not cast to a
// terminal or asked for its CID. Qt drops the connections itself, so no disconnect is needed.
void DeviceController::terminalGone(QObject *terminal)
{
    const int i = indexOfTerminal(observable, terminal);
    const int j = indexOfTerminal(online, terminal);
    if (i >= 0) {
        observable.removeAt(i);
    }
    if (j >= 0) {
        online.removeAt(j);
    }
    if (i >= 0 || j >= 0) {
        emitLists();
    }
}

// Both lists must be final before this call, because a slot on the first signal may read the other
// list through its property.
void DeviceController::emitLists()
{
    emit observableDevicesChanged(observable);
    emit onlineObservableDevicesChanged(online);
}
