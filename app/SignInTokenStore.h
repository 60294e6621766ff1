#pragma once

#include "DesktopSecretStore.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <deque>

// The token store's fixed times; tests shorten them.
struct SignInTokenTimings
{
    int answerTimeout = 5000;  // ms the secret store may take to answer a request
    int retryInterval = 10000; // ms between tries while it is unavailable or locked
};

// Keeps the sign-in token for automatic sign-in. The token signs the account
// in without a password, so it is a secret: it goes to the desktop's secret
// store (secrets/DesktopSecretStore.h) where one answers. Where none does (a
// headless machine, no session bus, a bus without one), it stays in the
// settings file, written anew for its owner only, and a notice says so once
// in the log after the first write that succeeded. A token leaves the file
// only once the secret store has taken it. The token is bytes from end to
// end; an empty token means there is none.
//
// No secret store answering is no answer: one that is absent now (a start
// from ssh, say) may hold the token of the user's desktop session. A load
// that finds no token in the file then says nothing (waiting() is
// Unavailable, and the store is tried again) until the secret store
// answers, or this run stores or removes a token, which then is what there
// is.
//
// A secret store that does not answer within the answer time-out, fails
// after it had answered, or is locked holds the token as far as anyone
// knows: nothing is removed or read as missing on that ground. Meanwhile
// (waiting() says why) a load reads the token the settings file holds, and
// says nothing (loaded() comes once the secret store answers) when the file
// holds none; a new token goes to the owner-only file while the store is
// unavailable, and waits in memory while it is locked (never into the clear
// where a store exists that holds it locked); a removal takes the token out
// of the file, and out of the secret store once it answers. The store is
// tried again every retry interval (a locked one asked, without a prompt,
// whether it still is), and at once when a Secret Service takes its name
// on the bus (a keyring daemon started, or one that took over from
// another); once it answers, what waited is done.
//
//   idle --load/store/remove--> asking (the answer time-out runs)
//        --answer--> idle
//        --no answer in time, failure, locked--> waiting (retried)
//   waiting --the store answers (or is unlocked)--> what waited, then idle
//
// Operations are asynchronous and run one at a time, in the order asked,
// whatever order the secret store's answers come in (what waited for it is
// done before what was asked after it); each reports its end with a signal
// (also when it failed: a failure is logged, never with the token). The
// first answer decides the back-end, until a secret store that did not
// answer at all answers. GUI thread.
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

    // Why what the secret store holds is not known now.
    enum class Waiting
    {
        No,
        // It has not answered within the answer time-out, or fails after it
        // had answered; or none answered at all and the settings file holds
        // no token.
        Unavailable,
        // It holds the token locked, cannot be written while locked, or the
        // user refused access.
        Locked
    };
    Q_ENUM(Waiting)

    using Timings = SignInTokenTimings;

    // service: the name the token is filed under in the secret store.
    explicit SignInTokenStore(QObject *parent = nullptr,
                              const QString &service = QStringLiteral("KestrowTransmission"),
                              const Timings &timings = Timings());
    // With a secret store of the caller's (it becomes this object's child).
    SignInTokenStore(DesktopSecretStore *secretStore, QObject *parent, const Timings &timings = Timings());
    ~SignInTokenStore() override;

    void load();
    void store(const QByteArray &token);
    // Removes the token from both places: the secret store and the file.
    void remove();

    Backend backend() const { return _backend; }
    Waiting waiting() const { return _waiting; }
    // An operation has not ended yet (what waits for the secret store
    // meanwhile does not count).
    bool busy() const { return !_queue.empty(); }

    static QString keyName() { return QStringLiteral("auToken"); }

signals:
    // The stored token, or empty when none is stored: not while nobody
    // knows (a secret store that does not answer or is locked, and nothing
    // in the file), then once it answers.
    void loaded(QByteArray token);
    // kept: the token is where the next start finds it. False when it
    // could not be written (logged as a warning, which says why), or waits
    // in memory for a locked secret store.
    void stored(bool kept);
    void removed();
    void waitingChanged();

private:
    enum class Op
    {
        Load,
        Store,
        Remove,
        // The token the file holds into the secret store, and out of the
        // file once it has it.
        MoveIn,
        // The secret store's copy only, after a removal it could not make.
        RemoveFromSecretStore,
        // A read that only asks whether the secret store answers again.
        Retry
    };
    struct Pending
    {
        Op op;
        QByteArray token;
    };
    // A request the secret store has not answered yet; given up once its
    // answer time-out passed.
    struct Asked
    {
        Op op;
        bool givenUp = false;
    };

    void enqueue(Op op, const QByteArray &token = {});
    void runNext();
    void runFront();
    void ask(const Pending &pending);
    void answered(DesktopSecretStore::Result result, const QByteArray &data, const QString &error);
    void answeredInTime(const Pending &pending, DesktopSecretStore::Result result, const QByteArray &data,
                        const QString &error);
    void answerTimedOut();
    void runOnSettingsFile(const Pending &pending);
    void runWhileWaiting(const Pending &pending);
    bool writeToSettingsFile(const QByteArray &token);
    void removeFromSettingsFile();
    void finish(const Pending &pending, const QByteArray &loaded, bool kept);
    void fallBackToSettingsFile(const QString &why);
    void startWaiting(Waiting why, const QString &error);
    void retry();
    void answersAgain();
    void endWaiting();
    // The settings file, as the only place there is, says what there is:
    // a load that waited for a secret store that never answered is told.
    void fileDecides(const QByteArray &token);

    QString _service;
    Timings _timings;
    DesktopSecretStore *_secretStore = nullptr;
    Backend _backend = Backend::Undecided;
    Waiting _waiting = Waiting::No;
    // The kind of waiting the log has told of last.
    Waiting _saidWaiting = Waiting::No;
    // What waited is being asked again: the first answer in time ends the
    // waiting.
    bool _resuming = false;
    // Why no secret store answered when the settings file became the back-end.
    QString _fallbackWhy;
    // The secret store has been waited for once: a failure from it later
    // is no proof that none exists.
    bool _waitedOnce = false;
    std::deque<Pending> _queue;
    bool _running = false;
    std::deque<Asked> _asked;
    QTimer _answerTimer;
    QTimer _retryTimer;
    bool _checkingLock = false;
    bool _saidKept = false;
    bool _saidKeptWhileWaiting = false;

    // What waits for the secret store: a load nobody could answer, a
    // removal it has not made, a token the file holds until it has it, a
    // token kept in memory while it is locked.
    bool _loadWaiting = false;
    // The settings file is the back-end, and this run stored or removed a
    // token in it: what it holds is all there is.
    bool _fileDecides = false;
    bool _removeWaiting = false;
    bool _moveInWaiting = false;
    QByteArray _tokenWaiting;
};
