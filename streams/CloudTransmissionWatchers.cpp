/*
 * Ties the MAVLink and video watchers to the cloud: watch requests go out through
 * sendCloudRequest(), and answers, data arrivals and logins come back to the records. An incoming
 * event finds its record by building a WatchRequest and looking up its recordKey(). Arrivals pass
 * through an ArrivalRelay, which thins them in the receiving thread before the watcher marks the
 * record. connectCloud() may run repeatedly without doubling a connection, and disconnectCloud()
 * gives up the relay so that the next connectCloud() makes a new one.
 */
#include "CloudTransmissionWatchers.h"

#include "DeviceProtocols.h"
#include "VELKCloud.h"
#include "VELKLinkDataTransmissionManager.h"
#include "VELKLinkMavlinkDataProvider.h"
#include "VELKLinkUser.h"
#include "VELKLinkVideoDataProvider.h"

#include <QElapsedTimer>
#include <QHash>

namespace {

VELKLinkDataTransmissionManager *dataManager()
{
    // Null while there is no cloud user, so callers test the result before use.
    VELKLinkUser *user = cloudUser();
    return user ? user->velkLinkDataTransmissionManagerInstance() : nullptr;
}

// How often, at most, the thread that receives a stream tells the watcher
// that it is arriving: the data time-out is 3000 ms, so a stamp up to 100 ms
// old changes nothing, and the GUI thread gets ten calls a second per
// stream instead of one per packet (about 300 per 1080p video channel, up
// to thousands for a device's MAVLink).
constexpr qint64 ArrivalReportInterval = 100;

} // namespace

// Lives in the thread that receives the stream's datagrams and sees every
// one of them there; the first after a quiet spell is reported at once.
class ArrivalRelay : public QObject
{
    Q_OBJECT
public:
    // QElapsedTimer has no meaningful elapsed() until it is started. Only differences between its
    // readings are used, so the starting point does not matter.
    ArrivalRelay() { clock.start(); }

    void onData(const QByteArray &cid, uchar channel)
    {
        const qint64 now = clock.elapsed();
        auto it = lastReport.find({cid, channel});
        // A stream not seen before has no stamp to compare with, so its first datagram is reported
        // whatever the clock reads.
        if (it == lastReport.end()) {
            lastReport.insert({cid, channel}, now);
        } else if (now - it.value() < ArrivalReportInterval) {
            // The stamp stays as it is, so the interval runs from the last report and not from the
            // last datagram. After a report at 0 ms, datagrams at 40 and 99 ms are dropped and one
            // at 100 ms is reported; were the stamp moved here, a steady stream would never be
            // reported again.
            return;
        } else {
            it.value() = now;
        }
        emit arrived(cid, channel);
    }

signals:
    void arrived(QByteArray trmlCID, uchar cameraChannel);

private:
    QElapsedTimer clock;
    // Clock reading of the last report for each device and channel. Only onData() touches it, and
    // the direct connections run that in the thread that emits the provider's signal, hence no
    // lock.
    QHash<QPair<QByteArray, uchar>, qint64> lastReport;
};

// ---- MAVLink ------------------------------------------------------------------------------------

MavlinkTransmissionWatcher::MavlinkTransmissionWatcher(QObject *parent)
    : OnlineDataTransmissionWatcher(parent)
{
    connectCloud();
    startCheckTimer(timings().checkInterval);
}

MavlinkTransmissionWatcher::~MavlinkTransmissionWatcher()
{
    // The relay has no parent to delete it and belongs to another thread, so its deletion is left
    // to that thread's event loop. An arrival it still emits finds no receiver, as Qt ends the
    // watcher's connections with the watcher.
    if (m_relay) {
        m_relay->deleteLater();
    }
}

void MavlinkTransmissionWatcher::connectCloud()
{
    connectOnlineStatus();
    if (VELKLinkDataTransmissionManager *manager = dataManager()) {
        connect(manager, &VELKLinkDataTransmissionManager::watchTrmlDataChanged, this,
                &MavlinkTransmissionWatcher::watchTrmlDataChanged, Qt::UniqueConnection);
    }
    // The datagrams are seen in the UDP link's thread, whether or not the
    // device protocol has taken them from the GUI thread.
    VELKLinkUser *user = cloudUser();
    VELKLinkMavlinkDataProvider *provider = user ? user->velkLinkMavlinkDataProviderInstance() : nullptr;
    // Qt::UniqueConnection does not work for lambdas, so m_relay itself is the guard against
    // connecting the provider twice.
    if (provider && !m_relay) {
        // Made without a parent, because Qt does not move an object that has one to another
        // thread.
        m_relay = new ArrivalRelay;
        provider->moveObjectToThread(m_relay);
        // The lambda keeps its own copy of the pointer, as m_relay may be set to null in the
        // watcher's thread while a datagram is handled. The relay is also the connection's
        // context, so the connection ends with it. MAVLink has one stream per device here, hence
        // the fixed channel 0.
        connect(
            provider, &VELKLinkMavlinkDataProvider::mavlinkDataReceived, m_relay,
            [relay = m_relay](const QByteArray &cid) { relay->onData(cid, 0); }, Qt::DirectConnection);
        // Not direct: arrived() is emitted in the receiving thread, so Qt queues the call into the
        // watcher's thread, where the records are used.
        connect(m_relay, &ArrivalRelay::arrived, this,
                [this](const QByteArray &cid) { mavlinkDataArrived(cid); });
    }
    if (VELKCloud *cloud = VELKCloud::instance()) {
        connect(cloud, &VELKCloud::udpLoginSuccessfully, this, &MavlinkTransmissionWatcher::loginSuccessfully,
                Qt::UniqueConnection);
    }
}

void MavlinkTransmissionWatcher::disconnectCloud()
{
    disconnectOnlineStatus();
    if (VELKLinkDataTransmissionManager *manager = dataManager()) {
        disconnect(manager, &VELKLinkDataTransmissionManager::watchTrmlDataChanged, this,
                   &MavlinkTransmissionWatcher::watchTrmlDataChanged);
    }
    if (m_relay) {
        // The relay goes when its own thread gets to it; until then a last arrival can still reach
        // the watcher after this function has returned.
        m_relay->deleteLater();
        m_relay = nullptr;
    }
    if (VELKCloud *cloud = VELKCloud::instance()) {
        disconnect(cloud, &VELKCloud::udpLoginSuccessfully, this,
                   &MavlinkTransmissionWatcher::loginSuccessfully);
    }
}

void MavlinkTransmissionWatcher::sendCloudRequest(WatchRecord *record)
{
    if (!record) {
        return;
    }
    if (VELKLinkDataTransmissionManager *manager = dataManager()) {
        // The flag is true for Start alone; with another watch value the request asks the cloud to
        // stop.
        manager->watchTrmlDataRequest(record->request.cid(), record->request.watch() == WatchRequest::Start);
    }
}

void MavlinkTransmissionWatcher::watchTrmlDataChanged(bool success, QString info, QByteArray trmlCID,
                                                      bool watch)
{
    // An answer is taken as the answer to whatever request of the device is
    // in flight; the cloud's answers carry no serial to match.
    WatchRecord *record = findRecord(recordKey(WatchRequest(trmlCID, 0, WatchRequest::MavlinkData, 0, 0)));
    if (!record) {
        return;
    }
    if (success) {
        handleSuccess(record);
    } else {
        handleFailure(record, info, watch);
    }
}

void MavlinkTransmissionWatcher::mavlinkDataReceived(QByteArray trmlCID, QByteArray mavlinkData)
{
    Q_UNUSED(mavlinkData);
    // Takes the same way to the record as a relayed arrival, but unthinned: each call marks it.
    mavlinkDataArrived(trmlCID);
}

void MavlinkTransmissionWatcher::mavlinkDataArrived(QByteArray trmlCID)
{
    markDataReceived(findRecord(recordKey(WatchRequest(trmlCID, 0, WatchRequest::MavlinkData, 0, 0))));
}

void MavlinkTransmissionWatcher::loginSuccessfully()
{
    requestAll();
}

// ---- Video ----------------------------------------------------------------------------------------

VideoTransmissionWatcher::VideoTransmissionWatcher(QObject *parent) : OnlineDataTransmissionWatcher(parent)
{
    startCheckTimer(timings().checkInterval);
    connectCloud();
}

VideoTransmissionWatcher::~VideoTransmissionWatcher()
{
    if (m_relay) {
        m_relay->deleteLater();
    }
}

QByteArray VideoTransmissionWatcher::recordKey(const WatchRequest &request) const
{
    // The channel is appended as one raw byte, so cid "AB" with channel 1 gives the bytes 41 42
    // 01. Quality and the start or stop flag stay out: requests that differ only in these share
    // one record, and lookups can pass 0 for them.
    QByteArray key = request.cid();
    key.append(char(request.channel()));
    return key;
}

void VideoTransmissionWatcher::connectCloud()
{
    connectOnlineStatus();
    VELKLinkUser *user = cloudUser();
    // Without a user nothing below is connected, the login signal included; it takes another call
    // once there is a user.
    if (!user) {
        return;
    }
    connect(user->velkLinkDataTransmissionManagerInstance(),
            &VELKLinkDataTransmissionManager::trmlVideoTransmissionSetChanged, this,
            &VideoTransmissionWatcher::videoWatchReply, Qt::UniqueConnection);
    // Guards the lambda connection as in the MAVLink watcher: one relay, one connection to the
    // provider.
    if (!m_relay) {
        VELKLinkVideoDataProvider *provider = user->velkLinkVideoDataProviderInstance();
        m_relay = new ArrivalRelay;
        provider->moveObjectToThread(m_relay);
        // Direct: the relay runs in the provider's thread for every datagram.
        connect(
            provider, &VELKLinkVideoDataProvider::videoDataReceived, m_relay,
            [relay = m_relay](const QByteArray &cid, uchar channel) { relay->onData(cid, channel); },
            Qt::DirectConnection);
        connect(m_relay, &ArrivalRelay::arrived, this, &VideoTransmissionWatcher::videoDataArrived);
    }
    if (VELKCloud *cloud = VELKCloud::instance()) {
        connect(cloud, &VELKCloud::udpLoginSuccessfully, this, &VideoTransmissionWatcher::loginSuccessfully,
                Qt::UniqueConnection);
    }
}

void VideoTransmissionWatcher::disconnectCloud()
{
    disconnectOnlineStatus();
    VELKLinkUser *user = cloudUser();
    if (!user) {
        return;
    }
    disconnect(user->velkLinkDataTransmissionManagerInstance(),
               &VELKLinkDataTransmissionManager::trmlVideoTransmissionSetChanged, this,
               &VideoTransmissionWatcher::videoWatchReply);
    if (m_relay) {
        m_relay->deleteLater();
        // Null lets the next connectCloud() make a relay; a pointer left here would keep it from
        // connecting the provider again.
        m_relay = nullptr;
    }
    if (VELKCloud *cloud = VELKCloud::instance()) {
        disconnect(cloud, &VELKCloud::udpLoginSuccessfully, this,
                   &VideoTransmissionWatcher::loginSuccessfully);
    }
}

void VideoTransmissionWatcher::sendCloudRequest(WatchRecord *record)
{
    if (!record) {
        return;
    }
    if (VELKLinkDataTransmissionManager *manager = dataManager()) {
        const WatchRequest &r = record->request;
        manager->setTrmlVideoTransmission(r.cid(), r.channel(), r.watch() == WatchRequest::Start,
                                          r.quality());
    }
}

void VideoTransmissionWatcher::videoWatchReply(bool success, QString info, QByteArray trmlCID,
                                               uchar cameraChannel, bool watching, uchar videoQuality)
{
    Q_UNUSED(videoQuality);
    // Matched by device and channel alone, so an answer settles the channel's record whatever
    // quality it names.
    WatchRecord *record =
        findRecord(recordKey(WatchRequest(trmlCID, cameraChannel, WatchRequest::Video, 0, 0)));
    if (!record) {
        return;
    }
    if (success) {
        handleSuccess(record);
    } else {
        handleFailure(record, info, watching);
    }
}

void VideoTransmissionWatcher::videoDataReceived(QByteArray trmlCID, uchar cameraChannel, uchar videoFormat,
                                                 QByteArray videoData, quint64 timestamp)
{
    Q_UNUSED(videoFormat);
    Q_UNUSED(videoData);
    Q_UNUSED(timestamp);
    videoDataArrived(trmlCID, cameraChannel);
}

void VideoTransmissionWatcher::videoDataArrived(QByteArray trmlCID, uchar cameraChannel)
{
    markDataReceived(findRecord(recordKey(WatchRequest(trmlCID, cameraChannel, WatchRequest::Video, 0, 0))));
}

void VideoTransmissionWatcher::loginSuccessfully()
{
    requestAll();
}

#include "CloudTransmissionWatchers.moc"
