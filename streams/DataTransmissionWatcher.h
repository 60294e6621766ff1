#pragma once
// Carrying a stream's request to the cloud and keeping it there: send,
// re-send every requestInterval until the cloud answers, re-send when the
// request changed while an answer was pending, turn answers into `success`
// and `failure`, report a stream without data for dataTimeout as timed out,
// and at shutdown stop every stream and report `closed`.
//
// Request cycle of a record (its timer running means "in flight"):
//
//   idle --request / requestAll / device online--> in flight (sent, timer)
//   in flight --timer--> in flight (same request re-sent)
//   in flight --answer, request changed meanwhile--> in flight (new request sent)
//   in flight --success, watch 1--> idle                   `success`
//   in flight --success, watch 0--> removed                `success`
//   in flight --failure, Fresh or answer's watch 0--> removed  `failure`
//   in flight --failure otherwise--> idle                  `failure`
//
// Transmission cycle: 0 at creation; 2 at every check while the last data
// is at least dataTimeout old (also when none ever came); 1 when data comes.
#include "TransmissionWatcher.h"

#include <functional>

class DataTransmissionWatcher : public BaseTransmissionWatcher
{
    Q_OBJECT
public:
    // The protocol's intervals in milliseconds; tests shorten them.
    struct Timings
    {
        int requestInterval = 2000; // re-send of an unanswered request
        int dataTimeout = 3000;     // no data this long: state 2
        int checkInterval = 200;    // data check period
    };
    // ms on a monotonic clock (by default the system's, from its boot).
    using Clock = std::function<qint64()>;

    explicit DataTransmissionWatcher(QObject *parent = nullptr);

    void close() override;

    Timings timings() const { return m_timings; }
    // From the next use of each timer on; a running data check restarts
    // with the new period.
    void setTimings(const Timings &timings);
    void setClock(Clock clock);
    qint64 now() const { return m_clock(); }

public slots:
    void requestTimeout();
    void checkTimeoutData();

protected:
    void recordChanged(WatchRecord *record, bool created) override;

    // The cloud binding of a concrete watcher.
    virtual void connectCloud() = 0;
    virtual void disconnectCloud() = 0;
    virtual void sendCloudRequest(WatchRecord *record) = 0;

    void startCheckTimer(int interval);
    // Sends the requests of every record again (after a login of the link).
    void requestAll();
    // Sends again the request of each record of the device (every record
    // when cid is empty) as it stands once the requests handed in so far
    // have been handled: a request accepted before (a stop, say) is never
    // undone by a copy of the one it replaced.
    void reissue(const QByteArray &cid = QByteArray());
    void sendRequest(WatchRecord *record);
    void markDataReceived(WatchRecord *record);
    void handleSuccess(WatchRecord *record);
    // watch: the watch flag the answer carries.
    void handleFailure(WatchRecord *record, const QString &reason, bool watch);

private:
    // Stops the record's re-sends; false when the answer changes nothing
    // more (no record, or the request changed meanwhile and was sent again).
    bool answerSettles(WatchRecord *record);

    QTimer *m_checkTimer = nullptr;
    Timings m_timings;
    Clock m_clock;
};

// Also issues a device's requests again when the device comes online.
class OnlineDataTransmissionWatcher : public DataTransmissionWatcher
{
    Q_OBJECT
public:
    explicit OnlineDataTransmissionWatcher(QObject *parent = nullptr);

public slots:
    void transportableDeviceChanged(QByteArray cid, bool removed);
    void requestWatchOnStatusChanged();

protected:
    // The first step of a concrete watcher's connectCloud / disconnectCloud.
    void connectOnlineStatus();
    void disconnectOnlineStatus();
};
