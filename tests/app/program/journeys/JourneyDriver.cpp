/*
 * Plays a person at a private X display and reads back what the program shows. Pointer and key
 * events go in through XTest, while a probe loaded into the program answers JSON requests over a
 * local socket, one line each way. A Query becomes such a request, the answer becomes Items with
 * screen rectangles, and those rectangles tell Display where to press. Display::start has to
 * succeed before other Display calls, as they use its X connection and name, and a Program has to
 * be launched before its probe can answer. Setting up reports failure by a false return and a
 * reason, whereas gestures that cannot be carried out throw Stuck.
 */
#include "JourneyDriver.h"
#include "stretched_wait.h"

#include "PrivateDisplay.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <chrono>
#include <csignal>

namespace journey {

namespace {

::Display *xOf(void *x)
{
    // The connection is kept as a plain pointer and cast back at each use; the leading colons pick
    // Xlib's Display over the class of the same name in this namespace.
    return static_cast<::Display *>(x);
}

// X counts buttons from the left, so the middle one is 2 and the right one 3; 4 and 5 are the
// wheel, which wheel() sends itself.
unsigned buttonOf(Qt::MouseButton button)
{
    switch (button) {
    case Qt::RightButton:
        return 3;
    case Qt::MiddleButton:
        return 2;
    default:
        // Any button without a case of its own is pressed as the left one.
        return 1;
    }
}

} // namespace

// mkpath makes missing parents and accepts a folder that is already there, so this can be asked
// for repeatedly.
QString outputFolder()
{
    const QString folder = QStringLiteral(KESTROW_BINARY_DIR "/journeys");
    QDir().mkpath(folder);
    return folder;
}

// ---- Item and Query ---------------------------------------------------------------------------

QRect Item::screenRect(const char *property) const
{
    // The property is a rectangle in the item's own coordinates, which has to have been asked for
    // with Query::reading. A missing property, or one that is no object, gives an empty object
    // here and so a null rectangle.
    const QJsonObject r = props.value(QLatin1String(property)).toObject();
    if (r.isEmpty()) {
        return QRect();
    }
    // With origin 100,50 and scale 2, a property of x 10, y 5, w 20.2, h 10 becomes 120,60 with
    // 40.4 by 20, and toAlignedRect widens that to 41 by 20 so that no partly covered pixel is
    // lost.
    return QRectF(origin.x() + r.value(QLatin1String("x")).toDouble() * scale,
                  origin.y() + r.value(QLatin1String("y")).toDouble() * scale,
                  r.value(QLatin1String("w")).toDouble() * scale, r.value(QLatin1String("h")).toDouble() * scale)
        .toAlignedRect();
}

QString Item::describe() const
{
    return QStringLiteral("%1 %2 \"%3\" in %4 at %5,%6 %7x%8")
        .arg(className, name, text, window)
        .arg(rect.x())
        .arg(rect.y())
        .arg(rect.width())
        .arg(rect.height());
}

// Starts a request with one condition; the chained setters add keys to the same object. A key set
// twice keeps the last value, so text("A").withText("B") asks for B alone.
Query Query::with(const char *key, const QString &value)
{
    Query q;
    q.m_request.insert(QLatin1String(key), value);
    return q;
}

Query Query::name(const QString &name)
{
    return with("name", name);
}

Query Query::text(const QString &text)
{
    return with("text", text);
}

Query Query::textContaining(const QString &part)
{
    return with("textContains", part);
}

Query Query::placeholder(const QString &text)
{
    return with("placeholder", text);
}

Query Query::type(const QString &className)
{
    return with("className", className);
}

// Like the other setters, this changes the query it is called on and returns that same query. Code
// that needs a variant has to copy first, as scrollTo and onItsWay do.
Query &Query::in(const QString &window)
{
    m_request.insert(QLatin1String("window"), window);
    return *this;
}

Query &Query::within(const QString &ancestor)
{
    m_request.insert(QLatin1String("within"), ancestor);
    return *this;
}

// Calling the one-argument form afterwards replaces the ancestor but leaves the withinShowing
// condition in the request.
Query &Query::within(const QString &ancestor, const QString &showing)
{
    m_request.insert(QLatin1String("within"), ancestor);
    m_request.insert(QLatin1String("withinShowing"), showing);
    return *this;
}

Query &Query::showing(const QString &text)
{
    m_request.insert(QLatin1String("showing"), text);
    return *this;
}

Query &Query::ofType(const QString &className)
{
    m_request.insert(QLatin1String("className"), className);
    return *this;
}

Query &Query::withText(const QString &text)
{
    m_request.insert(QLatin1String("text"), text);
    return *this;
}

// The values come back in Item::props under these names. A second call replaces the list and does
// not add to it.
Query &Query::reading(const QStringList &properties)
{
    m_request.insert(QLatin1String("props"), QJsonArray::fromStringList(properties));
    return *this;
}

// There is no setter that takes this back, so it belongs on a copy when the visible item is also
// looked for.
Query &Query::evenHidden()
{
    m_request.insert(QLatin1String("hidden"), true);
    return *this;
}

// The index is not part of the request: find() applies it to the list of answers, counting from 0,
// and findAll() returns the matches regardless of it.
Query &Query::nth(int index)
{
    m_index = index;
    return *this;
}

// For failure messages: the conditions as compact JSON without the operation, and the index only
// from 1 on, so nth(2) adds " #2" and nth(0) adds nothing.
QString Query::describe() const
{
    QJsonObject shown = m_request;
    shown.remove(QLatin1String("op"));
    QString text = QString::fromUtf8(QJsonDocument(shown).toJson(QJsonDocument::Compact));
    if (m_index > 0) {
        text += QStringLiteral(" #%1").arg(m_index);
    }
    return text;
}

// ---- Display ----------------------------------------------------------------------------------

Display::~Display()
{
    // The tray, the window manager and the connection m_x are all clients of the server, so they
    // go first and the server last. Each process is asked to end, and killed only if it does not
    // do so in time.
    if (m_tray.state() != QProcess::NotRunning) {
        m_tray.terminate();
        if (!kestrow_test::waitForFinished(m_tray, 5000)) {
            m_tray.kill();
            m_tray.waitForFinished(5000);
        }
    }
    if (m_windowManager.state() != QProcess::NotRunning) {
        m_windowManager.terminate();
        if (!kestrow_test::waitForFinished(m_windowManager, 5000)) {
            m_windowManager.kill();
            m_windowManager.waitForFinished(5000);
        }
    }
    // Null when start() failed before the connection was opened or was not called at all;
    // XCloseDisplay needs a real connection.
    if (m_x) {
        XCloseDisplay(xOf(m_x));
    }
    privatedisplay::stop(m_server);
}

// On a false return, whatever was already begun stays in the members, and the destructor takes it
// down.
bool Display::start(QString *why, const QSize &size)
{
    m_server = privatedisplay::start(size, why);
    if (m_server.pid <= 0) {
        return false;
    }
    // Server number 7 gives ":7", the form that both XOpenDisplay and the DISPLAY variable of the
    // child processes take.
    m_name = QStringLiteral(":%1").arg(m_server.display);
    m_x = XOpenDisplay(m_name.toLatin1().constData());
    if (!m_x) {
        *why = QStringLiteral("cannot open the display %1").arg(m_name);
        return false;
    }
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    // Every pointer and key method relies on XTest, so its absence is found once here and not at
    // the first click.
    if (!XTestQueryExtension(xOf(m_x), &event, &error, &major, &minor)) {
        *why = QStringLiteral("the X server has no XTest extension");
        return false;
    }
    // click() reads the elapsed time before it first restarts this timer, so the timer has to be
    // running by then.
    m_sinceClick.start();
    return true;
}

// The size comes from what Xlib was told when it connected, so asking costs no round trip;
// findAll() uses it to cut item rectangles to the screen.
QSize Display::size() const
{
    ::Display *x = xOf(m_x);
    return QSize(DisplayWidth(x, DefaultScreen(x)), DisplayHeight(x, DefaultScreen(x)));
}

// Sends what Xlib has buffered and waits until the server has dealt with it. That says nothing
// about the program, which may take the resulting events later, so effects have to be waited for
// separately.
void Display::sync()
{
    XSync(xOf(m_x), False);
}

void Display::moveTo(const QPoint &at)
{
    // Screen -1 means the one the pointer is on. The last argument of the XTest calls is a delay
    // in milliseconds, and CurrentTime is 0, so events go out at once.
    XTestFakeMotionEvent(xOf(m_x), -1, at.x(), at.y(), CurrentTime);
    sync();
}

// The fake button event carries no position and lands wherever the pointer is, so the move has to
// come first. The button stays down until release(), which is what drag() builds on.
void Display::press(const QPoint &at, Qt::MouseButton button)
{
    moveTo(at);
    XTestFakeButtonEvent(xOf(m_x), buttonOf(button), True, CurrentTime);
    sync();
}

void Display::release(Qt::MouseButton button)
{
    XTestFakeButtonEvent(xOf(m_x), buttonOf(button), False, CurrentTime);
    sync();
}

void Display::click(const QPoint &at, Qt::MouseButton button)
{
    // Two clicks at one place within the double-click time make a double
    // click, which a person clicking twice on purpose does not mean: the
    // second waits that long.
    if ((at - m_lastClick).manhattanLength() < 8) {
        while (m_sinceClick.elapsed() < 500) {
            QTest::qWait(int(500 - m_sinceClick.elapsed()));
        }
    }
    press(at, button);
    release(button);
    // Both are updated after the release, so the pause before the next click counts from the end
    // of this one.
    m_lastClick = at;
    m_sinceClick.restart();
}

// X reports a wheel notch as a press and release of a button, 4 for up and 5 for down. With -3
// button 5 goes three times; with 0 only the pointer moves.
void Display::wheel(const QPoint &at, int notches)
{
    moveTo(at);
    const unsigned button = notches > 0 ? 4 : 5;
    for (int i = 0; i < std::abs(notches); ++i) {
        XTestFakeButtonEvent(xOf(m_x), button, True, CurrentTime);
        XTestFakeButtonEvent(xOf(m_x), button, False, CurrentTime);
    }
    sync();
}

// Does not sync, so that callers can send a whole chord or character and sync once after it.
void Display::keyDown(unsigned keycode, bool down)
{
    XTestFakeKeyEvent(xOf(m_x), keycode, down ? True : False, CurrentTime);
}

void Display::key(const QString &combination)
{
    // All parts are turned into key codes before any key goes down, so an unknown name throws
    // while no modifier is held.
    QList<unsigned> codes;
    // The plus sign separates the parts, so the key itself has to be written by its X name, plus.
    for (const QString &part : combination.split(QLatin1Char('+'))) {
        QString name = part;
        const QString lower = part.toLower();
        if (lower == QLatin1String("ctrl") || lower == QLatin1String("control")) {
            name = QStringLiteral("Control_L");
        } else if (lower == QLatin1String("shift")) {
            name = QStringLiteral("Shift_L");
        } else if (lower == QLatin1String("alt")) {
            name = QStringLiteral("Alt_L");
        }
        // Apart from the modifiers replaced above, names are X keysym names, in which case
        // matters: "Return" and "a" are found, "return" is not.
        const KeySym sym = XStringToKeysym(name.toLatin1().constData());
        const unsigned code = sym == NoSymbol ? 0 : XKeysymToKeycode(xOf(m_x), sym);
        if (code == 0) {
            throw Stuck("no key " + part.toStdString());
        }
        codes << code;
    }
    // For "ctrl+shift+s" the order is Control, Shift, s down and then s, Shift, Control up, so
    // both modifiers are held for as long as the s is.
    for (unsigned code : codes) {
        keyDown(code, true);
    }
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) {
        keyDown(*it, false);
    }
    sync();
}

void Display::type(const QString &text)
{
    ::Display *x = xOf(m_x);
    const unsigned shift = XKeysymToKeycode(x, XK_Shift_L);
    // UCS-4 makes one number of a surrogate pair, so a character beyond U+FFFF is typed as one key
    // and not as two halves.
    for (const uint ucs : text.toUcs4()) {
        // Keysyms for Latin-1 equal the code point, and other characters are the code point with
        // 0x01000000 set: é is 0xe9, while € (U+20AC) is 0x010020ac. Line break and tab go to the
        // Return and Tab keys.
        KeySym sym = ucs == '\n' ? XK_Return : ucs == '\t' ? XK_Tab : (ucs >= 0x20 && ucs < 0x100) ? KeySym(ucs)
                                                                                                  : 0x01000000 | ucs;
        unsigned code = XKeysymToKeycode(x, sym);
        bool shifted = false;
        if (code != 0) {
            // Level 0 is what the key gives alone and level 1 what it gives with Shift. For "A"
            // the key gives "a" at level 0 and "A" at level 1, so Shift is held; for "a" level 0
            // already matches.
            shifted = XkbKeycodeToKeysym(x, KeyCode(code), 0, 0) != sym &&
                      XkbKeycodeToKeysym(x, KeyCode(code), 0, 1) == sym;
        } else {
            // A character the keyboard map lacks goes on a key that has no
            // symbol, which keeps it for the rest of the run.
            int low = 0;
            int high = 0;
            XDisplayKeycodes(x, &low, &high);
            int perCode = 0;
            // The answer is one flat array with perCode symbols for each key, so key c starts at
            // (c - low) * perCode: with low 8 and 7 symbols a key, key 10 starts at 14.
            KeySym *map = XGetKeyboardMapping(x, KeyCode(low), high - low + 1, &perCode);
            // Searched from the highest code down, stopping at the first key whose symbols are all
            // NoSymbol.
            for (int c = high; c >= low && code == 0; --c) {
                bool empty = true;
                for (int i = 0; i < perCode; ++i) {
                    empty = empty && map[(c - low) * perCode + i] == NoSymbol;
                }
                if (empty) {
                    code = unsigned(c);
                }
            }
            XFree(map);
            if (code == 0) {
                throw Stuck("no spare key for U+" + QString::number(ucs, 16).toStdString());
            }
            // The same symbol at both levels makes the result independent of Shift, so shifted can
            // stay false for such a key.
            KeySym both[2] = {sym, sym};
            XChangeKeyboardMapping(x, int(code), 2, both, 1);
            // The server has to have taken the new mapping before the key event, as the program
            // looks the symbol up from the key code it receives.
            sync();
        }
        if (shifted) {
            keyDown(shift, true);
        }
        keyDown(code, true);
        keyDown(code, false);
        if (shifted) {
            keyDown(shift, false);
        }
        sync();
    }
}

QImage Display::grab(const QRect &area) const
{
    ::Display *x = xOf(m_x);
    const Window root = DefaultRootWindow(x);
    XWindowAttributes attributes;
    XGetWindowAttributes(x, root, &attributes);
    const QRect whole(0, 0, attributes.width, attributes.height);
    // A null area stands for the whole screen. Other areas are cut to the root window, because
    // XGetImage fails with an X error when asked for pixels outside it: on 1280x800, an area at
    // 1200,700 of 200x200 becomes 80x100.
    const QRect r = area.isNull() ? whole : area & whole;
    if (r.isEmpty()) {
        return QImage();
    }
    XImage *image = XGetImage(x, root, r.x(), r.y(), unsigned(r.width()), unsigned(r.height()), AllPlanes, ZPixmap);
    if (!image) {
        return QImage();
    }
    QImage picture;
    // Only 32-bit pixels are converted; another depth gives a null picture. The QImage built here
    // merely points at the XImage's memory, so it is copied before XDestroyImage frees that.
    if (image->bits_per_pixel == 32) {
        picture = QImage(reinterpret_cast<const uchar *>(image->data), r.width(), r.height(), image->bytes_per_line,
                         QImage::Format_RGB32)
                      .copy();
    }
    XDestroyImage(image);
    return picture;
}

bool Display::startWindowManager(QString *why, bool *missing)
{
    *missing = false;
    // missing is set only when the executable is not found, which lets a caller tell an absent
    // package from one that failed to start. Both cases return false with a reason.
    const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    if (openbox.isEmpty()) {
        *missing = true;
        *why =
            QStringLiteral("Openbox is not installed (package openbox, which scripts/install-deps installs)");
        return false;
    }
    if (!m_windowManagerHome.isValid()) {
        *why = QStringLiteral("no home for the window manager");
        return false;
    }
    // Its settings are Openbox's defaults: a home of its own, without the
    // user's.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_name);
    env.insert(QStringLiteral("HOME"), m_windowManagerHome.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_windowManagerHome.path() + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), m_windowManagerHome.path() + QStringLiteral("/.cache"));
    // Without this the window manager would inherit the session bus of whoever runs the tests.
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    m_windowManager.setProcessEnvironment(env);
    // Both channels are merged so that the failure message further down can quote everything the
    // process wrote.
    m_windowManager.setProcessChannelMode(QProcess::MergedChannels);
    m_windowManager.start(openbox, {QStringLiteral("--sm-disable")});
    if (!m_windowManager.waitForStarted(Wait)) {
        *why = QStringLiteral("Openbox did not start: %1").arg(m_windowManager.errorString());
        return false;
    }
    // A window manager that took the display names its check window on the
    // root window (EWMH _NET_SUPPORTING_WM_CHECK).
    ::Display *x = xOf(m_x);
    const Atom check = XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", False);
    QElapsedTimer clock;
    clock.start();
    // waitForStarted only says that the process runs, not that it manages windows yet. The loop
    // also ends as soon as the process exits, so an early failure does not use up the whole wait.
    while (clock.elapsed() < Wait && m_windowManager.state() == QProcess::Running) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char *data = nullptr;
        // XGetWindowProperty returns Success for an absent property as well, with type None and no
        // items, so type and count have to be checked too.
        const bool found = XGetWindowProperty(x, DefaultRootWindow(x), check, 0, 1, False, XA_WINDOW, &type,
                                              &format, &count, &after, &data) == Success &&
                           type == XA_WINDOW && count == 1;
        // Freed on each round, matching or not, since Xlib may allocate a buffer even for an
        // answer that is no use here.
        if (data) {
            XFree(data);
        }
        if (found) {
            return true;
        }
        // qWait runs the event loop, which is how QProcess learns of an exit and the state tested
        // by the loop changes.
        QTest::qWait(20);
    }
    *why = QStringLiteral("Openbox did not take the display: %1")
               .arg(QString::fromLocal8Bit(m_windowManager.readAll()).right(2000));
    return false;
}

bool Display::startTray(QString *why, bool *missing)
{
    *missing = false;
    const QString trayer = QStandardPaths::findExecutable(QStringLiteral("trayer"));
    if (trayer.isEmpty()) {
        *missing = true;
        *why = QStringLiteral("trayer is not installed (package trayer, which scripts/install-deps installs)");
        return false;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Only the display differs from the environment of the tests; unlike the window manager, the
    // tray gets no home of its own.
    env.insert(QStringLiteral("DISPLAY"), m_name);
    m_tray.setProcessEnvironment(env);
    m_tray.setProcessChannelMode(QProcess::MergedChannels);
    m_tray.start(trayer, {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--widthtype"),
                          QStringLiteral("pixel"), QStringLiteral("--width"), QStringLiteral("200"),
                          QStringLiteral("--height"), QStringLiteral("32")});
    if (!m_tray.waitForStarted(Wait)) {
        *why = QStringLiteral("trayer did not start: %1").arg(m_tray.errorString());
        return false;
    }
    // The tray is the owner of the screen's tray selection (the system
    // tray protocol's _NET_SYSTEM_TRAY_S<screen>).
    ::Display *x = xOf(m_x);
    // On screen 0 the name is _NET_SYSTEM_TRAY_S0.
    const Atom selection =
        XInternAtom(x, QByteArray("_NET_SYSTEM_TRAY_S" + QByteArray::number(DefaultScreen(x))).constData(), False);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < Wait && m_tray.state() == QProcess::Running) {
        // The selection has no owner until the tray takes it, and a program finds the tray through
        // that owner, so icons can be docked only from then on.
        if (XGetSelectionOwner(x, selection) != None) {
            return true;
        }
        QTest::qWait(20);
    }
    *why = QStringLiteral("trayer took no tray: %1").arg(QString::fromLocal8Bit(m_tray.readAll()).right(2000));
    return false;
}

namespace {

// Windows may go while the tree is walked (a program closes one): their
// errors are no failure of the walk.
int ignoreXError(::Display *, XErrorEvent *)
{
    // Xlib ignores the value. What counts is that the handler returns, as the default one prints
    // the error and ends the process.
    return 0;
}

} // namespace

QList<QRect> Display::trayIcons(qint64 pid)
{
    ::Display *x = xOf(m_x);
    const Window root = DefaultRootWindow(x);
    const Atom pidAtom = XInternAtom(x, "_NET_WM_PID", False);
    // Gives the process that a window claims in _NET_WM_PID, or -1 if the property is absent or of
    // another type.
    const auto processOf = [&](Window w) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char *data = nullptr;
        qint64 process = -1;
        if (XGetWindowProperty(x, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
                Success &&
            type == XA_CARDINAL && format == 32 && count == 1) {
            // Xlib hands over 32-bit properties as an array of long, even where a long has 64
            // bits, hence the cast to unsigned long.
            process = qint64(reinterpret_cast<unsigned long *>(data)[0]);
        }
        if (data) {
            XFree(data);
        }
        return process;
    };
    QList<QRect> icons;
    // The icons are the process's windows inside the tray's (its class:
    // "trayer"), which the tray shows.
    std::function<void(Window, bool)> walk = [&](Window w, bool inTray) {
        // A match ends the descent, so windows nested in an icon add no second rectangle. An icon
        // window that is not viewable ends it too, but adds nothing.
        if (inTray && processOf(w) == pid) {
            XWindowAttributes attributes;
            int rootX = 0;
            int rootY = 0;
            Window child = 0;
            // A window's own position is relative to its parent, so its corner is translated to
            // the root to get screen coordinates.
            if (XGetWindowAttributes(x, w, &attributes) && attributes.map_state == IsViewable &&
                XTranslateCoordinates(x, w, root, 0, 0, &rootX, &rootY, &child)) {
                icons.append(QRect(rootX, rootY, attributes.width, attributes.height));
            }
            return;
        }
        XClassHint hint{};
        // The class is asked for only while outside the tray. Once the tray's window is found,
        // everything beneath it inherits inTray.
        if (!inTray && XGetClassHint(x, w, &hint)) {
            inTray = hint.res_class && qstrcmp(hint.res_class, "trayer") == 0;
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
        Window rootOfTree = 0;
        Window parent = 0;
        Window *children = nullptr;
        unsigned count = 0;
        if (XQueryTree(x, w, &rootOfTree, &parent, &children, &count)) {
            for (unsigned i = 0; i < count; ++i) {
                walk(children[i], inTray);
            }
        }
        if (children) {
            XFree(children);
        }
    };
    // The first sync lets errors of earlier requests reach the previous handler; the second
    // collects those of the walk before that handler returns. The handler is one for the whole
    // process, so it should stay replaced no longer than the walk.
    XSync(x, False);
    const auto previous = XSetErrorHandler(ignoreXError);
    walk(root, false);
    XSync(x, False);
    XSetErrorHandler(previous);
    return icons;
}

namespace {

// Asks the window manager for `request` (an EWMH message) on the top-level
// window `xid`, with its first two data words.
void askWindowManager(::Display *x, quint64 xid, const char *request, long first, long second)
{
    // Zeroed first, so the data words that are not set go out as 0.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = Window(xid);
    event.xclient.message_type = XInternAtom(x, request, False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = first;
    event.xclient.data.l[1] = second;
    // Sent to the root window with the two substructure masks, which is where a window manager
    // listens; the window meant is named inside the event. The window itself does not receive the
    // message.
    XSendEvent(x, DefaultRootWindow(x), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

// The source of a request: a pager or taskbar.
constexpr long FromTaskbar = 2;

} // namespace

void Display::activateAsTaskbar(quint64 xid)
{
    // For this message the source comes first and the time second; closeAsTaskbar passes them the
    // other way round, as _NET_CLOSE_WINDOW has them. Swapping either would give the manager a
    // wrong source.
    askWindowManager(xOf(m_x), xid, "_NET_ACTIVE_WINDOW", FromTaskbar, CurrentTime);
    sync();
}

void Display::closeAsTaskbar(quint64 xid)
{
    askWindowManager(xOf(m_x), xid, "_NET_CLOSE_WINDOW", CurrentTime, FromTaskbar);
    // The sync gets the request to the server, but the window manager and the program act on it
    // later, so a caller has to wait for the window to go.
    sync();
}

QString Display::managedState(quint64 xid)
{
    ::Display *x = xOf(m_x);
    const Atom wmState = XInternAtom(x, "WM_STATE", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char *data = nullptr;
    long state = -1;
    // The type of this property is WM_STATE itself, not a standard type. The first of its two
    // words is the state and the second an icon window, which is not used.
    if (XGetWindowProperty(x, Window(xid), wmState, 0, 2, False, wmState, &type, &format, &count, &after,
                           &data) == Success &&
        type == wmState && format == 32 && count >= 1) {
        state = reinterpret_cast<long *>(data)[0];
    }
    if (data) {
        XFree(data);
    }
    // A window without the property keeps -1 and reads as withdrawn, the same as one whose state
    // says so.
    switch (state) {
    case NormalState:
        return QStringLiteral("normal");
    case IconicState:
        return QStringLiteral("iconic");
    default:
        return QStringLiteral("withdrawn");
    }
}

// Where the window's content begins on the screen. A managed window usually sits inside a frame,
// so its own x and y would be relative to that frame; translating to the root takes the frame into
// account.
QPoint Display::placeOf(quint64 xid)
{
    ::Display *x = xOf(m_x);
    int rootX = 0;
    int rootY = 0;
    Window child = 0;
    XTranslateCoordinates(x, Window(xid), DefaultRootWindow(x), 0, 0, &rootX, &rootY, &child);
    return QPoint(rootX, rootY);
}

// ---- ScreenWatch ------------------------------------------------------------------------------

ScreenWatch::ScreenWatch(const Display &display)
{
    const QByteArray name = display.name().toLatin1();
    // The thread opens a connection of its own and gets the name by value, so it shares neither
    // the Display object nor its connection with the test's thread.
    m_thread = std::thread([this, name] {
        ::Display *x = XOpenDisplay(name.constData());
        if (!x) {
            return;
        }
        const Window root = DefaultRootWindow(x);
        XWindowAttributes attributes;
        // Read once, so the watch takes the screen to keep its size for as long as it runs.
        XGetWindowAttributes(x, root, &attributes);
        QElapsedTimer clock;
        clock.start();
        while (!m_stop) {
            const qint64 lookStarted = clock.elapsed();
            XImage *image = XGetImage(x, root, 0, 0, unsigned(attributes.width), unsigned(attributes.height),
                                      AllPlanes, ZPixmap);
            if (!image) {
                break;
            }
            // A look counts as empty only if every sampled pixel is black, and the first other
            // pixel ends the search. On 1280x800 that is 320 by 200 samples at most.
            bool shown = false;
            // Every fourth pixel of every fourth row: a window is larger.
            for (int y = 0; y < attributes.height && !shown; y += 4) {
                for (int px = 0; px < attributes.width && !shown; px += 4) {
                    // Only the low 24 bits hold colour; the top byte of a 32-bit pixel is left
                    // out, since it may be set on a black screen.
                    shown = (XGetPixel(image, px, y) & 0xffffff) != 0;
                }
            }
            XDestroyImage(image);
            ++m_looks;
            if (!shown) {
                const qint64 at = clock.elapsed();
                ++m_empty;
                // The exchange succeeds only while the stored value is still -1, so the first
                // empty look keeps its time and later ones move just m_lastEmpty. A failed
                // exchange overwrites none, which is why it is set anew here. Times are
                // milliseconds since the watch began.
                qint64 none = -1;
                m_firstEmpty.compare_exchange_strong(none, at);
                m_lastEmpty = at;
            }
            // The X server answers one client at a time, and a look at the
            // whole screen is a large answer: between looks it is left to
            // the program for at least as long as the look took, or the
            // program's own requests (creating and drawing its windows) wait
            // behind a stream of looks where the cores are few.
            const qint64 took = clock.elapsed() - lookStarted;
            // A look of 40 ms is followed by 40 ms of rest, one of 2 ms by 10.
            std::this_thread::sleep_for(std::chrono::milliseconds(std::max<qint64>(took, 10)));
        }
        XCloseDisplay(x);
    });
}

ScreenWatch::~ScreenWatch()
{
    stop();
}

// May be called more than once: after the join the thread is no longer joinable, so the
// destructor's call does nothing further. It can block for the look and the rest in progress.
// Joining has to come before the members go, as the thread writes to them.
void ScreenWatch::stop()
{
    m_stop = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

// ---- Program ----------------------------------------------------------------------------------

Program::Program(Display &display, const QString &home) : m_display(display), m_home(home)
{
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // This collects output whenever the event loop runs. Methods that need the latest output also
    // call readOutput() themselves, as the signal may not have come yet.
    QObject::connect(&m_process, &QProcess::readyRead, [this] { readOutput(); });
}

Program::~Program()
{
    stop();
}

QString Program::dataFolder() const
{
    return m_home + QStringLiteral("/AppData/Local/VELK/KestrowTransmission/Data");
}

QString Program::settingsFile() const
{
    return dataFolder() + QStringLiteral("/KestrowTransmission.ini");
}

// Keys already in the file and not in values stay as they are. QSettings writes the file out when
// it is destroyed, so the settings are on disk when this returns.
void Program::writeSettings(const QVariantMap &values) const
{
    QDir().mkpath(dataFolder());
    QSettings settings(settingsFile(), QSettings::IniFormat);
    for (auto it = values.begin(); it != values.end(); ++it) {
        settings.setValue(it.key(), it.value());
    }
}

QProcessEnvironment Program::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // As the program runs on a desktop: a window system, its own scaling.
    for (const char *name : {"QT_QPA_PLATFORM", "QT_QUICK_BACKEND", "QT_SCALE_FACTOR", "GTEST_FILTER",
                             "GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX", "KESTROW_PASSWORD"}) {
        // A platform such as offscreen, inherited from the test run, would keep the program's
        // windows off the X display altogether.
        env.remove(QString::fromLatin1(name));
    }
    env.insert(QStringLiteral("DISPLAY"), m_display.name());
    env.insert(QStringLiteral("HOME"), m_home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_home + QStringLiteral("/.local/share"));
    // The folder is made here because programs expect TMPDIR to exist and do not create it.
    QDir(m_home).mkpath(QStringLiteral("tmp"));
    env.insert(QStringLiteral("TMPDIR"), m_home + QStringLiteral("/tmp"));
    // No desktop secret store: the sign-in token stays in the settings file.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/kestrow-no-bus"));
    // Makes Mesa draw on the processor, so the picture does not depend on the graphics hardware of
    // the machine.
    env.insert(QStringLiteral("LIBGL_ALWAYS_SOFTWARE"), QStringLiteral("1"));
    const QString plugins = QStringLiteral(KESTROW_JOURNEY_PLUGINS);
    const QString before = env.value(QStringLiteral("QT_PLUGIN_PATH"));
    // The probe's folder is searched first and a path already set is kept behind it: "/a" before
    // "/b" gives "/a:/b".
    env.insert(QStringLiteral("QT_PLUGIN_PATH"), before.isEmpty() ? plugins : plugins + QLatin1Char(':') + before);
    // Qt loads generic plugins named here when the application starts, which gets the probe into
    // the program without the program asking for it. The next variable gives it the folder in
    // which connectProbe() looks for its socket.
    env.insert(QStringLiteral("QT_QPA_GENERIC_PLUGINS"), QStringLiteral("kestrowprobe"));
    env.insert(QStringLiteral("KESTROW_PROBE_DIR"), m_probeDir.path());
    env.insert(QStringLiteral("KESTROW_LOG_TO_STDERR"), QStringLiteral("1"));
    return env;
}

bool Program::launch(const QString &program, const QStringList &arguments, const QProcessEnvironment &env,
                     QString *why)
{
    if (m_process.state() != QProcess::NotRunning) {
        *why = QStringLiteral("the program is still running");
        return false;
    }
    if (!m_probeDir.isValid()) {
        *why = QStringLiteral("no folder for the probe");
        return false;
    }
    // The rest of the previous run's output is fetched and moved aside before the buffer is
    // cleared: output() speaks of the present run alone, while the warnings and reports cover the
    // earlier ones too.
    readOutput();
    m_earlierOutput += m_output;
    m_output.clear();
    // Instance and process id belong to the previous run. An old id left here could make stop()
    // signal an unrelated process that has since been given the number.
    m_instance.clear();
    m_pid = 0;
    m_probe.abort();
    m_process.setProcessEnvironment(env);
    // A session of its own, so that stop() reaches everything it started.
    m_process.start(QStringLiteral("setsid"), QStringList{program} + arguments);
    // This only tells that setsid was started. A program that setsid cannot run shows up
    // afterwards, as an exit noticed by connectProbe().
    if (!m_process.waitForStarted(Wait)) {
        *why = QStringLiteral("%1 did not start: %2").arg(program, m_process.errorString());
        return false;
    }
    // When this fails the process may still be running; stop() or the destructor ends it.
    if (!connectProbe(60000)) {
        *why = QStringLiteral("the program's probe did not answer; the program wrote:\n%1").arg(output().right(3000));
        return false;
    }
    return true;
}

bool Program::start(const QStringList &arguments, QString *why)
{
    return launch(QStringLiteral(KESTROW_PROGRAM), arguments, environment(), why);
}

// Goes through the same launch as start(), so the probe's settings reach the program through the
// script's environment. The process id the probe reports can therefore differ from the one
// QProcess knows.
bool Program::startRunScript(const QStringList &arguments, quint16 cloudPort, QString *why)
{
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("KESTROW_BUILD_DIR"), QStringLiteral(KESTROW_BINARY_DIR));
    env.insert(QStringLiteral("KESTROW_CLOUD_PORT"), QString::number(cloudPort));
    env.insert(QStringLiteral("KESTROW_NO_BUILD"), QStringLiteral("1"));
    // What the run command's cloud keeps between runs: the journey's own,
    // in the user's home, never what a developer's runs left in the build.
    env.insert(QStringLiteral("KESTROW_CLOUD_KEEP"), m_home + QStringLiteral("/cloudsim"));
    return launch(QStringLiteral(KESTROW_SOURCE_DIR "/scripts/run"), arguments, env, why);
}

bool Program::running() const
{
    return m_process.state() != QProcess::NotRunning;
}

// Returns the exit code, or -1 both when the program is still running after the wait and when it
// was ended by a signal. A caller that needs to tell these apart can ask running().
int Program::waitForExit(int ms)
{
    if (running() && !kestrow_test::waitFor([this] { return !running(); }, ms)) {
        return -1;
    }
    readOutput();
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

void Program::stop()
{
    // Dropped even if the process has already ended, so that no old connection is left behind.
    m_probe.abort();
    if (!running()) {
        return;
    }
    // setsid made the process the leader of a group that bears its own id, and kill with a
    // negative number addresses the whole group. The id is taken now because processId() is 0 once
    // the process has ended.
    const pid_t group = pid_t(m_process.processId());
    // The id from the probe is that of the program itself, which is signalled directly as well, in
    // case it is no longer in that group.
    if (m_pid > 0) {
        ::kill(pid_t(m_pid), SIGTERM);
    }
    ::kill(-group, SIGTERM);
    // SIGKILL leaves a process no chance to finish, and a leak report is written at exit, so it is
    // used only after the long wait has run out.
    if (!kestrow_test::waitForFinished(m_process, 20000)) {
        ::kill(-group, SIGKILL);
        m_process.waitForFinished(5000);
    }
    readOutput();
}

void Program::readOutput()
{
    // Nothing to read before the first start (QProcess warns of a device
    // not open); after a run it holds the rest of that run's output.
    if (m_process.isOpen()) {
        m_output += m_process.readAll();
    }
}

QString Program::output()
{
    readOutput();
    // Decoded from all the bytes each time, so a character that arrived split over two reads still
    // comes out whole.
    return QString::fromUtf8(m_output);
}

QStringList Program::qmlWarnings()
{
    // The engine names the document and line first: "qrc:/qml/...qml:122:27:
    // QML ...", "file:///...qml:12: TypeError: ...", "<Unknown File>: ...".
    static const QRegularExpression warning(QStringLiteral("^(?:(?:qrc|file):/\\S*\\.qml(?::\\d+)*|<Unknown File>):"));
    QStringList found;
    // Covers earlier runs and the present one. Each line is matched by itself, so the caret means
    // the start of a line, and a document named in the middle of a message does not count.
    for (const QString &line : QString::fromUtf8(m_earlierOutput + output().toUtf8()).split(QLatin1Char('\n'))) {
        if (warning.match(line).hasMatch()) {
            found << line;
        }
    }
    return found;
}

QStringList Program::sanitizerReports()
{
    // "==1234==ERROR: LeakSanitizer: detected memory leaks", and UBSan's
    // "file.cpp:12:3: runtime error: load of value 7, ...".
    static const QRegularExpression report(
        QStringLiteral("^==\\d+==ERROR: \\w+Sanitizer:|: runtime error: "));
    QStringList found;
    // The caret belongs to the first alternative only; the second is looked for anywhere in the
    // line, because a file name and position come before it.
    for (const QString &line : QString::fromUtf8(m_earlierOutput + output().toUtf8()).split(QLatin1Char('\n'))) {
        if (report.match(line).hasMatch()) {
            found << line;
        }
    }
    return found;
}

// Searches the present run only, unlike the warnings and reports above.
QStringList Program::outputLines(const QString &part)
{
    QStringList lines;
    for (const QString &line : output().split(QLatin1Char('\n'))) {
        if (line.contains(part)) {
            lines << line;
        }
    }
    return lines;
}

bool Program::connectProbe(int ms)
{
    QElapsedTimer clock;
    clock.start();
    do {
        // Sockets are not regular files, and QDir lists them only with the System filter.
        const QStringList sockets = QDir(m_probeDir.path()).entryList({QStringLiteral("probe-*")}, QDir::System);
        // The folder is shared by all launches, so a socket of an earlier run may still lie in it.
        // A name counts only when something behind it accepts the connection and answers the
        // greeting.
        for (const QString &name : sockets) {
            m_probe.abort();
            m_probe.connectToServer(m_probeDir.filePath(name));
            if (!m_probe.waitForConnected(2000)) {
                continue;
            }
            m_probe.write("{\"op\":\"hello\"}\n");
            if (!m_probe.waitForBytesWritten(5000)) {
                continue;
            }
            // An answer may arrive in pieces, so this waits on until a whole line is there or no
            // more comes in time. What is left after a timeout does not parse, gives an empty
            // object and leads on to the next socket.
            while (!m_probe.canReadLine() && m_probe.waitForReadyRead(10000)) {
            }
            const QJsonObject hello = QJsonDocument::fromJson(m_probe.readLine()).object();
            if (!hello.isEmpty()) {
                // The greeting is where process id and instance are learned, on the first
                // connection and on each later one.
                m_pid = hello.value(QLatin1String("pid")).toVariant().toLongLong();
                m_instance = hello.value(QLatin1String("instance")).toString();
                return true;
            }
        }
        // A program that has ended will open no socket, so the remaining time is not waited out.
        // The test comes after the attempt, so at least one attempt is made however short the
        // time.
        if (!running()) {
            return false;
        }
        QTest::qWait(50);
    } while (clock.elapsed() < ms);
    return false;
}

// One request, one answer. Any failure gives an empty object, which callers read as an empty list
// or a missing value and which they do not get as an error.
QJsonObject Program::ask(const QJsonObject &request)
{
    readOutput();
    // Connects anew if the connection was lost, for instance because the program restarted itself;
    // m_pid and m_instance then follow the new process.
    if (m_probe.state() != QLocalSocket::ConnectedState && !connectProbe(3000)) {
        return {};
    }
    // Compact JSON holds no raw line break, as those inside strings are escaped, so the one added
    // here marks the end of the request.
    m_probe.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    if (!m_probe.waitForBytesWritten(5000)) {
        m_probe.abort();
        return {};
    }
    while (!m_probe.canReadLine()) {
        if (!m_probe.waitForReadyRead(15000)) {
            // The connection is given up, because a late answer left in it would be taken for the
            // answer to the next request.
            m_probe.abort();
            return {};
        }
    }
    return QJsonDocument::fromJson(m_probe.readLine()).object();
}

bool Program::waitForNewInstance(const QString &previous, int ms)
{
    return waitUntil(
        [&] {
            if (m_probe.state() == QLocalSocket::ConnectedState) {
                // Asked, so that a probe that went away is noticed.
                ask(QJsonObject{{"op", "hello"}});
            }
            // Only connectProbe() sets m_instance, and the greeting sent above discards its
            // answer. The instance can thus change only through a new connection, made either here
            // or inside ask().
            return m_probe.state() != QLocalSocket::ConnectedState ? connectProbe(1000) && m_instance != previous
                                                                   : m_instance != previous;
        },
        ms);
}

QList<Item> Program::findAll(const Query &query)
{
    QList<Item> items;
    for (const QJsonValue &v : ask(query.request()).value(QLatin1String("items")).toArray()) {
        const QJsonObject o = v.toObject();
        Item item;
        item.name = o.value(QLatin1String("name")).toString();
        item.className = o.value(QLatin1String("class")).toString();
        item.text = o.value(QLatin1String("text")).toString();
        item.window = o.value(QLatin1String("window")).toString();
        item.enabled = o.value(QLatin1String("enabled")).toBool();
        // What lies off the screen the user does not see either.
        item.rect = QRect(o.value(QLatin1String("x")).toInt(), o.value(QLatin1String("y")).toInt(),
                          o.value(QLatin1String("w")).toInt(), o.value(QLatin1String("h")).toInt()) &
                    QRect(QPoint(0, 0), m_display.size());
        // rect is what can be seen: on a screen 1280 wide, an item at x 1270 of width 40 keeps 10.
        // Origin and size are left uncut, so that screenRect() can calculate from them and
        // scrollTo() can tell where an item out of view lies.
        item.origin = QPoint(o.value(QLatin1String("ox")).toInt(), o.value(QLatin1String("oy")).toInt());
        item.scale = o.value(QLatin1String("scale")).toDouble(1);
        item.size = QSize(o.value(QLatin1String("fw")).toInt(), o.value(QLatin1String("fh")).toInt());
        item.props = o.value(QLatin1String("props")).toObject();
        items.append(item);
    }
    return items;
}

// Fewer matches than the index asks for give a default Item, which callers recognise by found().
Item Program::find(const Query &query)
{
    const QList<Item> items = findAll(query);
    return query.index() < items.size() ? items.at(query.index()) : Item();
}

bool Program::waitUntil(const std::function<bool()> &condition, int ms)
{
    return kestrow_test::waitFor(condition, ms);
}

// Throws when the time is up, so the returned item needs no check. It may still be moving; what is
// to be clicked goes through settled().
Item Program::waitFor(const Query &query, int ms)
{
    Item found;
    waitUntil(
        [&] {
            found = find(query);
            return found.found();
        },
        ms);
    if (!found.found()) {
        throw Stuck("not shown: " + query.describe().toStdString());
    }
    return found;
}

// Nothing matching means gone, and an unanswered request also matches nothing, so this returns
// true once the program has ended.
bool Program::waitGone(const Query &query, int ms)
{
    return waitUntil([&] { return !find(query).found(); }, ms);
}

QJsonArray Program::windows()
{
    return ask(QJsonObject{{"op", "windows"}}).value(QLatin1String("windows")).toArray();
}

// Takes the first exposed window whose object name or class is the given one; a hidden one gives a
// null rectangle.
QRect Program::windowRect(const QString &name)
{
    for (const QJsonValue &w : windows()) {
        const QJsonObject o = w.toObject();
        if ((o.value(QLatin1String("name")).toString() == name ||
             o.value(QLatin1String("class")).toString() == name) &&
            o.value(QLatin1String("exposed")).toBool()) {
            return QRect(o.value(QLatin1String("x")).toInt(), o.value(QLatin1String("y")).toInt(),
                         o.value(QLatin1String("w")).toInt(), o.value(QLatin1String("h")).toInt());
        }
    }
    return QRect();
}

// Does not ask whether the window is exposed, so a minimised window is found as well and can be
// passed to activateAsTaskbar(). 0, which is no window in X, means there is none.
quint64 Program::windowId(const QString &name)
{
    for (const QJsonValue &w : windows()) {
        const QJsonObject o = w.toObject();
        if (o.value(QLatin1String("name")).toString() == name ||
            o.value(QLatin1String("class")).toString() == name) {
            // JSON numbers are doubles, which hold whole numbers exactly up to 2^53; X ids have at
            // most 32 bits.
            return quint64(o.value(QLatin1String("xid")).toDouble());
        }
    }
    return 0;
}

bool Program::windowShown(const QString &name)
{
    for (const QJsonValue &w : windows()) {
        const QJsonObject o = w.toObject();
        if ((o.value(QLatin1String("name")).toString() == name || o.value(QLatin1String("class")).toString() == name) &&
            o.value(QLatin1String("exposed")).toBool()) {
            return true;
        }
    }
    return false;
}

QStringList Program::texts(const QString &window)
{
    QStringList list;
    for (const QJsonValue &t : ask(QJsonObject{{"op", "texts"}, {"window", window}}).value(QLatin1String("texts")).toArray()) {
        list << t.toString();
    }
    return list;
}

Item Program::settled(const Query &query, int ms)
{
    // A person aims at what stands still: an item that moves (a pop-up
    // that opens with its entries on one another, then lays them out; a
    // list that grows) is clicked once it has stood for a moment.
    Item target;
    QRect last;
    QElapsedTimer still;
    waitUntil(
        [&] {
            target = find(query);
            // Each change of place, and each time the item is missing, starts the 150 ms again:
            // seen at 0 and moved at 100, it is taken from 250 on.
            if (!target.found() || target.rect != last) {
                last = target.rect;
                still.start();
                return false;
            }
            return still.elapsed() >= 150;
        },
        ms);
    // Only a missing item throws. One that still moves when the time is up is returned where it
    // was last seen.
    if (!target.found()) {
        throw Stuck("not shown: " + query.describe().toStdString());
    }
    return target;
}

Item Program::click(const Query &query, Qt::MouseButton button)
{
    Item target = settled(query, Wait);
    if (!target.enabled) {
        // A disabled item is given time to become enabled. It is settled anew on each round, as it
        // may have moved meanwhile and the click needs its latest place.
        waitUntil(
            [&] {
                target = settled(query, Wait);
                return target.enabled;
            },
            Wait);
    }
    if (!target.enabled) {
        throw Stuck("cannot click " + query.describe().toStdString() + " (disabled)");
    }
    m_display.click(target.centre(), button);
    // The item as it was before the click; what the click changed has to be looked up again.
    return target;
}

Item Program::hover(const Query &query)
{
    const Item target = settled(query, Wait);
    m_display.moveTo(target.centre());
    return target;
}

Item Program::scrollTo(const Query &item, const Query &area)
{
    // A copy, because evenHidden() changes the query, and the loop needs both: the plain one to
    // see whether the item is shown, this one to learn where it lies while it is not.
    Query anywhere = item;
    anywhere.evenHidden();
    Item target;
    const bool shown = waitUntil([&] {
        target = find(item);
        if (target.whole()) {
            return true;
        }
        const Item view = find(area);
        const Item away = find(anywhere);
        // Without the area, or while the item has no size yet, there is no direction to scroll in,
        // so this round only waits.
        if (!view.found() || away.size.isEmpty()) {
            return false;
        }
        // Below the area's middle: down (the wheel turned towards the user).
        const bool below = away.origin.y() + away.size.height() / 2 > view.centre().y();
        // One notch a round, then a new look. An item at y 900 and 40 high has its middle at 920,
        // below an area centred at 400, so the wheel turns down; should a notch go too far, the
        // next round turns it back.
        m_display.wheel(view.centre(), below ? -1 : 1);
        return false;
    });
    if (!shown) {
        throw Stuck("scrolling did not show " + item.describe().toStdString());
    }
    return target;
}

Item Program::drag(const Query &handle, const QPoint &by)
{
    // One move: a dragged window follows each move by where the pointer is
    // now against where the window was, and a second move before the
    // window system has told the program where the window went would count
    // the first again.
    const Item target = settled(handle, Wait);
    m_display.press(target.centre());
    // The distance counts from the handle's centre, so 0,40 drags straight down by 40 pixels.
    m_display.moveTo(target.centre() + by);
    m_display.release();
    return target;
}

// The number of clicks the program has received, or -1 when the probe gave no number; 0 is a real
// count and must not be mixed up with that.
qint64 Program::clicksTaken()
{
    const QJsonValue clicks = ask(QJsonObject{{"op", "clicks"}}).value(QLatin1String("clicks"));
    return clicks.isDouble() ? qint64(clicks.toDouble()) : -1;
}

std::function<bool()> Program::onItsWay(const Query &popup)
{
    // A pop-up that is just opening may not count as shown yet, so hidden ones are searched too,
    // and the visible property tells one that was opened from one that is closed.
    Query anyState = popup;
    anyState.evenHidden().reading({QStringLiteral("visible")});
    // The query is captured by value as the function outlives this call; the Program is captured
    // by pointer and has to outlive the function.
    return [this, anyState] {
        const QList<Item> items = findAll(anyState);
        return std::any_of(items.begin(), items.end(),
                           [](const Item &i) { return i.props.value(QLatin1String("visible")).toBool(); });
    };
}

void Program::clickUntil(const Query &query, const std::function<bool()> &done, int ms,
                         const std::function<bool()> &pending)
{
    QElapsedTimer clock;
    clock.start();
    bool taken = false;
    bool opening = false;
    do {
        // Read before the click, so that a higher count afterwards proves the program received it.
        const qint64 before = clicksTaken();
        click(query);
        QElapsedTimer sinceClick;
        sinceClick.start();
        // waitUntil returns true both when done() holds and when it is time to click again, so the
        // outcome is kept apart here.
        bool finished = false;
        // What the probe sees may precede the click: a busy machine's
        // program may take it later, or take it and show what it opens late.
        waitUntil(
            [&] {
                finished = done();
                // For the first two seconds only done() counts; after that the round may also end
                // in another click.
                if (finished || sinceClick.elapsed() < 2000) {
                    return finished;
                }
                const qint64 now = clicksTaken();
                // Without a count on either side the click is taken to have arrived, as waiting
                // for proof would then not end. With 4 before, a count still at 4 keeps waiting,
                // and 5 means it was received.
                taken = before < 0 || now < 0 || now > before;
                opening = taken && pending && pending();
                // Clicks again only if the program had the click and nothing is on its way.
                // Repeating it sooner could undo the first, for instance by closing the menu it
                // opens.
                return taken && !opening;
            },
            int(qMax<qint64>(2000, ms - clock.elapsed())));
        if (finished) {
            return;
        }
    } while (clock.elapsed() < ms);
    // The added reason describes the last round.
    throw Stuck("clicking " + query.describe().toStdString() + " did not take" +
                (!taken    ? std::string(" (the program never took the click)")
                 : opening ? std::string(" (what it opened stayed on its way)")
                           : std::string()));
}

bool Program::hasFocus(const Item &item)
{
    const QJsonObject focus = ask(QJsonObject{{"op", "focus"}});
    const QString window = focus.value(QLatin1String("window")).toString();
    // Item.window may hold the window's object name or its class, so both are compared.
    if (window != item.window && focus.value(QLatin1String("windowClass")).toString() != item.window) {
        return false;
    }
    // The name is looked for in the whole chain, so focus on something the chain lists together
    // with the item also counts. An item without a name has nothing to compare, and focus in its
    // window is enough.
    return item.name.isEmpty() || focus.value(QLatin1String("chain")).toArray().contains(item.name);
}

void Program::typeInto(const Query &field, const QString &text)
{
    // A click that a busy machine's window system has not yet handed to the
    // window does not take: clicked again, as a person would, until the
    // field has the focus.
    QElapsedTimer clock;
    clock.start();
    bool focused = false;
    while (!focused && clock.elapsed() < Wait) {
        const Item target = click(field);
        // Each click has two seconds to bring the focus before the field is clicked again.
        focused = waitUntil([&] { return hasFocus(target); }, 2000);
    }
    if (!focused) {
        throw Stuck("no focus in " + field.describe().toStdString());
    }
    // Selects what the field holds so that the first character typed replaces it. An empty text
    // types nothing, and the old content stays selected.
    m_display.key(QStringLiteral("ctrl+a"));
    m_display.type(text);
}

QImage Program::grabWindow(const QString &window)
{
    for (const QJsonValue &w : windows()) {
        const QJsonObject o = w.toObject();
        if (o.value(QLatin1String("name")).toString() == window || o.value(QLatin1String("class")).toString() == window) {
            // Copies the window's place on the screen, not the window itself, so whatever lies
            // over it is in the picture too and parts beyond the screen's edge are cut off. No
            // window of that name or class gives a null picture.
            return m_display.grab(QRect(o.value(QLatin1String("x")).toInt(), o.value(QLatin1String("y")).toInt(),
                                        o.value(QLatin1String("w")).toInt(), o.value(QLatin1String("h")).toInt()));
        }
    }
    return QImage();
}

} // namespace journey
