#pragma once
// The journeys' hands and eyes: the real program (its binary, or scripts/run
// starting it) on an X server of the test's own, driven only through the X
// server's input (XTest: pointer moves, clicks, key presses, typing) at the
// places where the program shows its items, and watched through the probe
// that the program loads (probe/JourneyProbe.cpp: which items are visible,
// where, with which texts) and through pictures of the screen.
//
//   journey::Display display;                 // Xvfb, 1920x1080
//   ASSERT_TRUE(display.start(&why)) << why;
//   journey::Program program(display, home);  // home: the user's HOME, kept across starts
//   ASSERT_TRUE(program.start({"--cloud-port", port}, &why)) << why;
//   program.typeInto(byName("accountField"), "carol@example.com");
//   program.click(byText("登录"));
//   program.waitFor(byName("mainWindow"));
//
// Every wait runs the test's event loop (the peers of the test go on).
// GUI-less: the test process needs no window system of its own.
#include "PrivateDisplay.h"

#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>

namespace journey {

// ms: generous, for a machine that runs other tests beside.
constexpr int Wait = 30000;

// What an action throws when it cannot be done (the item to click never
// showed, a list never scrolled to it): the journey cannot go on, and
// GoogleTest reports the exception's text as the test's failure.
class Stuck : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// An item the program shows, as the probe found it.
struct Item
{
    QString name;      // object name (a pop-up's item: the pop-up's)
    QString className; // QML type or C++ class
    QString text;      // its text (a combo box's shown text)
    QString window;    // its window's object name
    QRect rect;        // the visible part, screen pixels
    QPoint origin;     // the item's own top left, screen pixels
    QSize size;        // the item's whole size, screen pixels
    qreal scale = 1;   // screen pixels per unit of the item
    bool enabled = false;
    QJsonObject props; // the properties asked for, read

    bool found() const { return !rect.isEmpty(); }
    // Nothing of it is cut off (by a clipping parent or the window's edge).
    bool whole() const { return found() && qAbs(rect.width() - size.width()) <= 1 && qAbs(rect.height() - size.height()) <= 1; }
    QPoint centre() const { return rect.center(); }
    // A rectangle property (the item's units) on the screen.
    QRect screenRect(const char *property) const;
    QString describe() const;
};

// What to look for: by object name or by the text shown, narrowed by the
// window (object name or type), an ancestor's object name, the type. A name
// that ends with "*" is a prefix ("deviceCard*").
class Query
{
public:
    static Query name(const QString &name);
    static Query text(const QString &text);
    static Query textContaining(const QString &part);
    static Query placeholder(const QString &text);
    static Query type(const QString &className);

    Query &in(const QString &window);
    Query &within(const QString &ancestor);
    // In the nearest ancestor named `ancestor` that shows `text` (the card
    // of one relay among its like).
    Query &within(const QString &ancestor, const QString &showing);
    Query &ofType(const QString &className);
    // The item itself shows `text` somewhere (a card with that name on it).
    Query &showing(const QString &text);
    Query &withText(const QString &text);
    Query &reading(const QStringList &properties);
    // The n-th match in reading order (rows, then columns), 0 first.
    Query &nth(int index);
    // Matches items out of sight as well (scrolled away, hidden): their
    // origin and size say where they are, found() is false.
    Query &evenHidden();

    QJsonObject request() const { return m_request; }
    int index() const { return m_index; }
    QString describe() const;

private:
    static Query with(const char *key, const QString &value);

    QJsonObject m_request{{"op", "find"}};
    int m_index = 0;
};

inline Query byName(const QString &name)
{
    return Query::name(name);
}
inline Query byText(const QString &text)
{
    return Query::text(text);
}

// An X server of the test's own (Xvfb picks a free display), with the
// test's input going to it. It ends with the object, or with the test
// process however that ends.
class Display
{
public:
    Display() = default;
    ~Display();
    Display(const Display &) = delete;
    Display &operator=(const Display &) = delete;

    // False with *why when Xvfb is missing or does not start.
    bool start(QString *why, const QSize &size = QSize(1920, 1080));
    QString name() const { return m_name; } // ":N"
    QSize size() const;

    void moveTo(const QPoint &at);
    void click(const QPoint &at, Qt::MouseButton button = Qt::LeftButton);
    void press(const QPoint &at, Qt::MouseButton button = Qt::LeftButton);
    void release(Qt::MouseButton button = Qt::LeftButton);
    // Wheel notches at `at`: positive up, negative down.
    void wheel(const QPoint &at, int notches);
    // A key with modifiers, X names joined by '+': "Return", "ctrl+a",
    // "shift+Tab", "Down", "Escape", "BackSpace".
    void key(const QString &combination);
    // Types the text key by key (characters the keyboard map lacks are
    // mapped onto a spare key for the moment).
    void type(const QString &text);
    // What the screen shows (all of it, or `area`).
    QImage grab(const QRect &area = QRect()) const;

    // A window manager on the display, as on a desktop (Openbox, with its
    // own default settings): it places, focuses, moves (the program's
    // drags), minimises and restores the program's windows. False with
    // *why when Openbox is not installed (*missing true: a journey skips)
    // or does not take the display. It ends with the display.
    bool startWindowManager(QString *why, bool *missing);
    // A tray on the display, as a desktop's panel has one (trayer, along
    // the top edge): the program's tray icon shows there. False with *why
    // when trayer is not installed (*missing true: a journey skips) or
    // takes no tray. It ends with the display.
    bool startTray(QString *why, bool *missing);
    // Where the tray (startTray) shows the icons of the process `pid`, on
    // the screen.
    QList<QRect> trayIcons(qint64 pid);
    // Asks the window manager to bring the top-level window `xid` back and
    // to the front, as a taskbar does when the user clicks its entry.
    void activateAsTaskbar(quint64 xid);
    // Asks the window manager to close the top-level window `xid`, as a
    // taskbar does when the user closes its entry.
    void closeAsTaskbar(quint64 xid);
    // The window manager's state of the top-level window `xid` (ICCCM
    // WM_STATE): "normal", "iconic" (minimised), or "withdrawn" (not
    // managed: hidden).
    QString managedState(quint64 xid);
    // Where the window `xid` is on the screen now, as the X server has it
    // (during a window manager's move the program learns it later).
    QPoint placeOf(quint64 xid);

private:
    void keyDown(unsigned keycode, bool down);
    void sync();

    privatedisplay::Server m_server;
    QProcess m_windowManager;
    QProcess m_tray;
    QTemporaryDir m_windowManagerHome;
    QString m_name;
    void *m_x = nullptr; // Xlib's Display
    QPoint m_lastClick{-1000, -1000};
    QElapsedTimer m_sinceClick;
};

// Looks at the whole screen again and again, from a thread and an X
// connection of its own, while it lives: whether the screen was ever empty
// (nothing but the root window's black) in between, however busy the test's
// own thread is (a probe that is not there yet blocks it).
class ScreenWatch
{
public:
    explicit ScreenWatch(const Display &display);
    ~ScreenWatch();
    ScreenWatch(const ScreenWatch &) = delete;
    ScreenWatch &operator=(const ScreenWatch &) = delete;

    // Ends the looking; the counts below stay.
    void stop();
    int looks() const { return m_looks; }
    int emptyLooks() const { return m_empty; }
    // ms after the watch began: the first and the last look that found the
    // screen empty (-1 when none did).
    qint64 firstEmpty() const { return m_firstEmpty; }
    qint64 lastEmpty() const { return m_lastEmpty; }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_looks{0};
    std::atomic<int> m_empty{0};
    std::atomic<qint64> m_firstEmpty{-1};
    std::atomic<qint64> m_lastEmpty{-1};
    std::thread m_thread;
};

// One user's program: the real binary with the probe loaded, on `display`,
// with `home` as HOME (settings, relay store, remembered accounts), so that
// a second start (a restart, a second Program on the same home) finds what
// the first kept. The program's output (its log: KESTROW_LOG_TO_STDERR) is
// kept. The destructor ends whatever is still running.
class Program
{
public:
    Program(Display &display, const QString &home);
    ~Program();
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;

    // The settings file in the home (what the program reads at its start).
    QString settingsFile() const;
    QString dataFolder() const;
    // Writes `values` (keys such as "General/language") into the settings
    // file before a start.
    void writeSettings(const QVariantMap &values) const;

    // Starts the binary with `arguments`, and waits until the probe answers.
    bool start(const QStringList &arguments, QString *why);
    // Starts scripts/run (KESTROW_RUN_BUILT: without installing and
    // building) with `arguments` for the program; the simulator it starts
    // listens on `cloudPort` and keeps its tokens and state in the home's
    // folder "cloudsim" (a later start on the same home finds them). Waits
    // until the program's probe answers.
    bool startRunScript(const QStringList &arguments, quint16 cloudPort, QString *why);
    // True while the started process (the binary or the script) runs.
    bool running() const;
    // Waits until the started process ended; its exit code, or -1 when it
    // did not end in time or crashed.
    int waitForExit(int ms = Wait);
    // SIGTERM to the program (and the script), then SIGKILL.
    void stop();

    // The program's process id and the probe's instance (a new one after
    // every start, also after a restart in place).
    qint64 pid() const { return m_pid; }
    QString instance() const { return m_instance; }
    // Waits until a program instance other than `previous` answers (after
    // a restart in place); false when none did within ms.
    bool waitForNewInstance(const QString &previous, int ms = Wait);

    // Everything the program wrote so far.
    QString output();
    // Its lines that contain `part`.
    QStringList outputLines(const QString &part);
    // The QML engine's warnings (binding loops, errors of a binding or a
    // handler, a document that did not load) the program wrote in any of
    // its runs so far: each one reaches the user's log.
    QStringList qmlWarnings();
    // The first line of each report AddressSanitizer, LeakSanitizer or
    // UndefinedBehaviorSanitizer wrote in any of its runs so far (a
    // sanitizer build's program; none in a normal build).
    QStringList sanitizerReports();

    // The probe's answer to a request (empty when it did not answer).
    QJsonObject ask(const QJsonObject &request);
    QList<Item> findAll(const Query &query);
    // The query's match when visible now (found() false otherwise).
    Item find(const Query &query);
    // Waits until the query's match is visible; Stuck when it never is.
    Item waitFor(const Query &query, int ms = Wait);
    // Waits until the query's match is visible and has not moved for a
    // moment; Stuck when it never is.
    Item settled(const Query &query, int ms = Wait);
    // Waits until no visible item matches.
    bool waitGone(const Query &query, int ms = Wait);
    // Waits for `condition`, polling the program as it runs.
    bool waitUntil(const std::function<bool()> &condition, int ms = Wait);
    // The shown top-level windows: {name, class, title, active, x, y, w, h,
    // xid}.
    QJsonArray windows();
    bool windowShown(const QString &name);
    // The shown top-level window (by object name or class): its place on
    // the screen and its X window (empty and 0 when not shown).
    QRect windowRect(const QString &name);
    quint64 windowId(const QString &name);
    // Every text visible in the window (by object name or type), or in all.
    QStringList texts(const QString &window = QString());

    // Waits until the item is visible, enabled and still, then clicks its
    // centre; the item clicked. Actions (click, clickUntil, typeInto,
    // hover, scrollTo, drag) throw Stuck when they cannot be done.
    Item click(const Query &query, Qt::MouseButton button = Qt::LeftButton);
    // Clicks `query` until `done` holds: a click that lands while the scene
    // is still settling (a pop-up just opened or closed) may be lost. It
    // clicks again only once the program has taken the click before and,
    // with `pending`, while that does not hold (what the click opened is on
    // its way: a menu that opens): on a button that opens and closes
    // something, a second click would undo the first.
    void clickUntil(const Query &query, const std::function<bool()> &done, int ms = Wait,
                    const std::function<bool()> &pending = {});
    // The clicks the program has taken in so far (-1 when the probe does not
    // say).
    qint64 clicksTaken();
    // A `pending` for clickUntil: the pop-up (or list) `popup` names is
    // shown or on its way (visible in the scene, seen or not: opening with
    // nothing drawn yet, open, closing).
    std::function<bool()> onItsWay(const Query &popup);
    // Whether the keys go to the item (it or an item inside it has the
    // focus, in the window that has it).
    bool hasFocus(const Item &item);
    // Clicks into the field, selects what it holds and types `text`, once
    // the field has the focus (keys typed before would go elsewhere).
    void typeInto(const Query &field, const QString &text);
    // Moves the pointer onto the item (once visible); the item.
    Item hover(const Query &query);
    // Turns the wheel over `area` until the item is shown whole (a card
    // further down a list); the item.
    Item scrollTo(const Query &item, const Query &area);
    // Presses on the item, moves the pointer by `by` and lets go (a window
    // dragged by its title); the item as it was.
    Item drag(const Query &handle, const QPoint &by);
    void key(const QString &combination) { m_display.key(combination); }
    void type(const QString &text) { m_display.type(text); }
    Display &display() { return m_display; }

    // A picture of the screen where the window is (empty when not shown).
    QImage grabWindow(const QString &window);

private:
    bool launch(const QString &program, const QStringList &arguments, const QProcessEnvironment &env, QString *why);
    QProcessEnvironment environment() const;
    bool connectProbe(int ms);
    void readOutput();

    Display &m_display;
    QString m_home;
    QTemporaryDir m_probeDir;
    QProcess m_process;
    QByteArray m_output;
    QByteArray m_earlierOutput; // of the runs before this one
    QLocalSocket m_probe;
    qint64 m_pid = 0;
    QString m_instance;
};

// Where the journeys keep their pictures and the logs of failed journeys:
// <build>/journeys.
QString outputFolder();

} // namespace journey
