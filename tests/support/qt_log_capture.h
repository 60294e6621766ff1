#pragma once
// Collects Qt log messages of one type while it lives, for tests that check
// what a class logs. Only messages logged in one thread are kept, the one
// that made the capture unless another is named: the link threads log on
// their own schedule (start-up, failed look-ups) and would otherwise land in
// a count now and then. Their messages go on to the previous handler. A
// null thread keeps the messages of every thread (for a class that logs in
// a thread of its own). One capture at a time. Several types may be kept
// together ({QtInfoMsg, QtWarningMsg}: a summary that is info when nothing
// was lost and a warning when something was). Each message's moment is
// kept too (whenSaid), on the monotonic clock of
// QElapsedTimer::msecsSinceReference(): when a thread of the program said it.
#include <QElapsedTimer>
#include <QList>
#include <QMessageLogContext>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <initializer_list>

class QtLogCapture
{
public:
    explicit QtLogCapture(QtMsgType type, bool withCategory = false, QThread *from = QThread::currentThread())
        : QtLogCapture({type}, withCategory, from)
    {
    }
    QtLogCapture(std::initializer_list<QtMsgType> types, bool withCategory = false,
                 QThread *from = QThread::currentThread())
    {
        State &s = state();
        {
            QMutexLocker lock(&s.mutex);
            s.types = 0;
            for (QtMsgType type : types) {
                s.types |= 1u << type;
            }
            s.withCategory = withCategory;
            s.thread = from;
            s.messages.clear();
            s.stamps.clear();
            s.capturing = true;
        }
        s.previous.store(qInstallMessageHandler(&QtLogCapture::handler));
    }
    ~QtLogCapture()
    {
        State &s = state();
        qInstallMessageHandler(s.previous.load());
        QMutexLocker lock(&s.mutex);
        s.capturing = false;
    }
    QtLogCapture(const QtLogCapture &) = delete;
    QtLogCapture &operator=(const QtLogCapture &) = delete;

    QStringList messages() const
    {
        QMutexLocker lock(&state().mutex);
        return state().messages;
    }
    int size() const { return messages().size(); }

    // When the first message that holds `what` was logged, in ms on the
    // monotonic clock (QElapsedTimer::msecsSinceReference()); -1 when none
    // holds it yet.
    qint64 whenSaid(const QString &what) const
    {
        QMutexLocker lock(&state().mutex);
        for (int i = 0; i < state().messages.size(); ++i) {
            if (state().messages.at(i).contains(what)) {
                return state().stamps.at(i);
            }
        }
        return -1;
    }

private:
    struct State
    {
        QMutex mutex;
        bool capturing = false;
        unsigned types = 0; // bit n: QtMsgType n
        bool withCategory = false;
        QThread *thread = nullptr;
        QStringList messages;
        QList<qint64> stamps; // one a message
        std::atomic<QtMessageHandler> previous{nullptr};
    };
    static State &state()
    {
        static State s;
        return s;
    }
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        State &s = state();
        {
            QMutexLocker lock(&s.mutex);
            if (s.capturing && (s.types & (1u << type)) &&
                (!s.thread || QThread::currentThread() == s.thread)) {
                s.messages.append(s.withCategory ? QString::fromLatin1(context.category) + QStringLiteral(": ") + text
                                                 : text);
                QElapsedTimer now;
                now.start();
                s.stamps.append(now.msecsSinceReference());
                return;
            }
        }
        if (const QtMessageHandler previous = s.previous.load()) {
            previous(type, context, text);
        }
    }
};

// The number before `what` in the first of the lines that says it ("1900
// were dropped"); -1 when none does.
inline qint64 countSaid(const QStringList &lines, const QString &what)
{
    const QRegularExpression number(QStringLiteral("(\\d+) ") + QRegularExpression::escape(what));
    for (const QString &line : lines) {
        const QRegularExpressionMatch m = number.match(line);
        if (m.hasMatch()) {
            return m.captured(1).toLongLong();
        }
    }
    return -1;
}

// The numbers before `what` in all the lines that say it, summed; 0 when
// none does.
inline qint64 sumSaid(const QStringList &lines, const QString &what)
{
    const QRegularExpression number(QStringLiteral("(\\d+) ") + QRegularExpression::escape(what));
    qint64 sum = 0;
    for (const QString &line : lines) {
        const QRegularExpressionMatch m = number.match(line);
        sum += m.hasMatch() ? m.captured(1).toLongLong() : 0;
    }
    return sum;
}
