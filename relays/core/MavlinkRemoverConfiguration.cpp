/*
 * Carries a device's MAVLink stream between the cloud and a relay's link, and moves the relay's
 * status as the device, the channel and the link change. setUp() listens for device ID and device
 * list changes, and bind() and release() attach and drop the device object behind the ID. When the
 * link comes up, remoteLinkConnected() wires both directions and marks the relay opened. Losing
 * the device only sets the closing status; remoteLinkDisconnected() is where the relay's link
 * connections are cut and the closed status is set.
 */
#include "MavlinkRemoverConfiguration.h"

#include "LinkInterface.h"
#include "RelayCloud.h"
#include "RelaysLogging.h"
#include "VELKLinkTerminal.h"
#include "VELKLinkUser.h"

namespace {

// The device's MAVLink topic kind.
constexpr quint8 MavlinkTopicKind = 0;

} // namespace

// ---- MavlinkRemoverConfiguration ----------------------------------------------------------

MavlinkRemoverConfiguration::MavlinkRemoverConfiguration(QObject *parent) : RemoverConfiguration(parent)
{
    setRemoverType(TypeMavlink);
}

MavlinkRemoverConfiguration::MavlinkRemoverConfiguration(RemoverConfiguration *other, QObject *parent)
    : RemoverConfiguration(other, parent)
{
    // Set after the base constructor has run, so the copy is a MAVLink relay whatever type other
    // carries.
    setRemoverType(TypeMavlink);
}

void MavlinkRemoverConfiguration::onStatusChanged(Status status)
{
    // Only the opening status is held back. The closing status must still reach the base handler
    // while the device is offline, because losing the device is itself a reason to close.
    if (!online() && status == OpeningStatus) {
        setStatus(ClosedStatus);
        emit errorOccurred(tr("设备不在线，请检查设备再试!"));
        return;
    }
    RemoverConfiguration::onStatusChanged(status);
}

void MavlinkRemoverConfiguration::remoteLinkConnected(LinkInterface *) {}

void MavlinkRemoverConfiguration::remoteLinkDisconnected(LinkInterface *) {}

// ---- CloudDeviceMavlinkRemoverConfiguration -----------------------------------------------

CloudDeviceMavlinkRemoverConfiguration::CloudDeviceMavlinkRemoverConfiguration(QObject *parent)
    : MavlinkRemoverConfiguration(parent)
{
    setUp();
}

CloudDeviceMavlinkRemoverConfiguration::CloudDeviceMavlinkRemoverConfiguration(RemoverConfiguration *other,
                                                                               QObject *parent)
    : MavlinkRemoverConfiguration(other, parent)
{
    setUp();
}

CloudDeviceMavlinkRemoverConfiguration::~CloudDeviceMavlinkRemoverConfiguration() = default;

// Shared by both constructors. If the ID is already there, as it may be in a copy, the device is
// bound at once, since no deviceIDChanged would announce it. Without an ID the relay starts
// offline and with no transmission.
void CloudDeviceMavlinkRemoverConfiguration::setUp()
{
    m_protocol = DeviceMavlinkProtocol::instance();
    connect(m_protocol, &DeviceMavlinkProtocol::messageChannelStateChanged, this,
            &CloudDeviceMavlinkRemoverConfiguration::onMessageChannelStateChanged);
    connect(this, &RemoverConfiguration::deviceIDChanged, this,
            &CloudDeviceMavlinkRemoverConfiguration::onDeviceIDChanged);
    if (VELKLinkUser *user = RelayCloud::userModel()) {
        connect(user, &VELKLinkUser::observableDeviceChanged, this,
                &CloudDeviceMavlinkRemoverConfiguration::onCloudDeviceChanged);
        if (!deviceID().isEmpty()) {
            bind(RelayCloud::terminal(deviceID()));
        }
    }
    if (deviceID().isEmpty()) {
        setOnline(false);
        setTransmissionState(NoneTransmissionState);
    }
}

QString CloudDeviceMavlinkRemoverConfiguration::createSettingsURL()
{
    switch (linkType()) {
    case LinkConfiguration::TypeUDP:
        return QStringLiteral("qrc:/qml/Kestrow/Transmit/TransmitFormUDP.qml");
    case LinkConfiguration::TypeTCP:
        return QStringLiteral("qrc:/qml/Kestrow/Transmit/TransmitFormTCP.qml");
    default:
        return {};
    }
}

QString CloudDeviceMavlinkRemoverConfiguration::editSettingsURL()
{
    return createSettingsURL();
}

QString CloudDeviceMavlinkRemoverConfiguration::displaySettingsURL()
{
    switch (linkType()) {
    case LinkConfiguration::TypeUDP:
        return QStringLiteral("qrc:/qml/Kestrow/Transmit/TransmitSimpleUdpDataCard.qml");
    case LinkConfiguration::TypeTCP:
        return QStringLiteral("qrc:/qml/Kestrow/Transmit/TransmitSimpleTcpDataCard.qml");
    default:
        return {};
    }
}

// ---- device binding -----------------------------------------------------------------------

void CloudDeviceMavlinkRemoverConfiguration::bind(VELKLinkTerminal *terminal)
{
    // Binding the same object again must do nothing: the device list can report a change many
    // times, and each pass would otherwise add another set of connections.
    if (terminal == m_terminal) {
        return;
    }
    if (terminal) {
        connect(terminal, &VELKLinkTerminal::onlineStatusChanged, this,
                &CloudDeviceMavlinkRemoverConfiguration::onCloudDeviceOnlineStatusChanged);
        connect(terminal, &VELKLinkTerminal::remarkChanged, this,
                &CloudDeviceMavlinkRemoverConfiguration::onRemarkChanged);
        // The model deletes device objects it drops, at sign-out without a
        // word to the device list's listeners: a relay whose device object
        // goes is released as if its device had left the list.
        connect(terminal, &QObject::destroyed, this, [this, terminal] {
            // Only the addresses are compared, since the derived part of the object is already
            // gone when destroyed is emitted. The pointer is cleared before closing so that
            // nothing run by the status change can reach the dead object through terminal().
            if (terminal == m_terminal) {
                m_terminal = nullptr;
                closeWithoutDevice();
            }
        });
        setNameFromDevice(terminal);
        setOnline(terminal->onlineStatus());
    } else {
        setOnline(false);
    }
    m_terminal = terminal;
}

void CloudDeviceMavlinkRemoverConfiguration::release()
{
    if (!m_terminal) {
        return;
    }
    // Cuts every connection from the device object to this relay, destroyed included, so that
    // deleting the object later does not close the relay a second time.
    disconnect(m_terminal, nullptr, this, nullptr);
    m_terminal = nullptr;
    closeWithoutDevice();
}

// Runs after release() as well as after the device object's destruction, so it must not touch that
// object. The connections to the link stay until remoteLinkDisconnected().
void CloudDeviceMavlinkRemoverConfiguration::closeWithoutDevice()
{
    disconnect(m_protocol, &DeviceMavlinkProtocol::messageReceived, this,
               &CloudDeviceMavlinkRemoverConfiguration::onMessageReceived);
    setStatus(ClosingStatus);
    setOnline(false);
}

void CloudDeviceMavlinkRemoverConfiguration::onCloudDeviceChanged()
{
    // Drops a signal from a user model that is no longer the current one.
    if (sender() != RelayCloud::userModel()) {
        return;
    }
    VELKLinkTerminal *found = RelayCloud::terminal(deviceID());
    // If the device has left the list, found is null: release() closes the relay and bind() then
    // returns at once, as both pointers are null. If the object was replaced, release() closes the
    // relay too, and bind() brings back only the name and online state, not the opened status.
    if (found != m_terminal && m_terminal) {
        release();
    }
    bind(found);
}

void CloudDeviceMavlinkRemoverConfiguration::onDeviceIDChanged(QByteArray deviceID)
{
    // The old device is released before the new ID is looked up, so changing the ID of a bound
    // relay closes it. With no object for the new ID, the relay stays unbound until
    // onCloudDeviceChanged() finds one.
    if (m_terminal) {
        release();
    }
    if (VELKLinkTerminal *found = RelayCloud::terminal(deviceID)) {
        bind(found);
    }
}

void CloudDeviceMavlinkRemoverConfiguration::onCloudDeviceOnlineStatusChanged()
{
    // The state is read from the object that sent the signal; a plain call without a sender has no
    // effect.
    if (auto *terminal = qobject_cast<VELKLinkTerminal *>(sender())) {
        setOnline(terminal->onlineStatus());
    }
}

void CloudDeviceMavlinkRemoverConfiguration::onRemarkChanged()
{
    if (auto *terminal = qobject_cast<VELKLinkTerminal *>(sender())) {
        setNameFromDevice(terminal);
    }
}

// ---- link and stream ----------------------------------------------------------------------

QThread *CloudDeviceMavlinkRemoverConfiguration::streamThread() const
{
    return m_protocol ? m_protocol->streamThread() : nullptr;
}

void CloudDeviceMavlinkRemoverConfiguration::remoteLinkConnected(LinkInterface *link)
{
    // Made here rather than by the broker, so that it is tied to the link
    // before the link is looked at: a disconnect from now on reaches it, and
    // one that came before shows below (its disconnected() is on its way and
    // closes the relay).
    auto *subscriber = new koq::broker::Subscriber;
    RelayCloud::followLink(link, subscriber);
    if (!link->isConnected()) {
        // This subscriber has joined no topic, so the unsubscribed signal that would delete it is
        // not coming; it has to be deleted here.
        subscriber->deleteLater();
        return;
    }
    // UniqueConnection keeps a second link-up without a disconnect between from connecting the
    // slot twice.
    connect(m_protocol, &DeviceMavlinkProtocol::messageReceived, this,
            &CloudDeviceMavlinkRemoverConfiguration::onMessageReceived, Qt::UniqueConnection);
    // What stations send goes to the device from the thread it arrives in
    // where the link allows it (the TCP server's): a controller's command
    // then waits for nothing this thread is doing.
    DeviceMavlinkProtocol *protocol = m_protocol;
    // The receiver may run in another thread, so it gets its own copies of the pointer and the ID
    // and does not read this object. The ID therefore stays the one the link was connected with.
    const QByteArray device = deviceID();
    const bool direct = link->setDirectReceiver(
        [protocol, device](const QByteArray &bytes) {
            DeviceMavlinkProtocol::MavlinkMessage message;
            message.deviceID = device;
            message.data = bytes;
            protocol->writeMessage(message);
        },
        // Once the cloud session has ended, nothing a station sends can
        // reach the device: the link drops and counts it instead.
        [protocol] {
            // An empty string means the session still stands. A reason such as "expired" becomes
            // "the cloud session ended: expired".
            const QString why = protocol->sessionGone();
            return why.isEmpty() ? why : QStringLiteral("the cloud session ended: %1").arg(why);
        });
    // Only one of the two paths is wired, so that a station's bytes are not handed to the protocol
    // twice.
    if (!direct) {
        connect(link, &LinkInterface::byteReceived, this,
                &CloudDeviceMavlinkRemoverConfiguration::onStationMavlinkReceived);
    }
    // Without a stream the relay cannot work, so it goes to closing instead of opened. The link
    // connections made above are left for remoteLinkDisconnected() to undo.
    if (!m_protocol->subscribe(koq::broker::Topic(deviceID(), MavlinkTopicKind), subscriber)) {
        qCWarning(lcRelaysRemover) << "No MAVLink stream to subscribe to for" << deviceID();
        subscriber->deleteLater();
        emit errorOccurred(tr("设备数据通道不可用"));
        setStatus(ClosingStatus);
        return;
    }
    connect(link, &LinkInterface::transmissionChanged, this,
            &CloudDeviceMavlinkRemoverConfiguration::onLinkTransmissionChanged);
    // The lambda's shared pointer keeps the writer alive as long as the connection exists, even if
    // the link gives up its own reference first.
    if (std::shared_ptr<LinkWriter> writer = link->directWriter()) {
        // In the broker's thread, as each packet is published: straight into
        // the link's server, with no thread woken in between.
        connect(
            subscriber, &koq::broker::Subscriber::message, subscriber,
            [writer](const koq::broker::Message &msg) { writer->write(msg.data()); }, Qt::DirectConnection);
    } else {
        // Runs in the link's thread, where the write is a direct call; gone
        // with the link.
        connect(subscriber, &koq::broker::Subscriber::message, link,
                [link](const koq::broker::Message &msg) { link->writeByteArray(msg.data()); });
    }
    // Set only now that both directions are wired, because onMessageReceived() drops chunks until
    // the status is opened. Outbound traffic is assumed from the start;
    // onLinkTransmissionChanged() corrects it from then on.
    setStatus(OpenedStatus);
    addTransmissionState(OutboundTransmissionState);
    emit resourceOpenSuccess();
}

void CloudDeviceMavlinkRemoverConfiguration::remoteLinkDisconnected(LinkInterface *link)
{
    disconnect(link, &LinkInterface::transmissionChanged, this,
               &CloudDeviceMavlinkRemoverConfiguration::onLinkTransmissionChanged);
    // Both station paths are undone without asking which was in use; disconnecting byteReceived
    // does nothing if it was not connected. The subscriber is not handled here, since followLink()
    // makes it leave on the link's own disconnected signal.
    link->setDirectReceiver(nullptr);
    disconnect(link, &LinkInterface::byteReceived, this,
               &CloudDeviceMavlinkRemoverConfiguration::onStationMavlinkReceived);
    disconnect(m_protocol, &DeviceMavlinkProtocol::messageReceived, this,
               &CloudDeviceMavlinkRemoverConfiguration::onMessageReceived);
    setStatusRaw(ClosedStatus);
    setTransmissionState(NoneTransmissionState);
    emit resourceCloseSuccess();
}

// The path for a link that took no direct receiver. It runs in this object's thread and so can
// read the current device ID for each chunk.
void CloudDeviceMavlinkRemoverConfiguration::onStationMavlinkReceived(QByteArray rawData)
{
    DeviceMavlinkProtocol::MavlinkMessage message;
    message.deviceID = deviceID();
    message.data = rawData;
    emit m_protocol->_writeMessage(message);
}

void CloudDeviceMavlinkRemoverConfiguration::onMessageReceived(DeviceMavlinkProtocol::MavlinkMessage message)
{
    LinkInterface *link = currentLink();
    // The signal comes from the shared protocol instance and may carry another device's data, so
    // the ID has to match. Chunks that arrive while the relay is not opened are dropped.
    if (link && message.deviceID == deviceID() && status() == OpenedStatus) {
        link->writeByteArray(message.data);
    }
}

bool CloudDeviceMavlinkRemoverConfiguration::isOpeningOrOpened() const
{
    return status() == OpeningStatus || status() == OpenedStatus;
}

void CloudDeviceMavlinkRemoverConfiguration::onMessageChannelStateChanged(
    DeviceMavlinkProtocol::MavlinkChannel channel, DeviceMavlinkProtocol::MavlinkChannelState state)
{
    // Late news for a relay that is closed or closing is ignored, so it cannot set a closed relay
    // back to closing.
    if (channel.deviceID != deviceID() || !isOpeningOrOpened()) {
        return;
    }
    switch (state) {
    case DeviceMavlinkProtocol::ChannelClosed:
        setStatus(ClosingStatus);
        break;
    // A timeout leaves the relay open: only the inbound mark goes, and it returns when the channel
    // transmits again.
    case DeviceMavlinkProtocol::ChannelTimeout:
        removeTransmissionState(InboundTransmissionState);
        break;
    case DeviceMavlinkProtocol::ChannelTransmiting:
        addTransmissionState(InboundTransmissionState);
        break;
    }
}

void CloudDeviceMavlinkRemoverConfiguration::onLinkTransmissionChanged(bool transmission)
{
    if (transmission) {
        addTransmissionState(OutboundTransmissionState);
    } else {
        removeTransmissionState(OutboundTransmissionState);
    }
}

void CloudDeviceMavlinkRemoverConfiguration::onDataWatchChanged(QByteArray trmlCID, bool, bool error)
{
    // The watch flag is not used; only an error for this device closes the relay.
    if (error && trmlCID == deviceID() && isOpeningOrOpened()) {
        setStatus(ClosingStatus);
    }
}

void CloudDeviceMavlinkRemoverConfiguration::onWatchDataChanged(QByteArray trmlCID, bool timeout)
{
    if (trmlCID != deviceID() || status() != OpenedStatus) {
        return;
    }
    if (!transmiting()) {
        addTransmissionState(InboundTransmissionState);
    }
    if (timeout && transmiting()) {
        removeTransmissionState(InboundTransmissionState);
    }
}
