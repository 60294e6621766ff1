#pragma once
// The link of a MAVLink relay whose local side is TCP: ground stations
// connect, all receive the device's MAVLink stream, and what they send
// reaches the device only when their role and their switches allow it.
//
//   station --> its connection: MavlinkTCPStreamUnpacker (one message at a time)
//           --> server: TransmissionController (readable?) --> DataPermissionController
//               (role policy; re-packed) --> at most MaxMessagesPerSecond a
//               second of each station and MaxMessagesPerSecondInAll of all,
//               the controller's first (a station over its share is read
//               later, nothing of it is dropped) --> the relay's direct
//               receiver, in the server's thread --> the device
//               (byteReceived in the GUI thread counts it for the table)
//   device  --> the relay, in the cloud link's thread --> every station whose
//               TransmissionController status is writable, from that thread
//               (StreamFanOut)
//
// The server, its stations' reading and the controllers live in a pool
// thread; only the device's stream is written from the cloud link's
// thread, where it arrives.
//
// Each station gets a MavlinkConnectionInformation through which the user
// sees its role, hands the controller role, and switches reading from and
// writing to it. The first station is the controller; when it leaves nobody
// is promoted (DataPermissionController).
#include "TCPLink.h"
#include "TcpLinkConfiguration.h"

#include "DataPermissionController.h"
#include "TransmissionController.h"

// The MAVLink relay's TCP settings: every accepted station gets its own
// MAVLink stream unpacker. Copies (through TcpLinkConfiguration) keep it.
class MavlinkTcpLinkConfiguration : public TcpLinkConfiguration
{
    Q_OBJECT
public:
    MavlinkTcpLinkConfiguration();
};

class MavlinkTCPServer : public TCPLink
{
    Q_OBJECT
public:
    // Bytes waiting for one station past which its stream is dropped
    // (telemetry older than about a second is of no use to a ground station
    // at the rates devices send).
    static constexpr qint64 MaxPendingWriteBytes = 256 * 1024;
    // Milliseconds between idle checks: silent stations are closed after
    // the server's idle timeout.
    static constexpr int HeartbeatInterval = 2000;
    // Messages of one station that go on to the device per second, at
    // most: each is sealed and sent in the cloud link's thread, which a
    // station must not keep busy. Far above what a ground station sends
    // (commands, parameter and mission transfers, a joystick at 50 Hz); a
    // burst above it (a mission of a thousand items in one write) is read
    // at this pace.
    static constexpr int MaxMessagesPerSecond = 1000;
    // The same for all stations together: what they send is sealed in the
    // cloud link's thread, beside the device's video, sent to the cloud one
    // datagram each, and every frame counts toward the link's key renewals.
    // A ground station sends tens a second; the controller's messages go
    // first, and may take it all. (Thirty stations at their whole share
    // through 2,000 a second in all left the simulated cloud answering
    // commands seconds late on a loaded machine; through 1,000, within
    // 50 ms.)
    static constexpr int MaxMessagesPerSecondInAll = 1000;
    // Stations served at once: each gets the device's stream and may hold
    // MaxPendingWriteBytes of it, so whoever connects decides neither the
    // memory nor the work the stream costs. A ground station setup has a
    // handful. A newcomer past it takes the place of a station that is not
    // working (silent for the server's placeHeldFor(), 15 s, or never
    // heard), never the controller's, or waits in the listen queue.
    static constexpr int MaxStations = 32;
    explicit MavlinkTCPServer(SharedLinkConfigurationPointer configuration);

    // The MAVLink system and component of a frame as one number
    // (system * 256 + component), or -1 for bytes that are no frame.
    static int senderOf(const QByteArray &frame);

signals:
    void requestModifyInformationAdminStatus(TCPConn *conn, bool admin);
    void requestAddConnectionStatus(TCPConn *conn, TransmissionController::TranmissionStatus status);
    void requestRemoveConnectionStatus(TCPConn *conn, TransmissionController::TranmissionStatus status);

public slots:
    void onUserRoleChanged(TCPConn *conn, DataPermissionController::Role r);
    void onInformationAdminChanged(bool admin);
    void onConnectionReadableChanged(bool readable);
    void onConnectionWritableChanged(bool writable);

protected:
    TCPConnectionInformation *createConnectionInformation(TCPConn *connection, QString address,
                                                          quint16 port) override;
    // Installs the chain [TransmissionController, DataPermissionController]
    // as the server's data interceptor and a heartbeat of 2000 ms.
    void setupServer(TCPServer *server, TCPServerConfiguration *configuration) override;
};
