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

#include <deque>

namespace QKeychain {
class Job;
}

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
        // A secret store exists but refused (locked, denied by the user).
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
    enum class Op
    {
        Read,
        Write,
        Remove
    };
    struct Pending
    {
        Op op;
        QString key;
        QByteArray data;
    };
    void enqueue(Pending pending);
    void runNext();
    void finished(QKeychain::Job *job);

    QString m_service;
    std::deque<Pending> m_queue;
    bool m_running = false;
};
