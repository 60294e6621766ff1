#pragma once
// Roles of the MAVLink TCP server's clients and the check of what they send.
// Second member of the server's data interceptor chain; lives in the server's
// thread and is fed by queued signals from the link.
//
// The first client to arrive while no client is known is the controller
// (AdminRole, may send anything), later ones are observers (UserRole, may
// send only what the role policy allows). When the controller leaves nobody
// is promoted: a client becomes controller again only when the user hands it
// the role, or by arriving when no client is left. A client that left
// (onTcpDepart: it closed, and is still being read to its end) is no longer
// known to this rule, nor can it be handed the role or lose it: it keeps
// the role it had only to judge what it sent before it left.
//
// A message from a client (Read) is judged by its MAVLink message id, or for
// COMMAND_INT and COMMAND_LONG by its command id, against the shipped policy
// (":/json/mavlink_role_control_command_id.json"); an allowed one goes on as
// the bytes of its frame, a refused one is dropped without an answer to the
// client. The log says it once when a client's refusals begin and counts
// them all when they are over (nothing refused for a while, or the client
// gone). Messages to the clients pass unjudged.
#include "DataStreamInterceptor.h"
#include "EpisodeCount.h"

#include <QHash>
#include <QMap>
#include <QSet>

class QTimer;
class RoleMavlinkCommandController;
class TCPConn;

class DataPermissionController : public DataStreamInterceptor
{
    Q_OBJECT
public:
    enum Role
    {
        NoneRole = 0,
        UserRole = 1,
        AdminRole = 2
    };
    Q_ENUM(Role)

    // Loads the shipped policy.
    explicit DataPermissionController(QObject *parent = nullptr);

    bool intercept(std::shared_ptr<DataStreamInterceptionMethod> method) override;

    // Stores the role and always emits userRoleChanged.
    void setRole(TCPConn *connection, Role role);
    // UserRole for a connection not known.
    Role roleOf(TCPConn *connection) const;
    // policy is "message" or "command"; false without a policy.
    bool isAllowed(uint id, const QString &policy, Role role) const;

    RoleMavlinkCommandController *policy() const { return m_policy; }

signals:
    void __requestsetUserToAdmin(TCPConn *conn, bool admin);
    void userRoleChanged(TCPConn *conn, DataPermissionController::Role r);

public slots:
    // The first client while none is known becomes the controller.
    void onTcpConnect(TCPConn *conn);
    // The client sends nothing more: it is gone for the roles (see above).
    void onTcpDepart(TCPConn *conn);
    void onTcpDisconnect(TCPConn *conn);
    // admin true: conn becomes the controller and the controller before it
    // an observer; false: conn becomes an observer. A request about a client
    // not known changes nothing.
    void onRequestUserToAdmin(TCPConn *conn, bool admin);

private:
    void noteRefusal(TCPConn *conn, uint id, bool isCommand, Role role);
    void endRefusals(TCPConn *conn);
    void endQuietRefusals();

    QMap<TCPConn *, Role> m_roles;
    // Clients in m_roles that left; their roles judge what they sent before.
    QSet<TCPConn *> m_departed;
    struct Refusals
    {
        QString client;
        tcpio::EpisodeCount episode;
    };
    QHash<TCPConn *, Refusals> m_refusals;
    QTimer *m_refusalsTimer = nullptr;                // child; runs while refusals are counted
    RoleMavlinkCommandController *m_policy = nullptr; // child
};

Q_DECLARE_METATYPE(DataPermissionController::Role)
