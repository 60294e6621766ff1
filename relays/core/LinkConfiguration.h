#pragma once
// The settings of a relay's local endpoint (its link), as the user edits
// them and the relay store keeps them. A configuration lives as long as its
// relay, in the GUI thread, shared between the relay and the running link
// (SharedLinkConfigurationPointer); it knows the link that runs for it now.
//
// Each link type has one configuration class and one link class, found
// through the link-type table (LinkTypes.h): the UDP type is built in, the
// others register themselves from their own libraries at start-up.
//
// Threads: a configuration is written in the GUI thread only. A link that
// reads it from its own thread (the UDP link reads its peer for every
// datagram) reads a value the subclass keeps under its own lock, taken as
// one piece (UdpLinkConfiguration::peer()).
#include <QObject>
#include <QSharedPointer>
#include <QString>

class ConfigurationHook;
class LinkConfiguration;
class LinkInterface;
class QSettings;

// Owns the configuration; the relay and its running link each hold one
// reference. The last reference deletes the configuration in its own thread
// (later, when the last holder is a link in another thread).
using SharedLinkConfigurationPointer = QSharedPointer<LinkConfiguration>;

class LinkConfiguration : public QObject
{
    Q_OBJECT
    Q_PROPERTY(LinkInterface *link READ link WRITE setLink NOTIFY linkChanged)
    Q_PROPERTY(LinkType type READ type WRITE setType NOTIFY typeChanged)
public:
    // Stored in the relay store as "linkType".
    enum LinkType
    {
        TypeNone = 0,
        TypeUDP = 1,
        // The MAVLink TCP server when the relay carries MAVLink.
        TypeTCP = 2,
        TypeTCPVideo = 3,
        TypeGB28181 = 4,
        TypeRTSP = 5,
        TypeRTMP = 6,
        TypeMax = 7
    };
    Q_ENUM(LinkType)

    LinkConfiguration();
    // Takes other's type. The copy has no link: a copy is made for editing
    // (or for a new relay) and must never reach, nor outlive into, the link
    // of the relay it was copied from. Nor does it take storeError(): it
    // holds the values as they were read, and what the user accepts from
    // the editor replaces the stored ones (copyFrom).
    LinkConfiguration(const LinkConfiguration &other);
    ~LinkConfiguration() override;

    LinkType type() const { return m_type; }
    LinkInterface *link() const { return m_link; }

    // A new configuration of the type's class with its defaults; null for a
    // type without a registered class (TypeNone, TypeMax, out of range).
    static LinkConfiguration *createLinkConfiguration(LinkType type);
    // A copy made by the copy constructor of the class of the
    // configuration's type; null for null or an unregistered type.
    static LinkConfiguration *cloneLinkConfiguration(LinkConfiguration *configuration);
    // Wraps a configuration into the shared pointer that owns it.
    static SharedLinkConfigurationPointer share(LinkConfiguration *configuration);
    // Whether two host texts name the same address: IPv4-mapped and
    // IPv4-compatible IPv6 forms and both loopback forms equal their IPv4
    // counterparts. Texts that are no address compare as text.
    static bool sameHost(const QString &a, const QString &b);

    // The relay-store keys of the link type (see the relay store), inside
    // group (entered and left by the call; an empty group: the current one).
    virtual bool load(QSettings *settings, QString group) = 0;
    virtual bool save(QSettings *settings, QString group) = 0;
    // Takes other's settings; the base takes the type and storeError().
    virtual void copyFrom(LinkConfiguration *other);
    // Asks the current link to take up edited settings (reconnect()).
    virtual void applyLinkSettings() = 0;
    // Whether other describes the same endpoint.
    virtual bool equal(LinkConfiguration *other) = 0;
    // How a video relay subscribes for this link type; null when the raw
    // device stream is what the link takes (UDP) or no video runs over it.
    virtual ConfigurationHook *hook();

    // Empty when the settings can be used; otherwise a text for the user
    // naming the setting that cannot (a peer host that is no address). The
    // relay manager refuses to save such a configuration and a relay does
    // not start with one.
    virtual QString settingsError() const;

    // Why the settings that load() read from the relay store cannot be used
    // (a required key missing, a port that is none); empty when they can.
    // The configuration keeps its defaults for what it could not read (a
    // port of 0, on which a server would listen wherever the system puts
    // it), so a relay does not start with it, and says this text instead.
    QString storeError() const { return m_storeError; }

    // Names of settings that are secrets (a password): the relay store
    // keeps them in the desktop's secret store where it can, out of the
    // store file. secret()/setSecret() read and write them by name.
    virtual QStringList secretNames() const;
    virtual QByteArray secret(const QString &name) const;
    virtual void setSecret(const QString &name, const QByteArray &value);

signals:
    void typeChanged(LinkConfiguration::LinkType type);
    void linkChanged(LinkInterface *link);
    void linkConnected(LinkInterface *link);
    void linkDisconnected(LinkInterface *link);

public slots:
    void setType(LinkConfiguration::LinkType type);
    // Follows the new link's connected/disconnected (linkConnected,
    // linkDisconnected) and stops following the old one's.
    void setLink(LinkInterface *link);
    // Kept for the meta-object; the signals of the current link reach
    // linkConnected/linkDisconnected without them.
    void remoteLinkConnected();
    void remoteLinkDisconnected();

protected:
    // Asks the current link, if any, to reconnect() in its own thread.
    void reconnectLink();

    // For load(), in the link's group: true when settings holds every key;
    // otherwise storeError() names the missing ones.
    bool requireKeys(QSettings *settings, const QStringList &keys);
    // For load(), in the link's group: the port under key, an integer from
    // 1 to 65535 as the editor takes it. Anything else (out of range, not a
    // number) gives 0, sets *ok to false and storeError().
    quint16 loadPort(QSettings *settings, const QString &key, bool *ok);

private:
    LinkType m_type = TypeNone;
    LinkInterface *m_link = nullptr;
    QString m_storeError;
    QMetaObject::Connection m_linkConnected;
    QMetaObject::Connection m_linkDisconnected;
};

Q_DECLARE_METATYPE(SharedLinkConfigurationPointer)
