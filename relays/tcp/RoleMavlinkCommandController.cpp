/*
 * Turns a JSON role policy into a map from role and policy name to a RoleMavlinkCommandSupport,
 * and answers from it whether an id may pass. The bytes of a file go through loadFromContent(),
 * which hands each object of the array to readRoleEntry(); that walks policies and directions and
 * leaves readIdLists() to fill the sets. Loading comes first: until a role and policy have an
 * entry, isAllowed() refuses them every id. m_supports has no lock, so loading and asking must not
 * overlap in different threads.
 */
#include "RoleMavlinkCommandController.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcMavlinkPolicy, "Relays.Mavlink.Policy")

// The shipped policy is compiled into this static library; registering it
// here keeps it linked wherever the policy reader is.
static void initPolicyResource()
{
    Q_INIT_RESOURCE(mavlink_policy);
}
// Runs during static initialisation, so the resource is registered by the time main() starts.
Q_CONSTRUCTOR_FUNCTION(initPolicyResource)

QString RoleMavlinkCommandController::shippedPolicyPath()
{
    return QStringLiteral(":/json/mavlink_role_control_command_id.json");
}

bool JsonRoleMavlinkCommandController::loadFromFile(const QString &path)
{
    QFile file(path);
    QByteArray content;
    if (file.open(QIODevice::ReadOnly)) {
        content = file.readAll();
    }
    return loadFromContent(content);
}

bool JsonRoleMavlinkCommandController::loadFromContent(const QByteArray &content)
{
    if (content.isEmpty()) {
        return false;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(content, &error);
    // A syntax error gives a null document, which is no array either, so this one check covers
    // both cases.
    if (!document.isArray()) {
        qCWarning(lcMavlinkPolicy).noquote() << "Failed to load json from content: " + error.errorString();
        return false;
    }
    const QJsonArray entries = document.array();
    // Entries add to m_supports and nothing is cleared first: a second load merges its ids into
    // those of the first.
    for (const QJsonValue &entry : entries) {
        if (entry.isObject()) {
            readRoleEntry(entry.toObject());
        }
    }
    return true;
}

void JsonRoleMavlinkCommandController::readRoleEntry(const QJsonObject &entry)
{
    QStringList roles;
    const QJsonArray names = entry.value(QLatin1String("roles")).toArray();
    for (const QJsonValue &name : names) {
        if (name.isString() && !name.toString().isEmpty()) {
            roles.append(name.toString());
        }
    }
    // A missing or mistyped "roles" also ends here, since toArray() then gives an empty array.
    if (roles.isEmpty()) {
        return;
    }
    const QJsonValue policies = entry.value(QLatin1String("policies"));
    if (!policies.isObject()) {
        qCWarning(lcMavlinkPolicy) << "Failed to parse mavlink command policy name";
        return;
    }
    const QJsonObject policyObject = policies.toObject();
    for (auto policy = policyObject.begin(); policy != policyObject.end(); ++policy) {
        if (!policy.value().isObject()) {
            qCWarning(lcMavlinkPolicy)
                << "Failed to parse mavlink command policy object, type must be a object, key ="
                << policy.key();
            continue;
        }
        static const struct
        {
            QLatin1String key;
            Direction direction;
        } directions[] = {{QLatin1String("send"), RoleMavlinkCommandSupport::Send},
                          {QLatin1String("recv"), RoleMavlinkCommandSupport::Recv},
                          {QLatin1String("both"), RoleMavlinkCommandSupport::Both}};
        const QJsonObject directionObject = policy.value().toObject();
        for (auto it = directionObject.begin(); it != directionObject.end(); ++it) {
            // A key that matches no row is passed over without a warning. "both" is handed on as
            // it is; the support object splits it into Send and Recv.
            for (const auto &d : directions) {
                if (it.key() != d.key) {
                    continue;
                }
                if (!it.value().isObject()) {
                    qCWarning(lcMavlinkPolicy)
                        << "Failed to parse mavlink command support object, type must be a object";
                } else {
                    readIdLists(it.value().toObject(), roles, policy.key(), d.direction);
                }
            }
        }
    }
}

void JsonRoleMavlinkCommandController::readIdLists(const QJsonObject &lists, const QStringList &roles,
                                                   const QString &policy, Direction direction)
{
    // Include and exclude ids land in separate sets, so the order of the two lists in the document
    // does not matter.
    for (auto it = lists.begin(); it != lists.end(); ++it) {
        const bool include = it.key() == QLatin1String("include");
        if (!include && it.key() != QLatin1String("exclude")) {
            continue;
        }
        if (!it.value().isArray()) {
            qCWarning(lcMavlinkPolicy)
                << "Failed to parse mavlink command control include or exclude field, type must be a array";
            continue;
        }
        QList<uint> ids;
        const QJsonArray values = it.value().toArray();
        for (const QJsonValue &value : values) {
            if (value.isDouble()) {
                ids.append(uint(value.toInt(0)));
            }
        }
        for (const QString &name : roles) {
            // A subclass can file a role under another name here, or leave it out by returning an
            // empty one. isAllowed() and support() do not map, so their callers must pass the name
            // as filed.
            const QString role = mapRoleName(name);
            if (role.isEmpty()) {
                continue;
            }
            // A reference into the map: operator[] inserts a null pointer for a new pair, and
            // assigning to entry files the new child. This happens even for an empty list, and has
            // to: "exclude": [] leaves both sets empty, which allows every id, while no entry at
            // all allows none.
            RoleMavlinkCommandSupport *&entry = m_supports[role][policy];
            if (!entry) {
                entry = new RoleMavlinkCommandSupport(this);
            }
            for (uint id : qAsConst(ids)) {
                if (include) {
                    entry->addInclude(direction, id);
                } else {
                    entry->addExclude(direction, id);
                }
            }
        }
    }
}

bool JsonRoleMavlinkCommandController::isAllowed(const Direction &direction, const QString &role,
                                                 const QString &policy, const uint &id)
{
    // With "user" given "message", "send", "include": [0, 1, 2], Send passes id 1 and refuses 3;
    // Recv passes both, because its include set stayed empty.
    RoleMavlinkCommandSupport *entry = support(role, policy);
    return entry && entry->isAllowed(direction, id);
}

RoleMavlinkCommandSupport *JsonRoleMavlinkCommandController::support(const QString &role,
                                                                     const QString &policy)
{
    // value() gives null for an unknown role or policy and, unlike operator[], inserts nothing.
    // The object stays owned by this controller.
    return m_supports.value(role).value(policy);
}

QString JsonRoleMavlinkCommandController::mapRoleName(const QString &role)
{
    return role;
}
