#pragma once
// The watchers turn watch requests of the device protocols into cloud
// requests: one record per stream, every request through one queued entry
// path, so that requests are handled in the order they were accepted and
// the record map is touched only in the watcher's (the GUI) thread.
#include "WatchRequest.h"

#include <QObject>
#include <QString>

#include <map>

class QTimer;

class TransmissionWatcher : public QObject
{
    Q_OBJECT
public:
    explicit TransmissionWatcher(QObject *parent = nullptr);

public slots:
    // Any thread. Hands a request to the watcher; false when it is refused
    // (a start while closing).
    virtual bool watch(const WatchRequest &request) = 0;
    // Stops every open stream; `closed` follows.
    virtual void close() = 0;
    // Watcher thread. The stream's current request; a default one (watch 0)
    // when there is no record.
    virtual WatchRequest record(const WatchKey &key) = 0;
    // Watcher thread. The stream's WatchRecord::TransmissionState; 0 without
    // a record.
    virtual int transmissionState(const WatchKey &key) = 0;

signals:
    // Declared; no watcher emits it.
    void timeout(WatchRequest request);
    void closed();
    void success(WatchRequest request);
    // watch: the watch flag of the cloud's answer.
    void failure(WatchRequest request, bool watch, QString reason);
    void transmissionStateChanged(WatchRequest request, int state);
};

class BaseTransmissionWatcher : public TransmissionWatcher
{
    Q_OBJECT
public:
    explicit BaseTransmissionWatcher(QObject *parent = nullptr);
    ~BaseTransmissionWatcher() override;

    bool watch(const WatchRequest &request) override;
    WatchRequest record(const WatchKey &key) override;
    int transmissionState(const WatchKey &key) override;

    bool hasRecords() const { return !m_records.empty(); }
    bool isClosing() const { return m_closing; }

signals:
    void __watch(WatchRequest request);

public slots:
    void onWatchRequest(WatchRequest request);

protected:
    // After a request has created or updated `record`.
    virtual void recordChanged(WatchRecord *record, bool created) = 0;
    // Stores the request's quality and watch into the key's record (setting
    // `changed` for each that differs) and returns false, or creates the
    // record and returns true.
    virtual bool updateRecord(const QByteArray &key, const WatchRequest &request);
    // Null when there is none. Valid until the record is removed.
    virtual WatchRecord *findRecord(const QByteArray &key);
    // The record map's key of a request: its CID. A watcher whose cloud
    // tells streams of one device apart keys by more.
    virtual QByteArray recordKey(const WatchRequest &request) const;
    QByteArray recordKey(const WatchRecord *record) const;
    // Stops and releases the record's timer and erases the record.
    virtual bool removeRecord(const QByteArray &key);
    virtual WatchRecord *findRecordByTimer(QTimer *timer);

    void setClosing(bool closing) { m_closing = closing; }
    // While closing, once no record is left: `closed`. Whatever removed the
    // last record (a stop accepted or refused), the streams are closed, and
    // shutdown need not wait out its guard.
    void emitClosedWhenEmpty();
    // Key order.
    const std::map<QByteArray, WatchRecord> &records() const { return m_records; }

private:
    bool m_closing = false;
    std::map<QByteArray, WatchRecord> m_records;
};
