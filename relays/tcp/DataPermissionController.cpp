/*
 * Decides which client messages get past the MAVLink TCP server, and keeps each client's role.
 * intercept() looks up the sender's role, asks the policy, and either passes the frame on as bytes
 * or hands the refusal to noteRefusal(). Roles follow a connection through onTcpConnect(),
 * onTcpDepart() and onTcpDisconnect(), the last of which drops all that is kept under its pointer.
 * The maps have no lock, so everything has to run in this object's thread.
 */
#include "DataPermissionController.h"

#include "MavlinkTCPStreamUnpacker.h"
#include "RoleMavlinkCommandController.h"
#include "TCPConn.h"
#include "TCPServer.h"
#include "TcpLogging.h"

#include <QTimer>

namespace {

QString roleName(DataPermissionController::Role role)
{
    // These words are what isAllowed() passes to the policy, not text for display; the log says
    // controller and observer instead.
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
    // Queued signals can carry these types only once they are registered.
    qRegisterMetaType<DataPermissionController::Role>("DataPermissionController::Role");
    qRegisterMetaType<TCPConn *>("TCPConn*");
    qRegisterMetaType<mavlink_message_t>("mavlink_message_t");
    connect(this, &DataPermissionController::__requestsetUserToAdmin, this,
            &DataPermissionController::onRequestUserToAdmin);
    m_policy->loadFromFile(RoleMavlinkCommandController::shippedPolicyPath());
    // A child, so it moves along when this object changes thread; a QTimer can only be started and
    // stopped in its own thread.
    m_refusalsTimer = new QTimer(this);
    m_refusalsTimer->setInterval(1000);
    connect(m_refusalsTimer, &QTimer::timeout, this, &DataPermissionController::endQuietRefusals);
}

void DataPermissionController::noteRefusal(TCPConn *conn, uint id, bool isCommand, Role role)
{
    Refusals &r = m_refusals[conn];
    if (r.episode.note()) {
        // The address is kept as text because the closing log lines are written later, when the
        // connection may be gone; they use the pointer only as a key.
        r.client =
            conn ? QStringLiteral("%1:%2").arg(TCPServer::peerAddressText(conn->address())).arg(conn->port())
                 : QStringLiteral("?");
        // Just messages have a name to look up. An id the MAVLink tables don't know gives null and
        // is logged as "message (id)"; a command is logged by number, such as "command 400".
        const mavlink_msg_entry_t *entry = isCommand ? nullptr : mavlink_get_msg_entry(id);
        qCWarning(lcRelaysTcp).nospace().noquote()
            << "MAVLink TCP server: client " << r.client << " ("
            << (role == AdminRole ? "controller" : "observer") << ") may not send "
            << (isCommand ? QStringLiteral("command %1").arg(id)
                          : QStringLiteral("%1 (%2)")
                                .arg(entry ? QString::fromLatin1(entry->name) : QStringLiteral("message"))
                                .arg(id))
            << "; dropped, and its further refusals are counted";
        if (!m_refusalsTimer->isActive()) {
            m_refusalsTimer->start();
        }
    }
}

void DataPermissionController::endRefusals(TCPConn *conn)
{
    auto it = m_refusals.find(conn);
    if (it == m_refusals.end()) {
        return;
    }
    // Read before end() closes the episode.
    const qint64 lastedMs = it->episode.lasted().count();
    if (const qint64 n = it->episode.end()) {
        qCWarning(lcRelaysTcp).nospace().noquote()
            << "MAVLink TCP server: client " << it->client << ": " << n
            << " message(s) refused by its role over " << lastedMs << " ms, all dropped";
    }
    m_refusals.erase(it);
}

void DataPermissionController::endQuietRefusals()
{
    for (auto it = m_refusals.begin(); it != m_refusals.end();) {
        const qint64 lastedMs = it->episode.lasted().count();
        if (const qint64 n = it->episode.endIfQuiet()) {
            qCWarning(lcRelaysTcp).nospace().noquote()
                << "MAVLink TCP server: client " << it->client << ": " << n
                << " message(s) refused by its role over " << lastedMs << " ms, all dropped";
            // erase() returns the next entry, so the iterator is advanced by hand only when the
            // entry stays.
            it = m_refusals.erase(it);
        } else {
            ++it;
        }
    }
    // endRefusals() may empty the map without stopping the timer; the next tick then stops it
    // here.
    if (m_refusals.isEmpty()) {
        m_refusalsTimer->stop();
    }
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
    // A COMMAND_LONG (message 76) carrying command 400 is judged as command 400, not as message
    // 76.
    const uint id = isCommand ? command : m.msgid;
    const QString policy = isCommand ? QStringLiteral("command") : QStringLiteral("message");
    auto *conn = static_cast<TCPConn *>(method->owner());
    // An owner not in the map, null included, is judged as an observer.
    const Role role = roleOf(conn);
    if (!isAllowed(id, policy, role)) {
        noteRefusal(conn, id, isCommand, role);
        return false;
    }
    // Later members of the chain receive the packed frame, no longer the decoded message.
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
        // Clients that left, still being read out, are known to nobody.
        setRole(conn, m_roles.size() == m_departed.size() ? AdminRole : UserRole);
    }
}

void DataPermissionController::onTcpDepart(TCPConn *conn)
{
    if (conn && m_roles.contains(conn)) {
        // The role entry stays until onTcpDisconnect(), since intercept() still needs it for what
        // is left to read.
        m_departed.insert(conn);
    }
}

void DataPermissionController::onTcpDisconnect(TCPConn *conn)
{
    if (conn) {
        m_roles.remove(conn);
        m_departed.remove(conn);
        endRefusals(conn);
    }
}

void DataPermissionController::onRequestUserToAdmin(TCPConn *conn, bool admin)
{
    // Checked first: handing the role to a client that has left must not
    // leave the link without its controller.
    if (!m_roles.contains(conn) || m_departed.contains(conn)) {
        return;
    }
    if (admin) {
        for (auto it = m_roles.cbegin(); it != m_roles.cend(); ++it) {
            if (it.value() == AdminRole && !m_departed.contains(it.key())) {
                if (it.key() == conn) {
                    return;
                }
                // The old controller is demoted first, so listeners hear of its loss before the
                // new one's gain. The insert may detach the map, so the loop ends without touching
                // the iterator again.
                setRole(it.key(), UserRole);
                break;
            }
        }
    }
    const Role role = admin ? AdminRole : UserRole;
    // Asking an observer to become an observer ends here without a signal. Taking the role from
    // the controller goes on, and leaves the link without one.
    if (m_roles.value(conn) == role) {
        return;
    }
    m_roles.insert(conn, role);
    emit userRoleChanged(conn, role);
}
