#include "MavlinkTCPServer.h"

#include "ChainDataStreamInterceptor.h"
#include "MavlinkConnectionInformation.h"
#include "MavlinkTCPStreamUnpacker.h"
#include "TCPConn.h"
#include "TCPServer.h"

#include <QDateTime>
#include <QPointer>

MavlinkTcpLinkConfiguration::MavlinkTcpLinkConfiguration()
{
    setConnectionInterceptorFactory([](TCPConn *conn) { return new MavlinkTCPStreamUnpacker(conn); });
}

MavlinkTCPServer::MavlinkTCPServer(SharedLinkConfigurationPointer configuration) : TCPLink(configuration)
{
    qRegisterMetaType<TransmissionController::TranmissionStatus>("TransmissionController::TranmissionStatus");
    qRegisterMetaType<DataPermissionController::Role>("DataPermissionController::Role");
}

int MavlinkTCPServer::senderOf(const QByteArray &frame)
{
    // MAVLink 1: 0xFE | len | seq | sysid | compid | msgid ...
    // MAVLink 2: 0xFD | len | incompat | compat | seq | sysid | compid | msgid (3) ...
    const auto at = [&frame](int i) { return int(uchar(frame.at(i))); };
    if (frame.size() >= 5 && at(0) == MAVLINK_STX_V1) {
        return at(3) << 8 | at(4);
    }
    if (frame.size() >= 7 && at(0) == MAVLINK_STX_V2) {
        return at(5) << 8 | at(6);
    }
    return -1;
}

void MavlinkTCPServer::setupServer(TCPServer *server, TCPServerConfiguration *configuration)
{
    auto *permission = new DataPermissionController;
    auto *transmission = new TransmissionController;
    auto *chain = new ChainDataStreamInterceptor;
    chain->addInterceptors({transmission, permission});
    // The chain does not own its members: they go with it.
    permission->setParent(chain);
    transmission->setParent(chain);
    chain->moveToThread(server->thread());

    connect(permission, &DataPermissionController::userRoleChanged, this,
            &MavlinkTCPServer::onUserRoleChanged);
    // The controllers learn of a connection in the server's own thread, as it
    // is accepted: its first bytes, which reach the chain there after it, find
    // its status and role in place (through the link's thread they could come
    // first and be dropped).
    connect(server, &TCPServer::connectionAdded, permission, &DataPermissionController::onTcpConnect);
    connect(server, &TCPServer::connectionDeparted, permission, &DataPermissionController::onTcpDepart);
    connect(server, &TCPServer::connectionRemoved, permission, &DataPermissionController::onTcpDisconnect);
    connect(
        this, &MavlinkTCPServer::requestModifyInformationAdminStatus, permission,
        [permission](TCPConn *conn, bool admin) { emit permission->__requestsetUserToAdmin(conn, admin); });
    connect(server, &TCPServer::connectionAdded, transmission, &TransmissionController::onConnectionAdded);
    connect(server, &TCPServer::connectionRemoved, transmission, &TransmissionController::onConnectionRemoved);
    connect(this, &MavlinkTCPServer::requestAddConnectionStatus, transmission,
            &TransmissionController::addConnectionStreamStatus);
    connect(this, &MavlinkTCPServer::requestRemoveConnectionStatus, transmission,
            &TransmissionController::removeConnectionStreamStatus);

    configuration->setDataInterceptor(chain);
    configuration->setHeartbeatInterval(HeartbeatInterval);
    configuration->setMaxPendingWriteBytes(MaxPendingWriteBytes);
    configuration->setMaxReceivedPerSecond(MaxMessagesPerSecond);
    configuration->setMaxReceivedPerSecondInAll(MaxMessagesPerSecondInAll);
    configuration->setMaxConnections(MaxStations);
    // Asked in the server's thread, where the permission controller lives
    // (it goes with the configuration, after the server).
    configuration->setPreferredClient([permission](TCPConn *conn) {
        return permission->roleOf(conn) == DataPermissionController::AdminRole;
    });
    // What a station that left still holds goes to the device before what
    // the same MAVLink system and component sends on its next connection
    // (not before what a station connected meanwhile at the same ids sends:
    // two ground stations at 255/190 are common).
    configuration->setSenderOf([](const QVariant &message) { return senderOf(message.toByteArray()); });
}

TCPConnectionInformation *MavlinkTCPServer::createConnectionInformation(TCPConn *connection, QString address,
                                                                        quint16 port)
{
    auto *information = new MavlinkConnectionInformation(connection, this);
    information->setHostAddress(address);
    information->setPort(port);
    information->setCreatedAt(QDateTime::currentDateTime());
    connect(information, &MavlinkConnectionInformation::requestSetAdmin, this,
            &MavlinkTCPServer::onInformationAdminChanged);
    connect(information, &MavlinkConnectionInformation::readableChanged, this,
            &MavlinkTCPServer::onConnectionReadableChanged);
    connect(information, &MavlinkConnectionInformation::writableChanged, this,
            &MavlinkTCPServer::onConnectionWritableChanged);
    return information;
}

void MavlinkTCPServer::onUserRoleChanged(TCPConn *conn, DataPermissionController::Role r)
{
    auto *information = qobject_cast<MavlinkConnectionInformation *>(informationOf(conn));
    if (information) {
        information->setAdminRaw(r == DataPermissionController::AdminRole);
    }
}

void MavlinkTCPServer::onInformationAdminChanged(bool admin)
{
    if (TCPConn *conn = connectionOf(sender())) {
        emit requestModifyInformationAdminStatus(conn, admin);
    }
}

void MavlinkTCPServer::onConnectionReadableChanged(bool readable)
{
    if (TCPConn *conn = connectionOf(sender())) {
        if (readable) {
            emit requestAddConnectionStatus(conn, TransmissionController::Readable);
        } else {
            emit requestRemoveConnectionStatus(conn, TransmissionController::Readable);
        }
    }
}

void MavlinkTCPServer::onConnectionWritableChanged(bool writable)
{
    if (TCPConn *conn = connectionOf(sender())) {
        if (writable) {
            emit requestAddConnectionStatus(conn, TransmissionController::Writable);
        } else {
            emit requestRemoveConnectionStatus(conn, TransmissionController::Writable);
        }
    }
}
