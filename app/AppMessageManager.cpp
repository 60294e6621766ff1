#include "AppMessageManager.h"

#include <QMetaObject>
#include <QTime>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

struct Record
{
    quint64 seq;
    QString time;
    QString text;
    int type;
};

// The list every thread appends to. Made once and never freed: library
// threads may still log while static objects are destroyed at exit.
struct SharedLog
{
    std::mutex mutex;
    std::deque<Record> records; // newest first
    quint64 nextSeq = 1;
    AppMessageManager *manager = nullptr;
    // Set by the first manager, for good: the lines logged before it (the
    // first reading of the settings file among them) are on the terminal
    // as well.
    bool managerMade = false;
    bool syncPending = false;
};

SharedLog &sharedLog()
{
    static SharedLog *log = new SharedLog;
    return *log;
}

// Set while this thread is inside appendMessage: a message raised from in
// there (Qt warning about the posted event, say) is dropped instead of
// locking the mutex a second time.
thread_local bool appending = false;

} // namespace

AppMessage::AppMessage(QObject *parent) : QObject(parent) {}

AppMessage::AppMessage(const QString &msgTime, const QString &text, int type, QObject *parent)
    : QObject(parent), _msgTime(msgTime), _text(text), _type(type)
{
}

QString AppMessage::msg() const
{
    QString escaped = _text.toHtmlEscaped();
    escaped.replace(QLatin1Char('\n'), QLatin1String("<br/>"));
    return escaped;
}

QString AppMessage::color() const
{
    return colorOf(_type);
}

QString AppMessage::colorOf(int type)
{
    return type == QtDebugMsg || type == QtInfoMsg ? QStringLiteral("#575757") : QStringLiteral("red");
}

AppMessageManager::AppMessageManager(QObject *parent) : QObject(parent)
{
    SharedLog &log = sharedLog();
    {
        std::lock_guard<std::mutex> lock(log.mutex);
        log.manager = this;
        log.managerMade = true;
        log.syncPending = false;
    }
    synchronise(false);
}

AppMessageManager::~AppMessageManager()
{
    SharedLog &log = sharedLog();
    std::lock_guard<std::mutex> lock(log.mutex);
    if (log.manager == this) {
        log.manager = nullptr;
    }
}

AppMessageManager *AppMessageManager::instance()
{
    SharedLog &log = sharedLog();
    std::lock_guard<std::mutex> lock(log.mutex);
    return log.manager;
}

bool AppMessageManager::appendMessage(int type, const QString &text)
{
    if (appending) {
        return true; // dropped, as from any other place
    }
    appending = true;
    bool made = false;
    const QString time = QTime::currentTime().toString(QStringLiteral("hh:mm:ss"));
    SharedLog &log = sharedLog();
    {
        std::lock_guard<std::mutex> lock(log.mutex);
        log.records.push_front(Record{log.nextSeq++, time, text, type});
        while (log.records.size() > size_t(MaxEntries)) {
            log.records.pop_back();
        }
        made = log.managerMade;
        // One pending call per batch. Posted under the lock, so that the
        // manager cannot be destroyed in between; the call dies with it.
        if (log.manager && !log.syncPending) {
            log.syncPending = true;
            AppMessageManager *manager = log.manager;
            QMetaObject::invokeMethod(
                manager, [manager] { manager->synchronise(true); }, Qt::QueuedConnection);
        }
    }
    appending = false;
    return made;
}

QVariantList AppMessageManager::msgList() const
{
    QVariantList list;
    list.reserve(_entries.size());
    for (const Entry &entry : _entries) {
        list.append(QVariant::fromValue<QObject *>(entry.message));
    }
    return list;
}

void AppMessageManager::synchronise(bool notify)
{
    QList<Entry> fresh;
    quint64 oldestKept = 0;
    {
        SharedLog &log = sharedLog();
        std::lock_guard<std::mutex> lock(log.mutex);
        log.syncPending = false;
        for (const Record &r : log.records) {
            if (r.seq <= _newestSeq) {
                break;
            }
            fresh.append(Entry{r.seq, new AppMessage(r.time, r.text, r.type, this)});
        }
        if (!log.records.empty()) {
            _newestSeq = qMax(_newestSeq, log.records.front().seq);
            oldestKept = log.records.back().seq;
        }
    }
    if (fresh.isEmpty()) {
        return;
    }
    _entries = fresh + _entries;
    while (!_entries.isEmpty() && (_entries.size() > MaxEntries || _entries.last().seq < oldestKept)) {
        _entries.takeLast().message->deleteLater();
    }
    if (!notify) {
        return;
    }
    _latestMsg = fresh.first().message->text();
    emit msgListChanged();
    emit latestMsgChanged();
}

void AppMessageManager::clearMsg()
{
    {
        SharedLog &log = sharedLog();
        std::lock_guard<std::mutex> lock(log.mutex);
        log.records.clear();
        _newestSeq = log.nextSeq - 1;
    }
    while (!_entries.isEmpty()) {
        _entries.takeFirst().message->deleteLater();
    }
    emit msgListChanged();
    _latestMsg = tr("已清空日志");
    emit latestMsgChanged();
    emit messageClearFinished();
}

namespace {

bool mirrored()
{
    static const bool mirror = qEnvironmentVariableIsSet("KESTROW_LOG_TO_STDERR");
    return mirror;
}

void writeToTerminal(const QString &text)
{
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

} // namespace

void appMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    Q_UNUSED(context)
    if (type == QtDebugMsg || type < QtDebugMsg || type > QtInfoMsg) {
        return;
    }
    const bool inAppLogMade = AppMessageManager::appendMessage(type, text);
    if (mirrored() || type == QtFatalMsg || !inAppLogMade) {
        writeToTerminal(text);
    }
    if (type == QtFatalMsg) {
        std::abort();
    }
}

void terminalNotice(const QString &text)
{
    if (mirrored()) {
        writeToTerminal(text);
    }
}
