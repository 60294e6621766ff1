/*
 * Keeps the map of watch records and feeds it from one queued signal. watch() only accepts or
 * refuses a request and emits __watch; onWatchRequest() later stores it through updateRecord() and
 * hands the record to the subclass's recordChanged(). removeRecord() takes a record out together
 * with its timer, and emitClosedWhenEmpty() reports the end of closing.
 */
#include "TransmissionWatcher.h"

#include <QTimer>

void registerWatchRequestMetaType()
{
    // The static's initialiser runs once, however many watchers are built and in whichever
    // threads.
    static const bool registered = [] {
        qRegisterMetaType<WatchRequest>();
        qRegisterMetaType<WatchRequest>("WatchRequest");
        return true;
    }();
    Q_UNUSED(registered);
}

TransmissionWatcher::TransmissionWatcher(QObject *parent) : QObject(parent)
{
    registerWatchRequestMetaType();
}

BaseTransmissionWatcher::BaseTransmissionWatcher(QObject *parent) : TransmissionWatcher(parent)
{
    // Queued also within this thread: a request is handled on a later pass
    // of the event loop, in the order of acceptance.
    connect(this, &BaseTransmissionWatcher::__watch, this, &BaseTransmissionWatcher::onWatchRequest,
            Qt::QueuedConnection);
}

BaseTransmissionWatcher::~BaseTransmissionWatcher() = default;

bool BaseTransmissionWatcher::watch(const WatchRequest &request)
{
    // A stop is still accepted while closing, since open streams have to be ended then.
    if (m_closing && request.watch() != WatchRequest::Stop) {
        return false;
    }
    emit __watch(request);
    return true;
}

void BaseTransmissionWatcher::onWatchRequest(WatchRequest request)
{
    const QByteArray key = recordKey(request);
    const bool created = updateRecord(key, request);
    recordChanged(findRecord(key), created);
}

WatchRequest BaseTransmissionWatcher::record(const WatchKey &key)
{
    // Only the CID and channel are filled in: a key must not depend on kind, watch or quality, or
    // this lookup would miss the record.
    const WatchRecord *r = findRecord(recordKey(WatchRequest(key.cid(), key.channel(), 0, 0, 0)));
    return r ? r->request : WatchRequest();
}

int BaseTransmissionWatcher::transmissionState(const WatchKey &key)
{
    const WatchRecord *r = findRecord(recordKey(WatchRequest(key.cid(), key.channel(), 0, 0, 0)));
    return r ? r->transmissionState : WatchRecord::NoTransmission;
}

bool BaseTransmissionWatcher::updateRecord(const QByteArray &key, const WatchRequest &request)
{
    const auto it = m_records.find(key);
    if (it == m_records.end()) {
        m_records.emplace(key, WatchRecord(request));
        return true;
    }
    WatchRecord &r = it->second;
    // `changed` is raised here and not lowered: going from quality 0x81 to 0x82 and back leaves it
    // set.
    if (r.request.quality() != request.quality()) {
        r.request.setQuality(request.quality());
        r.changed = true;
    }
    if (r.request.watch() != request.watch()) {
        r.request.setWatch(request.watch());
        r.changed = true;
    }
    return false;
}

WatchRecord *BaseTransmissionWatcher::findRecord(const QByteArray &key)
{
    const auto it = m_records.find(key);
    return it == m_records.end() ? nullptr : &it->second;
}

QByteArray BaseTransmissionWatcher::recordKey(const WatchRequest &request) const
{
    // Channels of one device share a record under this key.
    return request.cid();
}

QByteArray BaseTransmissionWatcher::recordKey(const WatchRecord *record) const
{
    return record ? recordKey(record->request) : QByteArray();
}

bool BaseTransmissionWatcher::removeRecord(const QByteArray &key)
{
    const auto it = m_records.find(key);
    if (it == m_records.end()) {
        return false;
    }
    if (QTimer *timer = it->second.timer) {
        timer->stop();
        // deleteLater() rather than delete, because the removal may run inside the timer's own
        // timeout slot.
        timer->deleteLater();
    }
    m_records.erase(it);
    return true;
}

void BaseTransmissionWatcher::emitClosedWhenEmpty()
{
    if (m_closing && m_records.empty()) {
        emit closed();
    }
}

// Pass a real timer: null matches the first record that has none.
WatchRecord *BaseTransmissionWatcher::findRecordByTimer(QTimer *timer)
{
    for (auto &entry : m_records) {
        if (entry.second.timer == timer) {
            return &entry.second;
        }
    }
    return nullptr;
}
