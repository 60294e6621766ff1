/*
 * Keeps one team's terminals and members in two QVariantLists that QML can read directly, and
 * unwraps the entries with a cast wherever the code works on them. Adding is also updating: a CID
 * already listed renews the existing object instead of making a second one. Signals of a terminal
 * come back to the team, which passes a pilot change on and reorders the devices when the online
 * status changes. The owner's CID has to be set before the members are added, because a member's
 * place is chosen at that moment.
 */
#include "VELKLinkTeam.h"

#include "VELKLinkTerminal.h"

namespace {

VELKLinkTerminal *terminalOf(const QVariant &v)
{
    return qobject_cast<VELKLinkTerminal *>(v.value<QObject *>());
}

VELKLinkTeamMember *memberOf(const QVariant &v)
{
    return qobject_cast<VELKLinkTeamMember *>(v.value<QObject *>());
}

} // namespace

VELKLinkTeamMember::VELKLinkTeamMember(QObject *parent) : QObject(parent) {}
VELKLinkTeamMember::~VELKLinkTeamMember() = default;

void VELKLinkTeamMember::refreshInfo()
{
    // Only the nickname is announced, since addMember() sets a member's CID once, before the
    // member enters the list.
    emit nicknameChanged();
}

VELKLinkTeam::VELKLinkTeam(QObject *parent) : QObject(parent)
{
    qRegisterMetaType<VELKLinkTerminal *>();
    qRegisterMetaType<VELKLinkTeamMember *>();
}

VELKLinkTeam::~VELKLinkTeam() = default;

QString VELKLinkTeam::cid() const
{
    return _cid.trimmed();
}

QList<VELKLinkTerminal *> VELKLinkTeam::teamDevices() const
{
    QList<VELKLinkTerminal *> list;
    for (const QVariant &v : _devices) {
        // An entry that does not cast stays in the result as null, which keeps the indexes equal
        // to those of _devices, so test each pointer before use.
        list.append(terminalOf(v));
    }
    return list;
}

QList<VELKLinkTeamMember *> VELKLinkTeam::teamMembers() const
{
    QList<VELKLinkTeamMember *> list;
    for (const QVariant &v : _members) {
        list.append(memberOf(v));
    }
    return list;
}

void VELKLinkTeam::setCID(QString cid)
{
    _cid = std::move(cid);
    emit cidChanged();
}

void VELKLinkTeam::setName(QString name)
{
    _name = std::move(name);
    emit nameChanged();
}

void VELKLinkTeam::setOwnerCID(QString ownerCID)
{
    _ownerCID = std::move(ownerCID);
    emit ownerCIDChanged();
}

void VELKLinkTeam::setOwnerNickname(QString ownerNickname)
{
    _ownerNickname = std::move(ownerNickname);
    emit ownerNicknameChanged();
}

void VELKLinkTeam::setIsMine(bool isMine)
{
    _isMine = isMine;
    emit isMineChanged();
}

VELKLinkTerminal *VELKLinkTeam::getTerminalByCID(QByteArray trmlCID) const
{
    const QString cid = QString::fromUtf8(trmlCID);
    for (const QVariant &v : _devices) {
        VELKLinkTerminal *terminal = terminalOf(v);
        if (terminal && terminal->cid() == cid) {
            return terminal;
        }
    }
    return nullptr;
}

void VELKLinkTeam::addTerminal(QByteArray trmlCID, QString remark)
{
    // A terminal already held only gets the new remark: it keeps its place, and neither
    // deviceAdded() nor devicesChanged() is sent.
    if (VELKLinkTerminal *known = getTerminalByCID(trmlCID)) {
        known->setRemark(remark);
        return;
    }
    auto *terminal = new VELKLinkTerminal(this);
    terminal->setCID(QString::fromUtf8(trmlCID));
    terminal->setRemark(remark);
    // The terminal's signal carries only the two pilot CIDs, so the lambda adds the terminal's own
    // CID, read when the signal comes. With the team as context object, the disconnect in
    // removeTerminal() cuts this connection too.
    connect(
        terminal, &VELKLinkTerminal::trmlPilotCIDChanged, this,
        [this, terminal](QByteArray oldCID, QByteArray newCID) {
            emit trmlPilotCIDChanged(terminal->cid().toLatin1(), oldCID, newCID);
        },
        Qt::DirectConnection);
    connect(terminal, &VELKLinkTerminal::onlineStatusChanged, this, &VELKLinkTeam::deviceOnlineStatusChanged);
    _devices.append(QVariant::fromValue(terminal));
    emit deviceAdded(trmlCID);
    emit devicesChanged();
}

void VELKLinkTeam::removeTerminal(QByteArray trmlCID)
{
    const QString cid = QString::fromUtf8(trmlCID);
    for (int i = 0; i < _devices.size(); ++i) {
        VELKLinkTerminal *terminal = terminalOf(_devices.at(i));
        if (terminal && terminal->cid() == cid) {
            _devices.removeAt(i);
            emit deviceRemoved(terminal->cid().toLatin1());
            emit devicesChanged();
            // Cuts the terminal off from the team before unbundled(), so that a status or pilot
            // change made by a listener no longer comes back to the team. deleteLater() keeps the
            // object alive until control returns to the event loop, so listeners can still read
            // it.
            terminal->disconnect(this);
            emit terminal->unbundled();
            terminal->deleteLater();
            return;
        }
    }
}

void VELKLinkTeam::addMember(QByteArray memberCID, QString nickname)
{
    const QString cid = QString::fromUtf8(memberCID);
    for (const QVariant &v : _members) {
        VELKLinkTeamMember *member = memberOf(v);
        if (member && member->_cid == cid) {
            member->_nickname = nickname;
            member->refreshInfo();
            return;
        }
    }
    auto *member = new VELKLinkTeamMember(this);
    member->_cid = cid;
    member->_nickname = nickname;
    // The comparison uses the owner CID known now. With members A and B and owner C, adding C
    // gives C, A, B; a later setOwnerCID() moves nobody.
    if (cid == _ownerCID) {
        _members.prepend(QVariant::fromValue(member));
    } else {
        _members.append(QVariant::fromValue(member));
    }
    emit membersChanged();
}

void VELKLinkTeam::removeMember(QByteArray memberCID)
{
    const QString cid = QString::fromUtf8(memberCID);
    for (int i = 0; i < _members.size(); ++i) {
        VELKLinkTeamMember *member = memberOf(_members.at(i));
        if (member && member->_cid == cid) {
            // The object stays a child of the team: QML may still show it.
            _members.removeAt(i);
            emit membersChanged();
            return;
        }
    }
}

void VELKLinkTeam::updateTerminalInfo(QByteArray trmlCID, QByteArray managerCID, QByteArray pilotCID)
{
    const QString cid = QString::fromUtf8(trmlCID);
    const QString manager = QString::fromUtf8(managerCID);
    const QString pilot = QString::fromUtf8(pilotCID);
    for (const QVariant &v : _devices) {
        VELKLinkTerminal *terminal = terminalOf(v);
        if (!terminal || terminal->cid() != cid) {
            continue;
        }
        VELKLinkTeamMember *managerMember = nullptr;
        VELKLinkTeamMember *pilotMember = nullptr;
        const QVariantList members = _members;
        for (const QVariant &m : members) {
            VELKLinkTeamMember *member = memberOf(m);
            if (!member) {
                continue;
            }
            if (!managerMember && member->_cid == manager) {
                managerMember = member;
            }
            if (!pilotMember && member->_cid == pilot) {
                pilotMember = member;
            }
            if (managerMember && pilotMember) {
                break;
            }
        }
        // The CIDs are stored whether or not a member carries them; a nickname is taken over only
        // from a matching member.
        terminal->setManagerCID(manager);
        terminal->setTrmlPilotCID(pilot);
        if (managerMember) {
            terminal->setManagerNickname(managerMember->_nickname);
        }
        if (pilotMember) {
            terminal->setTrmlPilotNickname(pilotMember->_nickname);
        } else if (pilot.isEmpty()) {
            // No pilot any more: do not keep showing the former one's name.
            terminal->setTrmlPilotNickname(QString());
        }
    }
}

void VELKLinkTeam::deviceOnlineStatusChanged()
{
    auto *terminal = qobject_cast<VELKLinkTerminal *>(sender());
    if (!terminal) {
        return;
    }
    for (int i = 0; i < _devices.size(); ++i) {
        if (terminalOf(_devices.at(i)) == terminal) {
            // The same entry is taken out and put back, so no object is created or deleted. From A
            // online, B and C offline, C going online gives C, A, B; if A then goes offline, the
            // order is C, B, A.
            const QVariant v = _devices.takeAt(i);
            if (terminal->onlineStatus()) {
                _devices.prepend(v);
            } else {
                _devices.append(v);
            }
            emit devicesChanged();
            return;
        }
    }
}
