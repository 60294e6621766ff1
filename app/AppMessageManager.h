#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtGlobal>

#include <deque>

// One line of the in-app log, as QML reads it. Created and deleted in the
// GUI thread only, by the log (or by QML as "PXMsg").
class AppMessage : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString msgTime READ msgTime CONSTANT)
    // The text escaped for the log view, which shows it inside rich text: a
    // logged "<b>" or "<img src=...>" is shown as typed, never interpreted.
    Q_PROPERTY(QString msg READ msg CONSTANT)
    Q_PROPERTY(QString color READ color CONSTANT)
public:
    explicit AppMessage(QObject *parent = nullptr);
    AppMessage(const QString &msgTime, const QString &text, int type, QObject *parent = nullptr);

    QString msgTime() const { return _msgTime; }
    QString msg() const;
    QString color() const;
    // The text exactly as logged.
    QString text() const { return _text; }
    int type() const { return _type; }

    // "#575757" for debug and information, "red" for warnings, critical and
    // fatal messages.
    static QString colorOf(int type);

private:
    QString _msgTime;
    QString _text;
    int _type = QtInfoMsg;
};

// The in-app log: every warning, critical, fatal and information message of
// the process (program and cloud library alike), newest first, at most 500.
// QML reaches it as the singleton "MessageManager".
//
// Any thread may log. A logging thread only adds a plain record to the
// process-wide list under a mutex; the AppMessage objects QML reads are made
// and freed in the manager's (GUI) thread, which is told by one queued call
// per batch, so arrival order is kept, nothing is created in a thread
// without an event loop, and a flood of lines costs QML one rebuild per
// batch. Lines logged before the manager exists wait in the list without any
// signal. The handler never re-enters itself: a message raised while it runs
// in the same thread is dropped.
class AppMessageManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariantList msgList READ msgList NOTIFY msgListChanged)
    Q_PROPERTY(QString latestMsg READ latestMsg NOTIFY latestMsgChanged)
public:
    static constexpr int MaxEntries = 500;

    explicit AppMessageManager(QObject *parent = nullptr);
    ~AppMessageManager() override;

    // The one manager, or null before it is built.
    static AppMessageManager *instance();

    // Adds a line (type 1 to 4); any thread. false while no manager has been
    // made in this process: the line waits for the one the Application
    // makes (which takes the waiting lines in, in order), and nobody can see
    // it before.
    static bool appendMessage(int type, const QString &text);

    // The lines as AppMessage objects, newest first.
    QVariantList msgList() const;
    // The newest line's text (plain text, as logged), or the cleared notice.
    QString latestMsg() const { return _latestMsg; }

    Q_INVOKABLE void clearMsg();

signals:
    void msgListChanged();
    void latestMsgChanged();
    void messageClearFinished();

private:
    struct Entry
    {
        quint64 seq;
        AppMessage *message;
    };
    void synchronise(bool notify);

    QList<Entry> _entries; // newest first, mirrors the shared list
    quint64 _newestSeq = 0;
    QString _latestMsg;
};

// The message handler main installs before it first reads the settings
// file, so that what that reading finds (a file kept aside as damaged, a
// FIFO in its place) is in the in-app log as well: drops debug output,
// appends types 1 to 4 to the in-app log and aborts after a fatal one (which
// also goes to standard error, the in-app log dying with the process). A
// line logged before the in-app log is made goes to standard error too
// (where Qt's own handler wrote it before this one was installed): a start
// that ends before its window (a wrong option) still says on the terminal
// what it found. With
// KESTROW_LOG_TO_STDERR set every kept line is also written to standard
// error, for runs without a window.
void appMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &text);

// A line for the terminal alone (the run command and the program's tests
// wait for it), written where the log is mirrored to standard error: kept
// out of the in-app log, whose newest line the main window's header shows
// to the user as it stands, in English whatever the interface's language.
void terminalNotice(const QString &text);
