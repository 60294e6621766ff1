#include "RelaySecretStore.h"

#include <qt5keychain/keychain.h>

KeychainRelaySecretStore::KeychainRelaySecretStore(QObject *parent, const QString &service)
    : RelaySecretStore(parent), m_service(service)
{
    qRegisterMetaType<RelaySecretStore::Result>();
}

KeychainRelaySecretStore::~KeychainRelaySecretStore() = default;

void KeychainRelaySecretStore::read(const QString &key)
{
    enqueue({Op::Read, key, {}});
}

void KeychainRelaySecretStore::write(const QString &key, const QByteArray &data)
{
    enqueue({Op::Write, key, data});
}

void KeychainRelaySecretStore::remove(const QString &key)
{
    enqueue({Op::Remove, key, {}});
}

void KeychainRelaySecretStore::enqueue(Pending pending)
{
    m_queue.push_back(std::move(pending));
    if (!m_running) {
        runNext();
    }
}

void KeychainRelaySecretStore::runNext()
{
    if (m_queue.empty()) {
        m_running = false;
        return;
    }
    m_running = true;
    const Pending &next = m_queue.front();
    QKeychain::Job *job = nullptr;
    switch (next.op) {
    case Op::Read:
        job = new QKeychain::ReadPasswordJob(m_service, this);
        break;
    case Op::Write: {
        auto *write = new QKeychain::WritePasswordJob(m_service, this);
        write->setBinaryData(next.data);
        job = write;
        break;
    }
    case Op::Remove:
        job = new QKeychain::DeletePasswordJob(m_service, this);
        break;
    }
    job->setKey(next.key);
    // Never the library's own plain-text fallback: the relay store decides
    // where a secret goes when no secret store answers.
    job->setInsecureFallback(false);
    connect(job, &QKeychain::Job::finished, this, &KeychainRelaySecretStore::finished);
    job->start();
}

void KeychainRelaySecretStore::finished(QKeychain::Job *job)
{
    const Pending done = m_queue.front();
    m_queue.pop_front();
    Result result = Ok;
    switch (job->error()) {
    case QKeychain::NoError:
        break;
    case QKeychain::EntryNotFound:
        result = NotFound;
        break;
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
        result = Refused;
        break;
    default:
        result = Unavailable;
        break;
    }
    switch (done.op) {
    case Op::Read:
        emit readFinished(done.key,
                          result == Ok ? static_cast<QKeychain::ReadPasswordJob *>(job)->binaryData()
                                       : QByteArray(),
                          result);
        break;
    case Op::Write:
        emit writeFinished(done.key, result);
        break;
    case Op::Remove:
        emit removeFinished(done.key, result == NotFound ? Ok : result);
        break;
    }
    runNext();
}
