/*
 * Judges inbox messages with a list of predicates that must all agree. The rules of userRules()
 * let through the types they don't judge, so their order doesn't alter the verdict. They read the
 * message's content record and look up team ownership at the time of the call, so a message should
 * be filtered once its content is set, and its verdict can change with the team model.
 */
#include "VELKLinkMessageFilter.h"

#include "VELKLinkMessage.h"
#include "VELKLinkTeam.h"
#include "VELKLinkUser.h"

using DS = VELKLinkDataStruct;

namespace {

bool isUser(const VELKLinkUser *user, const QByteArray &cid)
{
    return user->userCID() == QString::fromUtf8(cid);
}

bool ownsTeam(const VELKLinkUser *user, const QByteArray &teamCID)
{
    // A null team counts as not owned, so a notice about a team the model doesn't hold can then
    // pass only by naming the user.
    const VELKLinkTeam *team = user->getVelkLinkTeamByTeamCID(teamCID);
    return team && team->ownerCID() == user->userCID();
}

} // namespace

VELKLinkMessageFilter::VELKLinkMessageFilter(QObject *parent) : QObject(parent) {}

VELKLinkMessageFilter::~VELKLinkMessageFilter() = default;

bool VELKLinkMessageFilter::filter(VELKLinkMessage *) const
{
    // The argument isn't looked at, so even null passes here, unlike in the derived filter.
    return true;
}

VELKLinkMessageFuncFilter::VELKLinkMessageFuncFilter(QObject *parent) : VELKLinkMessageFilter(parent) {}

VELKLinkMessageFuncFilter::VELKLinkMessageFuncFilter(const QList<Predicate> &list, QObject *parent)
    : VELKLinkMessageFilter(parent)
{
    predicates.reserve(list.size());
    for (const Predicate &p : list) {
        predicates.append(p);
    }
}

VELKLinkMessageFuncFilter::~VELKLinkMessageFuncFilter() = default;

void VELKLinkMessageFuncFilter::addFilterFunc(const Predicate &predicate)
{
    // Added predicates run after the earlier ones and can only narrow what passes.
    predicates.append(predicate);
}

void VELKLinkMessageFuncFilter::addFilterFunc(const QList<Predicate> &list)
{
    for (const Predicate &p : list) {
        predicates.append(p);
    }
}

bool VELKLinkMessageFuncFilter::filter(VELKLinkMessage *message) const
{
    if (!message) {
        return false;
    }
    for (const Predicate &p : predicates) {
        if (!p(message)) {
            return false;
        }
    }
    return true;
}

// The lambdas keep the bare user pointer and use it when called, so the user must be non-null and
// outlive every filter holding these rules.
QList<VELKLinkMessageFuncFilter::Predicate> VELKLinkMessageFuncFilter::userRules(const VELKLinkUser *user)
{
    return {
        [user](VELKLinkMessage *m) {
            if (m->messageType() != DS::MessageTypeNoticeTeamMemberLeft) {
                return true;
            }
            const auto c = m->messageContent0x0103();
            // For a team the user owns, any member's departure passes; for another's team, only
            // the user's own.
            return isUser(user, c.memberCID) || ownsTeam(user, c.teamCID);
        },
        [user](VELKLinkMessage *m) {
            if (m->messageType() != DS::MessageTypeNoticeTeamMemberRemoved) {
                return true;
            }
            const auto c = m->messageContent0x0104();
            return isUser(user, c.memberCID) || ownsTeam(user, c.teamCID);
        },
        [user](VELKLinkMessage *m) {
            if (m->messageType() != DS::MessageTypeNoticeTeamAccessTrmlModified) {
                return true;
            }
            const auto c = m->messageContent0x0105();
            // Ownership isn't asked here: an owner who neither lost nor gained the role doesn't
            // see the change.
            return isUser(user, c.newMemberCID) || isUser(user, c.oldMemberCID);
        },
        [](VELKLinkMessage *m) {
            switch (m->messageType()) {
            case DS::MessageTypeNoticeTeamNameModified:
            case DS::MessageTypeBindingTrmlToTeam:
            case DS::MessageTypeNoticeTrmlRemarkModified:
            case DS::MessageTypeNoticeMemberJoined:
                return false;
            default:
                return true;
            }
        },
        [user](VELKLinkMessage *m) {
            if (m->messageType() != DS::MessageTypeDisbindingTrmlFromTeam) {
                return true;
            }
            return ownsTeam(user, m->messageContent0x0109().teamCID);
        },
    };
}
