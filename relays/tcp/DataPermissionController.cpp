#include "DataPermissionController.h"

#include "MavlinkTCPStreamUnpacker.h"
#include "RoleMavlinkCommandController.h"
#include "TCPConn.h"

namespace {

QString roleName(DataPermissionController::Role role)
{
    switch (role) {
    case DataPermissionController::UserRole:
        return QStringLiteral("user");
    case DataPermissionController::AdminRole:
        return QStringLiteral("admin");
    case DataPermissionController::NoneRole:
        break;
    }
    return QString();
}

} // namespace

DataPermissionController::DataPermissionController(QObject *parent)
    : DataStreamInterceptor(parent), m_policy(new JsonRoleMavlinkCommandController(this))
{
    qRegisterMetaType<DataPermissionController::Role>("DataPermissionController::Role");
    qRegisterMetaType<TCPConn *>("TCPConn*");
    qRegisterMetaType<mavlink_message_t>("mavlink_message_t");
    connect(this, &DataPermissionController::__requestsetUserToAdmin, this,
            &DataPermissionController::onRequestUserToAdmin);
    m_policy->loadFromFile(RoleMavlinkCommandController::shippedPolicyPath());
}

bool DataPermissionController::intercept(std::shared_ptr<DataStreamInterceptionMethod> method)
{
    if (!method->hasFlags(DataStreamInterceptionMethod::Read)) {
        method->next();
        return true;
    }
    const QVariant message = method->message();
    if (message.userType() != qMetaTypeId<mavlink_message_t>()) {
        // Everything a client sends is judged: what is not a MAVLink message
        // (the connection has no unpacker) cannot be, and stays here.
        return false;
    }
    const mavlink_message_t m = message.value<mavlink_message_t>();
    uint16_t command = 0;
    const bool isCommand = mavlink_msg_get_command(&m, &command);
    const uint id = isCommand ? command : m.msgid;
    const QString policy = isCommand ? QStringLiteral("command") : QStringLiteral("message");
    if (!isAllowed(id, policy, roleOf(static_cast<TCPConn *>(method->owner())))) {
        return false;
    }
    method->setMessage(MavlinkTCPStreamUnpacker::pack(m));
    method->next();
    return true;
}

void DataPermissionController::setRole(TCPConn *connection, Role role)
{
    m_roles.insert(connection, role);
    emit userRoleChanged(connection, role);
}

DataPermissionController::Role DataPermissionController::roleOf(TCPConn *connection) const
{
    return m_roles.value(connection, UserRole);
}

bool DataPermissionController::isAllowed(uint id, const QString &policy, Role role) const
{
    return m_policy && m_policy->isAllowed(RoleMavlinkCommandSupport::Send, roleName(role), policy, id);
}

void DataPermissionController::onTcpConnect(TCPConn *conn)
{
    if (conn) {
        setRole(conn, m_roles.isEmpty() ? AdminRole : UserRole);
    }
}

void DataPermissionController::onTcpDisconnect(TCPConn *conn)
{
    if (conn) {
        m_roles.remove(conn);
    }
}

void DataPermissionController::onRequestUserToAdmin(TCPConn *conn, bool admin)
{
    // Checked first: handing the role to a client that has left must not
    // leave the link without its controller.
    if (!m_roles.contains(conn)) {
        return;
    }
    if (admin) {
        for (auto it = m_roles.cbegin(); it != m_roles.cend(); ++it) {
            if (it.value() == AdminRole) {
                if (it.key() == conn) {
                    return;
                }
                setRole(it.key(), UserRole);
                break;
            }
        }
    }
    const Role role = admin ? AdminRole : UserRole;
    if (m_roles.value(conn) == role) {
        return;
    }
    m_roles.insert(conn, role);
    emit userRoleChanged(conn, role);
}
