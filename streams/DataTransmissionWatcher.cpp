/*
 * Drives each watch record through its request and answer cycle and tracks whether its stream
 * still delivers data. New, changed and reissued requests pass through recordChanged into
 * sendRequest, where the record's own timer serves both as the in-flight mark and as the re-send
 * trigger. Answers come in through handleSuccess or handleFailure, which first let answerSettles
 * decide whether the answer still applies. A separate periodic check compares the last data time
 * with the clock. The online variant feeds the same cycle by reissuing a device's requests when
 * its terminal reports online.
 */
#include "DataTransmissionWatcher.h"

#include "DeviceProtocols.h"
#include "VELKCloud.h"
#include "VELKLinkTerminal.h"
#include "VELKLinkUser.h"

#include <QTimer>

#include <chrono>

#include <vector>

namespace {
// A stream's silence is measured on a monotonic clock: a wall clock set back
// would hide a stream that stopped for as long as the step, one set forward
// would time out a stream that runs.
qint64 monotonicMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
} // namespace

DataTransmissionWatcher::DataTransmissionWatcher(QObject *parent)
    : BaseTransmissionWatcher(parent), m_clock(&monotonicMs)
{
}

void DataTransmissionWatcher::setTimings(const Timings &timings)
{
    m_timings = timings;
    if (m_checkTimer && m_checkTimer->isActive()) {
        startCheckTimer(m_timings.checkInterval);
    }
}

void DataTransmissionWatcher::setClock(Clock clock)
{
    // An empty function falls back to the default clock, since calling an empty std::function
    // throws.
    m_clock = clock ? std::move(clock) : Clock(&monotonicMs);
}

void DataTransmissionWatcher::recordChanged(WatchRecord *record, bool created)
{
    if (!record) {
        return;
    }
    if (!created) {
        // Without Fresh, a later failure whose answer carries watch true leaves the record in
        // place instead of removing it.
        record->flags &= ~WatchRecord::Fresh;
    }
    sendRequest(record);
}

void DataTransmissionWatcher::sendRequest(WatchRecord *record)
{
    if (!record) {
        return;
    }
    if (record->timer && record->timer->isActive()) {
        return; // in flight: its answer decides what follows
    }
    if (!record->timer) {
        record->timer = new QTimer(this);
        connect(record->timer, &QTimer::timeout, this, &DataTransmissionWatcher::requestTimeout);
    }
    // Single shot matters: the timer is already inactive when its timeout arrives, so the re-send
    // passes the in-flight check above.
    record->timer->setSingleShot(true);
    // Started before the request goes out, so an answer delivered inside sendCloudRequest finds a
    // timer to stop.
    record->timer->start(m_timings.requestInterval);
    record->changed = false;
    sendCloudRequest(record);
}

// Works only as a timer's slot, because the record is found through sender(). A timer that no
// longer belongs to a record yields null, which sendRequest ignores.
void DataTransmissionWatcher::requestTimeout()
{
    auto *timer = qobject_cast<QTimer *>(sender());
    if (!timer) {
        return;
    }
    // No limit on re-sends: the cloud answers eventually, or the record goes.
    sendRequest(findRecordByTimer(timer));
}

bool DataTransmissionWatcher::answerSettles(WatchRecord *record)
{
    if (!record) {
        return false;
    }
    if (record->timer) {
        // Must come before the re-send below: with the timer still active, sendRequest would take
        // the record for in flight and drop the new request. Example: a stop replaces a start that
        // is in flight; the start's answer lands here, and the stop goes out at once.
        record->timer->stop();
    }
    if (record->changed) {
        // The answer is to a request that no longer stands: send the new one.
        sendRequest(record);
        return false;
    }
    return true;
}

void DataTransmissionWatcher::handleSuccess(WatchRecord *record)
{
    if (!answerSettles(record)) {
        return;
    }
    // A copy, because the record may be removed before the signal that carries its request.
    const WatchRequest request = record->request;
    if (request.watch() == WatchRequest::Stop) {
        removeRecord(recordKey(record));
    }
    emit success(request);
    emitClosedWhenEmpty();
}

void DataTransmissionWatcher::handleFailure(WatchRecord *record, const QString &reason, bool watch)
{
    if (!answerSettles(record)) {
        return;
    }
    const WatchRequest request = record->request;
    // A refused first start is dropped, while a refused change to an established stream keeps its
    // record. An answer with watch false removes the record either way, so a failed stop does not
    // hold up closing.
    if ((record->flags & WatchRecord::Fresh) || !watch) {
        removeRecord(recordKey(record));
    }
    // Otherwise the record stays idle until something issues it again.
    emit failure(request, watch, reason);
    emitClosedWhenEmpty();
}

void DataTransmissionWatcher::markDataReceived(WatchRecord *record)
{
    if (!record) {
        return;
    }
    // Updated on every arrival, while the signal below goes out only when the state changes.
    record->lastDataTime = m_clock();
    if (record->transmissionState != WatchRecord::Transmitting) {
        record->transmissionState = WatchRecord::Transmitting;
        emit transmissionStateChanged(record->request, WatchRecord::Transmitting);
    }
}

void DataTransmissionWatcher::checkTimeoutData()
{
    const qint64 now = m_clock();
    // Keys first: a receiver may change the map while we report.
    std::vector<QByteArray> keys;
    for (const auto &entry : records()) {
        keys.push_back(entry.first);
    }
    // Each key is looked up again because a receiver of an earlier report may have removed its
    // record. With the default 3000 ms timeout, data last seen at 10000 passes a check at 12900
    // and is reported at 13000 or later.
    for (const QByteArray &key : keys) {
        WatchRecord *record = findRecord(key);
        if (!record) {
            continue;
        }
        // A negative difference (the clock went back) counts as fresh data.
        if (now - record->lastDataTime >= m_timings.dataTimeout) {
            // Reported at every check while it holds, not only on the change.
            record->transmissionState = WatchRecord::Timeout;
            emit transmissionStateChanged(record->request, WatchRecord::Timeout);
        }
    }
}

void DataTransmissionWatcher::startCheckTimer(int interval)
{
    if (!m_checkTimer) {
        m_checkTimer = new QTimer(this);
        connect(m_checkTimer, &QTimer::timeout, this, &DataTransmissionWatcher::checkTimeoutData);
    }
    m_checkTimer->stop();
    m_checkTimer->setInterval(interval);
    m_checkTimer->start();
}

void DataTransmissionWatcher::requestAll()
{
    reissue();
}

void DataTransmissionWatcher::reissue(const QByteArray &cid)
{
    // Queued like every request: it runs behind those handed in before it.
    QMetaObject::invokeMethod(
        this,
        [this, cid] {
            // Collected when the queued call runs, not when reissue is called, so records removed
            // in between are left out. Sending may alter the map, hence keys rather than
            // iterators.
            std::vector<QByteArray> keys;
            for (const auto &entry : records()) {
                if (cid.isEmpty() || entry.second.request.cid() == cid) {
                    keys.push_back(entry.first);
                }
            }
            for (const QByteArray &key : keys) {
                WatchRecord *record = findRecord(key);
                // While closing only stops go out, as watch() accepts.
                if (record && (!isClosing() || record->request.watch() == WatchRequest::Stop)) {
                    recordChanged(record, false);
                }
            }
        },
        Qt::QueuedConnection);
}

// Ends asynchronously: each stop follows the normal request cycle, re-sent until answered, and the
// answer that removes the last record leads to the closed report. With no records, that report is
// made at once.
void DataTransmissionWatcher::close()
{
    setClosing(true);
    // No timeouts are reported while the streams are being stopped.
    if (m_checkTimer) {
        m_checkTimer->stop();
    }
    if (!hasRecords()) {
        emitClosedWhenEmpty();
        return;
    }
    // Built before the first watch() call, which may change the records being iterated.
    std::vector<WatchRequest> stops;
    for (const auto &entry : records()) {
        const WatchRequest &r = entry.second.request;
        stops.emplace_back(r.cid(), r.channel(), r.kind(), WatchRequest::Stop, quint8(0));
    }
    for (const WatchRequest &stop : stops) {
        watch(stop);
    }
}

// ---- OnlineDataTransmissionWatcher ------------------------------------------------------------------

OnlineDataTransmissionWatcher::OnlineDataTransmissionWatcher(QObject *parent)
    : DataTransmissionWatcher(parent)
{
}

void OnlineDataTransmissionWatcher::connectOnlineStatus()
{
    VELKLinkUser *user = cloudUser();
    if (!user) {
        return;
    }
    // Unique connections make a repeated call harmless. Terminals that join the list later are
    // connected by transportableDeviceChanged.
    connect(user, &VELKLinkUser::transportableDeviceChanged, this,
            &OnlineDataTransmissionWatcher::transportableDeviceChanged, Qt::UniqueConnection);
    for (const QVariant &v : user->transportableDevice()) {
        if (auto *terminal = qobject_cast<VELKLinkTerminal *>(v.value<QObject *>())) {
            connect(terminal, &VELKLinkTerminal::onlineStatusChanged, this,
                    &OnlineDataTransmissionWatcher::requestWatchOnStatusChanged, Qt::UniqueConnection);
        }
    }
}

void OnlineDataTransmissionWatcher::disconnectOnlineStatus()
{
    VELKLinkUser *user = cloudUser();
    if (!user) {
        return;
    }
    disconnect(user, &VELKLinkUser::transportableDeviceChanged, this,
               &OnlineDataTransmissionWatcher::transportableDeviceChanged);
    for (const QVariant &v : user->transportableDevice()) {
        if (auto *terminal = qobject_cast<VELKLinkTerminal *>(v.value<QObject *>())) {
            disconnect(terminal, &VELKLinkTerminal::onlineStatusChanged, this,
                       &OnlineDataTransmissionWatcher::requestWatchOnStatusChanged);
        }
    }
}

void OnlineDataTransmissionWatcher::transportableDeviceChanged(QByteArray cid, bool removed)
{
    if (removed) {
        return;
    }
    VELKLinkUser *user = cloudUser();
    if (VELKLinkTerminal *terminal = user ? user->getVelkLinkTerminalByCID(cid) : nullptr) {
        connect(terminal, &VELKLinkTerminal::onlineStatusChanged, this,
                &OnlineDataTransmissionWatcher::requestWatchOnStatusChanged, Qt::UniqueConnection);
    }
}

void OnlineDataTransmissionWatcher::requestWatchOnStatusChanged()
{
    auto *terminal = qobject_cast<VELKLinkTerminal *>(sender());
    // Going offline sends nothing: the records stay, and their requests go out again once the
    // terminal is back online.
    if (!terminal || !terminal->onlineStatus()) {
        return;
    }
    reissue(terminal->cid().toLatin1());
}
