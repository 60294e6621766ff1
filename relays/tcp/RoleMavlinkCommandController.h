#pragma once

#include "RoleMavlinkCommandSupport.h"

#include <QMap>
#include <QObject>
#include <QString>

class QByteArray;
class QJsonObject;

// The role policy: which MAVLink message ids and command ids a client of the
// MAVLink TCP server may send, by role name ("admin", "user") and policy
// name ("message", "command").
class RoleMavlinkCommandController : public QObject
{
    Q_OBJECT
public:
    using Direction = RoleMavlinkCommandSupport::Direction;

    using QObject::QObject;

    // The policy shipped with the program (a resource of this library).
    static QString shippedPolicyPath();

    virtual bool loadFromFile(const QString &path) = 0;
    virtual bool loadFromContent(const QByteArray &content) = 0;
    // False when the role has no entry for the policy.
    virtual bool isAllowed(const Direction &direction, const QString &role, const QString &policy,
                           const uint &id) = 0;
    virtual RoleMavlinkCommandSupport *support(const QString &role, const QString &policy) = 0;
    virtual QString mapRoleName(const QString &role) = 0;
};

// Reads the policy from a JSON document:
//
//   [ { "roles": ["user"],
//       "policies": { "message": { "send": { "include": [0, 1, 2] } },
//                     "command": { "send": { "include": [410] } } } },
//     { "roles": ["admin"],
//       "policies": { "message": { "send": { "exclude": [] } } } } ]
//
// Directions are "send", "recv" and "both"; lists are "include" and
// "exclude". Entries of a wrong shape are skipped with a warning; the rest
// of the document still counts. Names are case-sensitive.
class JsonRoleMavlinkCommandController : public RoleMavlinkCommandController
{
    Q_OBJECT
public:
    using RoleMavlinkCommandController::RoleMavlinkCommandController;

    // A file that cannot be opened reads as empty content.
    bool loadFromFile(const QString &path) override;
    // False for empty content and for a document that is not an array.
    bool loadFromContent(const QByteArray &content) override;
    bool isAllowed(const Direction &direction, const QString &role, const QString &policy,
                   const uint &id) override;
    RoleMavlinkCommandSupport *support(const QString &role, const QString &policy) override;
    QString mapRoleName(const QString &role) override;

private:
    void readRoleEntry(const QJsonObject &entry);
    void readIdLists(const QJsonObject &lists, const QStringList &roles, const QString &policy,
                     Direction direction);

    QMap<QString, QMap<QString, RoleMavlinkCommandSupport *>> m_supports; // role -> policy -> child
};
