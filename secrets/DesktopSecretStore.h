#pragma once
// The desktop's secret store (a keyring's Secret Service, KWallet ...
// through QtKeychain): entries filed under one service name, each by its
// key. Requests run one at a time in the order asked; each ends with its
// signal, also when it failed. Secrets are never logged.
//
// A locked store is not an empty one. QtKeychain cannot tell them apart: a
// read of an entry that is locked (a keyring started without its password,
// a prompt that could not be shown or was dismissed) finds nothing, and a
// removal there removes nothing and says it did. After either, the Secret
// Service is asked, without a prompt, whether it holds an entry under the
// key that is locked; the request then ends Locked. A store that is not a
// Secret Service (KWallet) cannot be asked so: its answers stand.
//
// A keyring daemon may end and another take its place while the program
// runs (killed and started again, `gnome-keyring-daemon --replace`, a new
// login). QtKeychain's connection to the old one (libsecret's, with the
// session it opened for carrying secrets) is dropped then, and after a
// request that ended Unavailable, so that the next request opens one with
// whichever daemon answers now.
//
//     DesktopSecretStore store(QStringLiteral("KestrowTransmission"));
//     connect(&store, &DesktopSecretStore::readFinished, ...);
//     store.read(QStringLiteral("auToken"));
//
// Nothing here bounds how long the store takes (a keyring that hangs
// answers after the bus gives up, some 25 s per call): callers that cannot
// wait set their own deadline.
//
// GUI thread.
#include <QByteArray>
#include <QObject>
#include <QString>

#include <deque>
#include <functional>

namespace QKeychain {
class Job;
}
class QDBusServiceWatcher;

class DesktopSecretStore : public QObject
{
    Q_OBJECT
public:
    enum Result
    {
        Ok = 0,
        // Nothing is filed under the key.
        NotFound = 1,
        // No secret store answers: no session bus, none on it, or it failed
        // (the text says why: "Timeout was reached" for one that hangs).
        Unavailable = 2,
        // It holds the key's entry locked, or cannot be written while
        // locked: unlocked, it answers.
        Locked = 3,
        // The user refused access.
        Refused = 4,
    };
    Q_ENUM(Result)

    explicit DesktopSecretStore(const QString &service, QObject *parent = nullptr);
    ~DesktopSecretStore() override;

    QString service() const { return m_service; }

    // Virtual, so that a test can answer its callers by hand, in an order
    // of its choosing.
    virtual void read(const QString &key);
    virtual void write(const QString &key, const QByteArray &data);
    virtual void remove(const QString &key);
    // Asks the Secret Service, without a prompt, whether it holds an entry
    // under key that is locked, or would put a new one into a locked
    // collection: lockChecked() with Locked, Ok (neither), or Unavailable
    // (no Secret Service running, or no answer within timeoutMs). Beside
    // the requests above, not after them.
    virtual void checkLock(const QString &key, int timeoutMs);
    // How long the check made after a read or a removal may take (ms, 5000
    // unless set); past it, the answer stands as QtKeychain gave it.
    void setLockCheckTimeout(int ms) { m_lockCheckTimeout = ms; }

    // A request is on its way or waits for its turn.
    bool busy() const { return !m_queue.empty(); }

signals:
    // data: empty unless Ok. error: the store's text of a failure.
    void readFinished(QString key, QByteArray data, DesktopSecretStore::Result result, QString error);
    void writeFinished(QString key, DesktopSecretStore::Result result, QString error);
    // Ok also when nothing was filed under the key.
    void removeFinished(QString key, DesktopSecretStore::Result result, QString error);
    void lockChecked(QString key, DesktopSecretStore::Result result);
    // A Secret Service took its name on the session bus (started, or in
    // place of one that ended): a store that was unavailable or locked may
    // answer now. Watched from the first request or check on.
    void serviceAppeared();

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
    void jobFinished(QKeychain::Job *job);
    // Calls done() once the Secret Service has said whether an entry under
    // key is locked, and (orCollection) whether its default collection is:
    // Ok, Locked or Unavailable.
    void askLocked(const QString &key, int timeoutMs, bool orCollection,
                   const std::function<void(Result)> &done);
    void finish(const Pending &done, const QByteArray &data, Result result, const QString &error);
    void watchService();

    QString m_service;
    std::deque<Pending> m_queue;
    bool m_running = false;
    int m_lockCheckTimeout = 5000;
    QDBusServiceWatcher *m_watch = nullptr;
};
