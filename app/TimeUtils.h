#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

// Short texts for message time stamps in the notification list (QML
// singleton "TimeUtils" of "VELK.Utils"). Stateless; any thread.
class TimeUtils : public QObject
{
    Q_OBJECT
public:
    static TimeUtils *instance();

    // timestamp: milliseconds since the epoch, shown in local time:
    //   an earlier year                   "2023年04月07日"
    //   an earlier month or day of month  "04月07日   13:05"
    //   otherwise                         "13 : 05"
    Q_INVOKABLE QString toShortString(quint64 timestamp) const;
    // The same, read at `now` (local time).
    static QString toShortString(quint64 timestamp, const QDateTime &now);

private:
    explicit TimeUtils(QObject *parent = nullptr);
};
