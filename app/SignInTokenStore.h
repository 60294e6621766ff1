#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <deque>

namespace QKeychain {
class Job;
}

// Keeps the sign-in token for automatic sign-in. The token signs the account
// in without a password, so it is a secret: it goes to the desktop's secret
// store (Secret Service, KWallet ... through QtKeychain) where one answers.
// Where none does (a headless machine, no session bus), it stays in the
// settings file, written anew for its owner only, and a notice says so once
// in the log after the first write that succeeded. A token leaves the file
// only once the secret store has taken it. The token is bytes from end to
// end; an empty token means there is none.
//
// Operations are asynchronous and run one at a time, in the order asked; each
// reports its end with a signal (also when it failed: a failure is logged,
// never with the token). The first answer decides the back-end for the life
// of the object. GUI thread.
class SignInTokenStore : public QObject
{
    Q_OBJECT
public:
    enum class Backend
    {
        Undecided,
        SecretStore,
        SettingsFile
    };
    Q_ENUM(Backend)

    // service: the name the token is filed under in the secret store.
    explicit SignInTokenStore(QObject *parent = nullptr,
                              const QString &service = QStringLiteral("KestrowTransmission"));
    ~SignInTokenStore() override;

    void load();
    void store(const QByteArray &token);
    // Removes the token from both places: the secret store and the file.
    void remove();

    Backend backend() const { return _backend; }
    bool busy() const { return !_queue.empty(); }

    static QString keyName() { return QStringLiteral("auToken"); }

signals:
    void loaded(QByteArray token);
    // kept: the token is where the next start finds it. False when it
    // could not be written (logged as a warning, which says why).
    void stored(bool kept);
    void removed();

private:
    enum class Op
    {
        Load,
        Store,
        Remove
    };
    struct Pending
    {
        Op op;
        QByteArray token;
    };

    void enqueue(Op op, const QByteArray &token = {});
    void removeFromSettingsFile();
    void runNext();
    void startSecretStoreJob(const Pending &pending);
    void secretStoreJobFinished(QKeychain::Job *job);
    void runOnSettingsFile(const Pending &pending);
    void finish(const Pending &pending, const QByteArray &loaded, bool kept);
    void fallBackToSettingsFile(const QString &why);

    QString _service;
    Backend _backend = Backend::Undecided;
    std::deque<Pending> _queue;
    bool _running = false;
    bool _saidKept = false;
};
