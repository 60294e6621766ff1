#include "TimeUtils.h"

namespace {

QString twoDigits(int value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

} // namespace

TimeUtils::TimeUtils(QObject *parent) : QObject(parent) {}

TimeUtils *TimeUtils::instance()
{
    static TimeUtils *utils = new TimeUtils;
    return utils;
}

QString TimeUtils::toShortString(quint64 timestamp) const
{
    return toShortString(timestamp, QDateTime::currentDateTime());
}

QString TimeUtils::toShortString(quint64 timestamp, const QDateTime &now)
{
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(qint64(timestamp)).toLocalTime();
    const QDate day = t.date();
    const QDate today = now.toLocalTime().date();
    if (day.year() < today.year()) {
        return tr("%1年%2月%3日")
            .arg(QStringLiteral("%1").arg(day.year(), 4, 10, QLatin1Char('0')), twoDigits(day.month()),
                 twoDigits(day.day()));
    }
    // Month and day of the month are compared each on its own (so the 25th
    // of last month read on the 10th counts as earlier, and so does the 5th).
    if (day.month() < today.month() || day.day() < today.day()) {
        return tr("%1月%2日   %3:%4")
            .arg(twoDigits(day.month()), twoDigits(day.day()), twoDigits(t.time().hour()),
                 twoDigits(t.time().minute()));
    }
    return tr("%1 : %2").arg(twoDigits(t.time().hour()), twoDigits(t.time().minute()));
}
