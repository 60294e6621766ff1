#pragma once
// Where the relay store keeps secrets of link settings (the GB28181
// password): the desktop's secret store through QtKeychain (Secret Service,
// KWallet ...). Operations are asynchronous and run one at a time in the
// order asked; each ends with its signal. Secrets are never logged.
//
// GUI thread.
#include <QByteArray>
#include <QObject>
#include <QString>

class DesktopSecretStore;

class RelaySecretStore : public QObject
{
    Q_OBJECT
public:
    enum Result
    {
        Ok = 0,
        // Nothing is filed under the key.
        NotFound = 1,
        // No secret store answers (no session bus, no keyring): secrets stay
        // in the store file, which is readable by its owner only.
        Unavailable = 2,
        // A secret store exists but refused (locked, denied by the user), or
        // holds the entry locked.
        Refused = 3
    };
    Q_ENUM(Result)

    using QObject::QObject;

    virtual void read(const QString &key) = 0;
    virtual void write(const QString &key, const QByteArray &data) = 0;
    virtual void remove(const QString &key) = 0;

signals:
    void readFinished(QString key, QByteArray data, RelaySecretStore::Result result);
    void writeFinished(QString key, RelaySecretStore::Result result);
    void removeFinished(QString key, RelaySecretStore::Result result);
};

// The desktop's secret store (secrets/DesktopSecretStore.h) seen as the
// relay store's: an entry that is locked counts as refused (kept there,
// never read as missing).
class KeychainRelaySecretStore : public RelaySecretStore
{
    Q_OBJECT
public:
    explicit KeychainRelaySecretStore(QObject *parent = nullptr,
                                      const QString &service = QStringLiteral("KestrowTransmission"));
    ~KeychainRelaySecretStore() override;

    void read(const QString &key) override;
    void write(const QString &key, const QByteArray &data) override;
    void remove(const QString &key) override;

private:
    DesktopSecretStore *m_store = nullptr;
};
