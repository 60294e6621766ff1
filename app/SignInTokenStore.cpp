#include "SignInTokenStore.h"

#include "AppSettings.h"

#include <QLoggingCategory>
#include <QMetaObject>
#include <qt5keychain/keychain.h>

Q_LOGGING_CATEGORY(lcToken, "App.Token")

SignInTokenStore::SignInTokenStore(QObject *parent, const QString &service)
    : QObject(parent), _service(service)
{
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
    const Pending &next = _queue.front();
    if (_backend == Backend::SettingsFile) {
        // Answered later, like the secret store, so that callers see one
        // order of events whichever back-end serves them.
        QMetaObject::invokeMethod(
            this, [this] { runOnSettingsFile(_queue.front()); }, Qt::QueuedConnection);
    } else {
        startSecretStoreJob(next);
    }
}

void SignInTokenStore::startSecretStoreJob(const Pending &pending)
{
    QKeychain::Job *job = nullptr;
    switch (pending.op) {
    case Op::Load:
        job = new QKeychain::ReadPasswordJob(_service, this);
        break;
    case Op::Store: {
        auto *write = new QKeychain::WritePasswordJob(_service, this);
        write->setBinaryData(pending.token);
        job = write;
        break;
    }
    case Op::Remove:
        job = new QKeychain::DeletePasswordJob(_service, this);
        break;
    }
    job->setKey(keyName());
    job->setInsecureFallback(false);
    connect(job, &QKeychain::Job::finished, this, &SignInTokenStore::secretStoreJobFinished);
    job->start();
}

void SignInTokenStore::secretStoreJobFinished(QKeychain::Job *job)
{
    const Pending pending = _queue.front();
    const QKeychain::Error error = job->error();
    switch (error) {
    case QKeychain::NoError:
    case QKeychain::EntryNotFound:
        break;
    case QKeychain::AccessDeniedByUser:
    case QKeychain::AccessDenied:
        // A store exists but refuses: never fall back to the clear.
        _backend = Backend::SecretStore;
        qCWarning(lcToken).noquote() << "The secret store refused access to the sign-in token:"
                                     << job->errorString();
        finish(pending, {}, false);
        return;
    default:
        if (_backend == Backend::Undecided) {
            fallBackToSettingsFile(job->errorString());
            runOnSettingsFile(pending);
            return;
        }
        qCWarning(lcToken).noquote() << "The secret store failed:" << job->errorString();
        finish(pending, {}, false);
        return;
    }
    _backend = Backend::SecretStore;

    switch (pending.op) {
    case Op::Load: {
        // A token left in the settings file is that of a run without a
        // secret store (a run with one takes it out of the file): the newer
        // one. It moves into the store, and leaves the file only once the
        // store has it.
        const QByteArray inFile = AppSettings::token();
        QByteArray token;
        if (!inFile.isEmpty()) {
            token = inFile;
            _queue.insert(_queue.begin() + 1, Pending{Op::Store, inFile});
        } else if (error == QKeychain::NoError) {
            token = static_cast<QKeychain::ReadPasswordJob *>(job)->binaryData();
        }
        finish(pending, token, false);
        return;
    }
    case Op::Store:
        // The store holds the newest token: a copy in the clear is of no use.
        if (error == QKeychain::NoError) {
            removeFromSettingsFile();
        }
        finish(pending, {}, error == QKeychain::NoError);
        return;
    case Op::Remove:
        removeFromSettingsFile();
        finish(pending, {}, false);
        return;
    }
}

void SignInTokenStore::removeFromSettingsFile()
{
    QString error;
    if (!AppSettings::removeToken(&error)) {
        qCWarning(lcToken).noquote()
            << QStringLiteral("The sign-in token could not be removed from the settings file: %1").arg(error);
    }
}

void SignInTokenStore::runOnSettingsFile(const Pending &pending)
{
    switch (pending.op) {
    case Op::Load:
        finish(pending, AppSettings::token(), false);
        return;
    case Op::Store: {
        QString error;
        const bool kept = AppSettings::setToken(pending.token, &error);
        if (!kept) {
            qCWarning(lcToken).noquote()
                << QStringLiteral(
                       "The sign-in token could not be written to the settings file (%1): automatic "
                       "sign-in will not survive a restart")
                       .arg(error);
        } else if (!_saidKept) {
            _saidKept = true;
            qCInfo(lcToken).noquote()
                << QStringLiteral("The sign-in token for automatic sign-in is kept in %1, readable by "
                                  "its owner only")
                       .arg(AppSettings::settingsFilePath());
        }
        finish(pending, {}, kept);
        return;
    }
    case Op::Remove:
        removeFromSettingsFile();
        finish(pending, {}, false);
        return;
    }
}

void SignInTokenStore::finish(const Pending &pending, const QByteArray &loaded, bool kept)
{
    _queue.pop_front();
    switch (pending.op) {
    case Op::Load:
        emit this->loaded(loaded);
        break;
    case Op::Store:
        emit stored(kept);
        break;
    case Op::Remove:
        emit removed();
        break;
    }
    runNext();
}

void SignInTokenStore::fallBackToSettingsFile(const QString &why)
{
    _backend = Backend::SettingsFile;
    qCInfo(lcToken).noquote() << QStringLiteral(
                                     "No secret store answers (%1): the sign-in token for automatic "
                                     "sign-in goes to the settings file")
                                     .arg(why);
}
