#include "SignInTokenStore.h"

#include "AppSettings.h"

#include <QLoggingCategory>
#include <QMetaObject>

Q_LOGGING_CATEGORY(lcToken, "App.Token")

SignInTokenStore::SignInTokenStore(QObject *parent, const QString &service, const Timings &timings)
    : SignInTokenStore(new DesktopSecretStore(service), parent, timings)
{
}

SignInTokenStore::SignInTokenStore(DesktopSecretStore *secretStore, QObject *parent, const Timings &timings)
    : QObject(parent), _service(secretStore->service()), _timings(timings), _secretStore(secretStore)
{
    _secretStore->setParent(this);
    _secretStore->setLockCheckTimeout(timings.answerTimeout);
    connect(_secretStore, &DesktopSecretStore::readFinished, this,
            [this](const QString &, const QByteArray &data, DesktopSecretStore::Result result,
                   const QString &error) { answered(result, data, error); });
    connect(_secretStore, &DesktopSecretStore::writeFinished, this,
            [this](const QString &, DesktopSecretStore::Result result, const QString &error) {
                answered(result, {}, error);
            });
    connect(_secretStore, &DesktopSecretStore::removeFinished, this,
            [this](const QString &, DesktopSecretStore::Result result, const QString &error) {
                answered(result, {}, error);
            });
    connect(_secretStore, &DesktopSecretStore::lockChecked, this,
            [this](const QString &, DesktopSecretStore::Result result) {
                _checkingLock = false;
                if (result == DesktopSecretStore::Ok) {
                    answersAgain();
                }
            });
    // A keyring daemon started, or one took over from another: tried now,
    // not at the next tick.
    connect(_secretStore, &DesktopSecretStore::serviceAppeared, this, [this] {
        if (_waiting != Waiting::No) {
            retry();
        }
    });
    _answerTimer.setSingleShot(true);
    _answerTimer.setInterval(timings.answerTimeout);
    connect(&_answerTimer, &QTimer::timeout, this, &SignInTokenStore::answerTimedOut);
    _retryTimer.setInterval(timings.retryInterval);
    connect(&_retryTimer, &QTimer::timeout, this, &SignInTokenStore::retry);
}

SignInTokenStore::~SignInTokenStore() = default;

void SignInTokenStore::load()
{
    enqueue(Op::Load);
}

void SignInTokenStore::store(const QByteArray &token)
{
    if (token.isEmpty()) {
        enqueue(Op::Remove);
        return;
    }
    enqueue(Op::Store, token);
}

void SignInTokenStore::remove()
{
    enqueue(Op::Remove);
}

void SignInTokenStore::enqueue(Op op, const QByteArray &token)
{
    _queue.push_back({op, token});
    if (!_running) {
        runNext();
    }
}

void SignInTokenStore::runNext()
{
    if (_queue.empty()) {
        _running = false;
        return;
    }
    _running = true;
    if (_backend == Backend::SettingsFile || (_waiting != Waiting::No && !_resuming)) {
        // Answered later, like the secret store, so that callers see one
        // order of events whichever back-end serves them.
        QMetaObject::invokeMethod(this, &SignInTokenStore::runFront, Qt::QueuedConnection);
    } else {
        ask(_queue.front());
    }
}

void SignInTokenStore::runFront()
{
    // Decided now: the secret store may have answered again meanwhile.
    const Pending &front = _queue.front();
    if (_backend == Backend::SettingsFile) {
        runOnSettingsFile(front);
    } else if (_waiting != Waiting::No && !_resuming) {
        runWhileWaiting(front);
    } else {
        ask(front);
    }
}

void SignInTokenStore::ask(const Pending &pending)
{
    _asked.push_back({pending.op});
    _answerTimer.start();
    switch (pending.op) {
    case Op::Load:
    case Op::Retry:
        _secretStore->read(keyName());
        return;
    case Op::Store:
        _secretStore->write(keyName(), pending.token);
        return;
    case Op::MoveIn:
        // What the file holds now: the newest token.
        _secretStore->write(keyName(), AppSettings::token());
        return;
    case Op::Remove:
    case Op::RemoveFromSecretStore:
        _secretStore->remove(keyName());
        return;
    }
}

void SignInTokenStore::answered(DesktopSecretStore::Result result, const QByteArray &data,
                                const QString &error)
{
    if (_asked.empty()) {
        return;
    }
    const Asked asked = _asked.front();
    _asked.pop_front();
    const bool answers = result == DesktopSecretStore::Ok || result == DesktopSecretStore::NotFound;
    if (asked.givenUp || asked.op == Op::Retry) {
        if (!asked.givenUp) {
            _answerTimer.stop();
        }
        // Only a sign of life: what waited is asked again.
        if (answers) {
            answersAgain();
        } else if ((result == DesktopSecretStore::Locked || result == DesktopSecretStore::Refused) &&
                   _waiting == Waiting::Unavailable) {
            startWaiting(Waiting::Locked, error);
        }
        return;
    }
    _answerTimer.stop();
    answeredInTime(_queue.front(), result, data, error);
}

void SignInTokenStore::answerTimedOut()
{
    // Every request not answered yet is given up: its answer, when it comes,
    // only says that the secret store answers again.
    bool operation = false;
    for (Asked &asked : _asked) {
        if (!asked.givenUp) {
            asked.givenUp = true;
            operation = asked.op != Op::Retry;
        }
    }
    if (!operation) {
        return;
    }
    startWaiting(Waiting::Unavailable, QStringLiteral("no answer within %1 ms").arg(_timings.answerTimeout));
    runWhileWaiting(_queue.front());
}

void SignInTokenStore::answeredInTime(const Pending &pending, DesktopSecretStore::Result result,
                                      const QByteArray &data, const QString &error)
{
    switch (result) {
    case DesktopSecretStore::Ok:
    case DesktopSecretStore::NotFound:
        break;
    case DesktopSecretStore::Locked:
    case DesktopSecretStore::Refused:
        _backend = Backend::SecretStore;
        startWaiting(Waiting::Locked, error);
        runWhileWaiting(pending);
        return;
    case DesktopSecretStore::Unavailable:
        // The first answer, at once: there is no secret store here. One
        // that was waited for, or answered before, is only unavailable now.
        if (_backend == Backend::Undecided && !_waitedOnce) {
            fallBackToSettingsFile(error);
            runOnSettingsFile(pending);
            return;
        }
        startWaiting(Waiting::Unavailable, error);
        runWhileWaiting(pending);
        return;
    }
    _backend = Backend::SecretStore;
    if (_waiting != Waiting::No) {
        endWaiting();
    }

    switch (pending.op) {
    case Op::Load: {
        // A token left in the settings file is that of a run without a
        // secret store, or of a time it did not answer (a run with one
        // takes it out of the file once the store has it): the newer one.
        // It moves into the store, and leaves the file only once the store
        // has it.
        const QByteArray inFile = AppSettings::token();
        QByteArray token;
        if (!inFile.isEmpty()) {
            token = inFile;
            _queue.insert(_queue.begin() + 1, Pending{Op::MoveIn, {}});
        } else if (result == DesktopSecretStore::Ok) {
            token = data;
        }
        finish(pending, token, false);
        return;
    }
    case Op::Store:
    case Op::MoveIn:
        // The store holds the newest token: a copy in the clear is of no use.
        _moveInWaiting = false;
        removeFromSettingsFile();
        finish(pending, {}, true);
        return;
    case Op::Remove:
        removeFromSettingsFile();
        _removeWaiting = false;
        finish(pending, {}, false);
        return;
    case Op::RemoveFromSecretStore:
        _removeWaiting = false;
        finish(pending, {}, false);
        return;
    case Op::Retry:
        return;
    }
}

void SignInTokenStore::runOnSettingsFile(const Pending &pending)
{
    switch (pending.op) {
    case Op::Load: {
        const QByteArray inFile = AppSettings::token();
        if (inFile.isEmpty() && !_fileDecides) {
            // No secret store answered, which says nothing of what one
            // holds: the token of a desktop session, for a start without
            // it. Not known until one answers, or this run stores or
            // removes a token.
            _loadWaiting = true;
            startWaiting(Waiting::Unavailable, _fallbackWhy);
        }
        finish(pending, inFile, false);
        return;
    }
    case Op::Store: {
        const bool kept = writeToSettingsFile(pending.token);
        if (kept) {
            fileDecides(pending.token);
        }
        finish(pending, {}, kept);
        return;
    }
    case Op::Remove:
        removeFromSettingsFile();
        fileDecides({});
        finish(pending, {}, false);
        return;
    case Op::MoveIn:
    case Op::RemoveFromSecretStore:
    case Op::Retry:
        finish(pending, {}, false);
        return;
    }
}

void SignInTokenStore::runWhileWaiting(const Pending &pending)
{
    _resuming = false;
    switch (pending.op) {
    case Op::Load: {
        // The file's token is the newer one (see answeredInTime()); without
        // one, nobody knows what the store holds: said once it answers.
        const QByteArray inFile = AppSettings::token();
        if (!inFile.isEmpty()) {
            _moveInWaiting = true;
            finish(pending, inFile, false);
            return;
        }
        _loadWaiting = true;
        finish(pending, {}, false);
        return;
    }
    case Op::Store:
        _tokenWaiting.clear();
        if (_waiting == Waiting::Unavailable) {
            const bool kept = writeToSettingsFile(pending.token);
            _moveInWaiting = _moveInWaiting || kept;
            finish(pending, {}, kept);
            return;
        }
        // A store that holds the token locked is there: the token never
        // goes into the clear, and waits for it.
        _tokenWaiting = pending.token;
        finish(pending, {}, false);
        return;
    case Op::Remove:
        removeFromSettingsFile();
        _tokenWaiting.clear();
        _moveInWaiting = false;
        _removeWaiting = true;
        if (_loadWaiting) {
            // What a load waited for is gone whatever the store holds.
            _loadWaiting = false;
            emit loaded({});
        }
        qCInfo(lcToken)
            << "The sign-in token is out of the settings file; the secret store's copy is removed "
               "once it answers";
        finish(pending, {}, false);
        return;
    case Op::MoveIn:
        _moveInWaiting = true;
        finish(pending, {}, false);
        return;
    case Op::RemoveFromSecretStore:
        _removeWaiting = true;
        finish(pending, {}, false);
        return;
    case Op::Retry:
        return;
    }
}

bool SignInTokenStore::writeToSettingsFile(const QByteArray &token)
{
    QString error;
    const bool kept = AppSettings::setToken(token, &error);
    if (!kept) {
        qCWarning(lcToken).noquote()
            << QStringLiteral("The sign-in token could not be written to the settings file (%1): "
                              "automatic sign-in will not survive a restart")
                   .arg(error);
        return false;
    }
    if (_backend == Backend::SettingsFile && !_saidKept) {
        _saidKept = true;
        qCInfo(lcToken).noquote()
            << QStringLiteral(
                   "The sign-in token for automatic sign-in is kept in %1, readable by its owner only")
                   .arg(AppSettings::settingsFilePath());
    } else if (_backend != Backend::SettingsFile && !_saidKeptWhileWaiting) {
        _saidKeptWhileWaiting = true;
        qCInfo(lcToken).noquote() << QStringLiteral(
                                         "The sign-in token for automatic sign-in is kept in %1, "
                                         "readable by its owner only, until the secret store answers")
                                         .arg(AppSettings::settingsFilePath());
    }
    return true;
}

void SignInTokenStore::removeFromSettingsFile()
{
    QString error;
    if (!AppSettings::removeToken(&error)) {
        qCWarning(lcToken).noquote()
            << QStringLiteral("The sign-in token could not be removed from the settings file: %1").arg(error);
    }
}

void SignInTokenStore::finish(const Pending &pending, const QByteArray &loaded, bool kept)
{
    _queue.pop_front();
    switch (pending.op) {
    case Op::Load:
        if (!_loadWaiting) {
            emit this->loaded(loaded);
        }
        break;
    case Op::Store:
        emit stored(kept);
        break;
    case Op::Remove:
        emit removed();
        break;
    case Op::MoveIn:
    case Op::RemoveFromSecretStore:
    case Op::Retry:
        break;
    }
    runNext();
}

void SignInTokenStore::fileDecides(const QByteArray &token)
{
    _fileDecides = true;
    if (_waiting == Waiting::No) {
        return;
    }
    _waiting = Waiting::No;
    _saidWaiting = Waiting::No;
    _retryTimer.stop();
    emit waitingChanged();
    if (_loadWaiting) {
        _loadWaiting = false;
        emit loaded(token);
    }
}

void SignInTokenStore::fallBackToSettingsFile(const QString &why)
{
    _backend = Backend::SettingsFile;
    _fallbackWhy = why;
    qCInfo(lcToken).noquote() << QStringLiteral(
                                     "No secret store answers (%1): the sign-in token for automatic "
                                     "sign-in goes to the settings file")
                                     .arg(why);
}

void SignInTokenStore::startWaiting(Waiting why, const QString &error)
{
    _waitedOnce = true;
    _resuming = false;
    if (!_retryTimer.isActive()) {
        _retryTimer.start();
    }
    if (why == _waiting) {
        return;
    }
    _waiting = why;
    // Once per kind: a store that is tried again and fails the same way
    // again has been reported.
    if (why != _saidWaiting) {
        _saidWaiting = why;
        if (why == Waiting::Locked) {
            qCWarning(lcToken).noquote()
                << QStringLiteral(
                       "The secret store is locked (%1): the sign-in token it holds stays there, and "
                       "automatic sign-in waits until it is unlocked")
                       .arg(error);
        } else {
            qCWarning(lcToken).noquote()
                << QStringLiteral(
                       "The secret store is unavailable (%1): what it holds of the sign-in token is "
                       "unknown, and stays there (it is tried again every %2 s)")
                       .arg(error)
                       .arg(_timings.retryInterval / 1000.0);
        }
    }
    emit waitingChanged();
}

void SignInTokenStore::retry()
{
    if (_waiting == Waiting::No) {
        _retryTimer.stop();
        return;
    }
    // One question at a time: a request given up may still be on its way.
    if (!_asked.empty() || _checkingLock || _resuming) {
        return;
    }
    if (_waiting == Waiting::Locked) {
        // Asked without a prompt: a read would ask the user to unlock it at
        // every try.
        _checkingLock = true;
        _secretStore->checkLock(keyName(), _timings.answerTimeout);
        return;
    }
    ask({Op::Retry, {}});
}

void SignInTokenStore::answersAgain()
{
    if (_waiting == Waiting::No || _resuming) {
        return;
    }
    const bool moveIn = _moveInWaiting && AppSettings::hasToken();
    if (!_removeWaiting && !_loadWaiting && !moveIn && _tokenWaiting.isEmpty()) {
        endWaiting();
        return;
    }
    // A secret store that never answered before answers now: it is asked.
    if (_backend == Backend::SettingsFile) {
        _backend = Backend::Undecided;
    }
    // What waited is asked in the order it came, and before anything asked
    // after it: what the queue holds now has not been started (while the
    // secret store is waited for, nothing is asked of it), and may be a
    // token stored after a removal that waited. The waiting ends with the
    // first answer in time (answeredInTime()).
    _resuming = true;
    std::deque<Pending> waited;
    if (_removeWaiting) {
        _removeWaiting = false;
        waited.push_back({Op::RemoveFromSecretStore, {}});
    }
    if (_loadWaiting) {
        _loadWaiting = false;
        waited.push_back({Op::Load, {}});
    } else if (moveIn) {
        waited.push_back({Op::MoveIn, {}});
    }
    if (!_tokenWaiting.isEmpty()) {
        waited.push_back({Op::Store, _tokenWaiting});
        _tokenWaiting.clear();
    }
    _queue.insert(_queue.begin(), waited.begin(), waited.end());
    if (!_running) {
        runNext();
    }
}

void SignInTokenStore::endWaiting()
{
    _waiting = Waiting::No;
    _saidWaiting = Waiting::No;
    _resuming = false;
    _retryTimer.stop();
    qCInfo(lcToken) << "The secret store answers again: the sign-in token goes back into it";
    emit waitingChanged();
}
