#pragma once
// A relay (the code says remover): one stream of one field device - its
// MAVLink or the video of one camera - carried to one local endpoint, the
// link. The base holds what names the relay (kind, device, description), the
// link's settings (a shared LinkConfiguration), the running link while there
// is one, and the lifecycle: a guarded status machine and a two-bit
// transmission state. The subclasses open the device stream into the link
// once it is up (remoteLinkConnected) and close it once it is gone
// (remoteLinkDisconnected).
//
// Status changes allowed by setStatus():
//
//     to        from
//     Opening   Closed, Error
//     Opened    Opening
//     Closing   Opened, Opening, Error
//     Closed    Closing, Opening
//     Error     any other
//
// Opening runs start(), Closing runs stop() (onStatusChanged, right after
// statusChanged has reached every listener). The link's connected() leads to Opened through the subclass; its
// disconnected() to Closed, whatever the status was.
//
// The relay owns the links it makes. Stopping a relay whose link is still
// coming up stops that link too (it is asked to disconnect and deleted), and
// a link that reports connected when the relay no longer waits for it -
// because the relay was stopped, or it is not the relay's link any more -
// never opens a stream. Signals of a link are matched to the relay's current
// link by its serial, never by sender(): a link's signal queued before the
// relay let go of it is dropped without touching the link.
//
// GUI thread, a child of the relay manager.
#include "LinkConfiguration.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QObject>
#include <QString>

class QSettings;
class VELKLinkTerminal;

class RemoverConfiguration : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(bool online READ online WRITE setOnline NOTIFY onlineChanged)
    Q_PROPERTY(bool transmiting READ transmiting WRITE setTransmiting NOTIFY transmitingChanged)
    Q_PROPERTY(QString description READ description WRITE setDescription NOTIFY descriptionChanged)
    Q_PROPERTY(RemoverType removerType READ removerType WRITE setRemoverType NOTIFY removerTypeChanged)
    Q_PROPERTY(LinkConfiguration::LinkType linkType READ linkType WRITE setLinkType NOTIFY linkTypeChanged)
    Q_PROPERTY(QByteArray deviceID READ deviceID WRITE setDeviceID NOTIFY deviceIDChanged)
    Q_PROPERTY(Status status READ status WRITE setStatus NOTIFY statusChanged)
    Q_PROPERTY(LinkInterface *remoteLink READ remoteLink NOTIFY remoteLinkChanged)
    Q_PROPERTY(LinkConfiguration *linkConfiguration READ linkConfiguration NOTIFY linkConfigurationChanged)
public:
    enum RemoverType
    {
        TypeNone = 0,
        TypeVideo = 1,
        TypeMavlink = 2,
        TypeMax = 3
    };
    Q_ENUM(RemoverType)

    enum Status
    {
        OpeningStatus = 0,
        OpenedStatus = 1,
        ClosingStatus = 2,
        ClosedStatus = 3,
        ErrorStatus = 4
    };
    Q_ENUM(Status)

    // A bit set: Inbound (the device stream is arriving) | Outbound (the
    // local link is carrying it).
    enum TransmissionState
    {
        NoneTransmissionState = 0,
        InboundTransmissionState = 1,
        OutboundTransmissionState = 2,
        BidirectioTranmissionState = 3
    };
    Q_ENUM(TransmissionState)

    explicit RemoverConfiguration(QObject *parent = nullptr);
    // Kind, device, link type and description of other, with a copy of its
    // link settings (without its link); name empty, offline, Closed.
    RemoverConfiguration(RemoverConfiguration *other, QObject *parent = nullptr);
    // Lets go of a link that still runs: it is asked to disconnect and
    // deleted once it has (at once when it is not up).
    ~RemoverConfiguration() override;

    RemoverType removerType() const { return RemoverType(m_removerType); }
    QByteArray deviceID() const { return m_deviceID; }
    LinkConfiguration *linkConfiguration() const { return m_linkConfiguration.data(); }
    SharedLinkConfigurationPointer sharedLinkConfiguration() const { return m_linkConfiguration; }
    LinkConfiguration::LinkType linkType() const { return LinkConfiguration::LinkType(m_linkType); }
    QString name() const { return m_name; }
    QString description() const { return m_description; }
    bool online() const { return m_online; }
    bool transmiting() const { return m_transmiting; }
    Status status() const { return Status(m_status); }
    TransmissionState transmissionState() const { return TransmissionState(m_transmissionState); }
    // The link configuration's current link, or null.
    LinkInterface *remoteLink() const;

    // One entry of the relay store (group: "RemoverConfiguration/Remover<i>").
    virtual bool load(QSettings *settings, QString group);
    virtual bool save(QSettings *settings, QString group);
    virtual void copyFrom(RemoverConfiguration *other);
    virtual void applyLinkSettings();
    // The QML form that creates a relay of this kind and link type, the one
    // that edits it, and the card that shows it.
    Q_INVOKABLE virtual QString createSettingsURL() = 0;
    Q_INVOKABLE virtual QString editSettingsURL() = 0;
    Q_INVOKABLE virtual QString displaySettingsURL() = 0;
    // Same kind, link type, device and an equal link configuration.
    Q_INVOKABLE virtual bool equal(RemoverConfiguration *other);
    virtual QString linkGroupName();
    virtual QString metaGroupName();
    virtual bool loadExtra(QSettings *settings);
    virtual bool saveExtra(QSettings *settings);
    virtual bool start();
    virtual bool stop();
    // The thread the relayed stream is handed to the link in, for the link
    // to serve its peers from (see LinkInterface::setStreamThread); null:
    // none in particular.
    virtual QThread *streamThread() const { return nullptr; }

signals:
    void removerTypeChanged(RemoverConfiguration::RemoverType removeType);
    void deviceIDChanged(QByteArray deviceID);
    void linkConfigurationChanged(LinkConfiguration *linkConfiguration);
    void sharedLinkConfigurationChanged(SharedLinkConfigurationPointer config);
    void linkTypeChanged(LinkConfiguration::LinkType linkType);
    void errorOccurred(QString error);
    void remoteLinkChanged(LinkInterface *link);
    void nameChanged(QString name);
    void descriptionChanged(QString description);
    void linkConnected(LinkInterface *link);
    void linkDisconnected(LinkInterface *link);
    void onlineChanged(bool online);
    void transmitingChanged(bool transmiting);
    void resourceCloseSuccess();
    void resourceOpenSuccess();
    void statusChanged(RemoverConfiguration::Status connectionStatus);
    void transmissionStateChanged(RemoverConfiguration::TransmissionState state);

public slots:
    void setRemoverType(RemoverConfiguration::RemoverType removerType);
    void setDeviceID(QByteArray deviceID);
    // Takes ownership (wraps it in a new shared pointer).
    void setLinkConfiguration(LinkConfiguration *linkConfiguration);
    void setSharedLinkConfiguration(SharedLinkConfigurationPointer config);
    // The stored number only; the link configuration stays.
    void setLinkType(LinkConfiguration::LinkType linkType);
    void setName(QString name);
    void setDescription(QString description);
    void setOnline(bool online);
    void setTransmiting(bool transmiting);
    // Guarded by the table above; refused requests change and emit nothing.
    void setStatus(RemoverConfiguration::Status status);
    // Any other valid status, unguarded.
    void setStatusRaw(RemoverConfiguration::Status status);
    void setTransmissionState(RemoverConfiguration::TransmissionState state);
    void addTransmissionState(RemoverConfiguration::TransmissionState bits);
    void removeTransmissionState(RemoverConfiguration::TransmissionState bits);
    virtual void remoteLinkErrorOccurred(QAbstractSocket::SocketError error, QString errorString);
    virtual void onStatusChanged(RemoverConfiguration::Status status);
    // For a caller that connects a link's signals itself; the relay's own
    // links reach the same handling without them.
    void remoteConnected();
    void remoteDisconnected();
    void remoteChanged(LinkInterface *link);

protected:
    // The link this relay runs now (also while it is being stopped), or null.
    LinkInterface *currentLink() const { return m_link; }
    // Names the relay after its device: the remark, or the CID while the
    // remark is empty (a device nobody has named yet).
    void setNameFromDevice(const VELKLinkTerminal *terminal);

    // Open the device stream into the link (the link is up and the relay is
    // Opening), and close it (the link is gone).
    virtual void remoteLinkConnected(LinkInterface *link) = 0;
    virtual void remoteLinkDisconnected(LinkInterface *link) = 0;

private:
    void changeStatus(Status status);
    void storeTransmissionState(int state);
    void attachLink(LinkInterface *link);
    void detachLink();
    // Lets go of the current link: asked to disconnect and deleted (after its
    // _disconnect has run in its thread).
    void discardLink();
    void onLinkConnected(LinkInterface *link, quint64 serial);
    void onLinkDisconnected(LinkInterface *link, quint64 serial);

    int m_removerType = TypeNone;
    QByteArray m_deviceID;
    SharedLinkConfigurationPointer m_linkConfiguration;
    int m_linkType = LinkConfiguration::TypeNone;
    QString m_name;
    QString m_description;
    bool m_online = false;
    bool m_transmiting = false;
    int m_status = ClosedStatus;
    int m_transmissionState = NoneTransmissionState;

    // The link this relay made and still answers for (it may already be
    // gone from the configuration while it is being stopped), and its serial.
    LinkInterface *m_link = nullptr;
    quint64 m_linkSerial = 0;
    QMetaObject::Connection m_linkChangedConnection;
};

Q_DECLARE_METATYPE(RemoverConfiguration *)
