/*
 * Holds what the link configurations have in common: creation and cloning through the link-type
 * table, checks on stored values, and the tie to the running link. load() implementations can use
 * requireKeys() and loadPort(), which leave their complaint in m_storeError. setLink() swaps the
 * signal connections and passes on the current link's connected and disconnected signals, while
 * reconnectLink() sends work the other way, into the link's thread.
 */
#include "LinkConfiguration.h"

#include "IniEntries.h"
#include "LinkInterface.h"
#include "LinkTypes.h"

#include <QHostAddress>
#include <QSettings>
#include <QThread>

namespace {

// The last reference may be dropped by a link in its own thread; the
// configuration belongs to the GUI thread and is deleted there.
void deleteConfiguration(LinkConfiguration *configuration)
{
    if (configuration->thread() == QThread::currentThread()) {
        delete configuration;
    } else {
        // Deletion waits for the event loop of the configuration's thread, so its destructor does
        // not run in the link's thread.
        configuration->deleteLater();
    }
}

} // namespace

LinkConfiguration::LinkConfiguration()
{
    qRegisterMetaType<LinkConfiguration::LinkType>();
    qRegisterMetaType<LinkInterface *>();
    qRegisterMetaType<SharedLinkConfigurationPointer>();
}

// Delegating to the default constructor leaves the link null and the store error empty. The type
// is set directly, without typeChanged, since nothing can be connected to the new object yet.
LinkConfiguration::LinkConfiguration(const LinkConfiguration &other) : LinkConfiguration()
{
    m_type = other.m_type;
}

LinkConfiguration::~LinkConfiguration() = default;

LinkConfiguration *LinkConfiguration::createLinkConfiguration(LinkType type)
{
    const LinkTypeFactories f = LinkTypes::factories(type);
    return f.createConfiguration ? f.createConfiguration(0) : nullptr;
}

LinkConfiguration *LinkConfiguration::cloneLinkConfiguration(LinkConfiguration *configuration)
{
    if (!configuration) {
        return nullptr;
    }
    // The table picks the class by type(), so the type has to agree with the object's real class
    // or the wrong copy function would run.
    const LinkTypeFactories f = LinkTypes::factories(configuration->type());
    return f.cloneConfiguration ? f.cloneConfiguration(*configuration) : nullptr;
}

SharedLinkConfigurationPointer LinkConfiguration::share(LinkConfiguration *configuration)
{
    if (!configuration) {
        return {};
    }
    return SharedLinkConfigurationPointer(configuration, &deleteConfiguration);
}

bool LinkConfiguration::sameHost(const QString &a, const QString &b)
{
    const QHostAddress x(a);
    const QHostAddress y(b);
    // A host name such as localhost parses to a null address, so it equals only the same text,
    // with case taken into account.
    if (x.isNull() || y.isNull()) {
        return a == b;
    }
    return x.isEqual(y, QHostAddress::TolerantConversion);
}

void LinkConfiguration::copyFrom(LinkConfiguration *other)
{
    if (other) {
        setType(other->type());
        // An empty error in other clears the one here, so accepting edited settings lifts an
        // earlier load error.
        m_storeError = other->m_storeError;
    }
}

bool LinkConfiguration::requireKeys(QSettings *settings, const QStringList &keys)
{
    QStringList missing;
    for (const QString &key : keys) {
        if (!settings->contains(key)) {
            missing.append(key);
        }
    }
    // Success leaves m_storeError untouched, so an error set by an earlier check is kept.
    if (missing.isEmpty()) {
        return true;
    }
    m_storeError = tr("转发项保存的设置缺少 %1，请编辑后再开启").arg(missing.join(QStringLiteral(", ")));
    return false;
}

quint16 LinkConfiguration::loadPort(QSettings *settings, const QString &key, bool *ok)
{
    const QVariant stored = settings->value(key);
    bool number = false;
    const int port = IniEntries::storedInt(stored, &number);
    // The range is checked on the int before the narrowing: 65536 cast to quint16 would turn into
    // 0 and pass for a stored port of 0.
    if (number && port >= 1 && port <= 65535) {
        *ok = true;
        return quint16(port);
    }
    *ok = false;
    m_storeError = tr("转发项保存的端口“%1”不是1到65535之间的端口，请编辑后再开启").arg(stored.toString());
    return 0;
}

ConfigurationHook *LinkConfiguration::hook()
{
    return nullptr;
}

QString LinkConfiguration::settingsError() const
{
    return {};
}

QStringList LinkConfiguration::secretNames() const
{
    return {};
}

QByteArray LinkConfiguration::secret(const QString &) const
{
    return {};
}

void LinkConfiguration::setSecret(const QString &, const QByteArray &) {}

void LinkConfiguration::reconnectLink()
{
    if (LinkInterface *current = m_link) {
        // Queued into the link's thread when it lives elsewhere; dropped
        // with the link when it is deleted first.
        QMetaObject::invokeMethod(current, [current] { current->reconnect(); });
    }
}

void LinkConfiguration::setType(LinkType type)
{
    if (m_type != type) {
        m_type = type;
        emit typeChanged(type);
    }
}

void LinkConfiguration::setLink(LinkInterface *link)
{
    // Setting the same link again changes nothing and emits nothing.
    if (link == m_link) {
        return;
    }
    // Only the two connections made here are cut, so others that the old link has to this object
    // remain. On the first call both handles are empty and disconnecting them does nothing.
    disconnect(m_linkConnected);
    disconnect(m_linkDisconnected);
    if (link) {
        // The link is named by the pointer captured here, never by sender():
        // a signal queued before the link went away arrives after this
        // configuration has moved on, and is then dropped without touching
        // the link.
        m_linkConnected = connect(link, &LinkInterface::connected, this, [this, link] {
            if (link == m_link) {
                emit linkConnected(link);
            }
        });
        m_linkDisconnected = connect(link, &LinkInterface::disconnected, this, [this, link] {
            if (link == m_link) {
                emit linkDisconnected(link);
            }
        });
    }
    // Stored before linkChanged goes out, so a receiver that calls link() gets the new link.
    m_link = link;
    emit linkChanged(link);
}

void LinkConfiguration::remoteLinkConnected()
{
    // sender() is null when the slot is called directly instead of by a signal; the cast then
    // gives null and nothing is emitted.
    if (auto *link = qobject_cast<LinkInterface *>(sender())) {
        emit linkConnected(link);
    }
}

void LinkConfiguration::remoteLinkDisconnected()
{
    if (auto *link = qobject_cast<LinkInterface *>(sender())) {
        emit linkDisconnected(link);
    }
}
