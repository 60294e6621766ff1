/*
 * Puts the relay store's interface on top of the desktop's secret store. Requests are handed
 * straight on, and each answer comes back through a signal, its result translated by relayResult()
 * on the way. The key in the signal tells the caller which entry the answer is for.
 */
#include "RelaySecretStore.h"

#include "DesktopSecretStore.h"

namespace {

RelaySecretStore::Result relayResult(DesktopSecretStore::Result result)
{
    switch (result) {
    case DesktopSecretStore::Ok:
        return RelaySecretStore::Ok;
    case DesktopSecretStore::NotFound:
        return RelaySecretStore::NotFound;
    case DesktopSecretStore::Unavailable:
        return RelaySecretStore::Unavailable;
    // A locked entry must not become NotFound, or a caller would take an existing secret for a
    // missing one. The return below also covers values outside the enum.
    case DesktopSecretStore::Locked:
    case DesktopSecretStore::Refused:
        break;
    }
    return RelaySecretStore::Refused;
}

} // namespace

KeychainRelaySecretStore::KeychainRelaySecretStore(QObject *parent, const QString &service)
    : RelaySecretStore(parent), m_store(new DesktopSecretStore(service, this))
{
    // Registered so that the result can travel through queued connections.
    qRegisterMetaType<RelaySecretStore::Result>();
    // Connected before any request can be made, so no answer is missed.
    connect(m_store, &DesktopSecretStore::readFinished, this,
            [this](const QString &key, const QByteArray &data, DesktopSecretStore::Result result) {
                emit readFinished(key, data, relayResult(result));
            });
    connect(m_store, &DesktopSecretStore::writeFinished, this,
            [this](const QString &key, DesktopSecretStore::Result result) {
                emit writeFinished(key, relayResult(result));
            });
    connect(m_store, &DesktopSecretStore::removeFinished, this,
            [this](const QString &key, DesktopSecretStore::Result result) {
                emit removeFinished(key, relayResult(result));
            });
}

KeychainRelaySecretStore::~KeychainRelaySecretStore() = default;

void KeychainRelaySecretStore::read(const QString &key)
{
    m_store->read(key);
}

void KeychainRelaySecretStore::write(const QString &key, const QByteArray &data)
{
    m_store->write(key, data);
}

void KeychainRelaySecretStore::remove(const QString &key)
{
    m_store->remove(key);
}
