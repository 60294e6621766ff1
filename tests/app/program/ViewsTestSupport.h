#pragma once
// What the views tests share: the process's Application against the cloud
// simulator, finding and clicking the documents' items, and pictures of the
// windows in both languages for the contact sheets.
#include "Application.h"
#include "CloudSimulator.h"
#include "I18n.h"
#include "qt_wait.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QPair>
#include <QPointer>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>
#include <QTest>
#include <QVariant>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <sys/types.h>

namespace viewstest {

constexpr int Wait = 30000; // ms: generous, for a loaded machine

extern Application *app;
extern CloudSimulator *sim; // null in a run that uses the cloud of another (teams-member)
// The accounts of the simulator's data for these tests.
extern const char *const Account; // signs in through the view (its password meets the rule)
extern const char *const Password;
extern const char *const Inviter; // owns the team that invites Account
// The account whose token an earlier run stored, and that token (hex).
extern const char *const TokenAccount;
extern const char *const StoredToken;
// The program and arguments of each restart the program asked for (the
// process is not started).
extern QList<QPair<QString, QStringList>> restarts;
// Tokens the simulator's data gives Account and Inviter (hex).
extern const char *const AccountToken;
extern const char *const InviterToken;
// Why the run's keyring (scenario keyring-locked) could not be had; empty
// when it runs.
extern QString keyringMissing;
// Scenario keyring-locked-late: the keyring daemon, stopped before the
// program started; it answers once the test lets it go on (SIGCONT).
extern pid_t keyringStopped;

// The top-level window whose objectName is `name` (shown or not), or null.
inline QQuickWindow *window(const QString &name)
{
    for (QWindow *w : QGuiApplication::topLevelWindows()) {
        if (w->objectName() == name) {
            if (auto *quick = qobject_cast<QQuickWindow *>(w)) {
                return quick;
            }
        }
    }
    return nullptr;
}

// The first object below `root` that `match` takes, looking through both
// the object tree and the item tree (pop-ups, loaded pages and reparented
// content live in either), nearest first.
inline QObject *findIf(QObject *root, const std::function<bool(QObject *)> &match)
{
    if (!root) {
        return nullptr;
    }
    QList<QObject *> queue{root};
    QSet<QObject *> seen;
    while (!queue.isEmpty()) {
        QObject *o = queue.takeFirst();
        if (!o || seen.contains(o)) {
            continue;
        }
        seen.insert(o);
        if (o != root && match(o)) {
            return o;
        }
        for (QObject *child : o->children()) {
            queue.append(child);
        }
        if (auto *item = qobject_cast<QQuickItem *>(o)) {
            for (QQuickItem *child : item->childItems()) {
                queue.append(child);
            }
        }
        // Windows and pop-ups hold their items in their content item.
        if (o->metaObject()->indexOfProperty("contentItem") >= 0) {
            queue.append(o->property("contentItem").value<QObject *>());
        }
    }
    return nullptr;
}

// The first object named `name` below `root` (findIf()).
inline QObject *find(QObject *root, const QString &name)
{
    return findIf(root, [&](QObject *o) { return o->objectName() == name; });
}

inline QQuickItem *item(QObject *root, const QString &name)
{
    return qobject_cast<QQuickItem *>(find(root, name));
}

// Clicks the icon at the left of a title bar (KWTitleBar).
inline void clickTitleIcon(QQuickItem *titleBar)
{
    ASSERT_TRUE(titleBar);
    const QSizeF icon = titleBar->property("iconSize").toSizeF();
    const QPointF point = titleBar->mapToScene(QPointF(12 + icon.width() / 2, titleBar->height() / 2));
    QTest::mouseClick(titleBar->window(), Qt::LeftButton, Qt::NoModifier, point.toPoint());
}

// Opens the settings window through row `row` of the main window's menu (the
// title icon, then the row: 0 the team manager, 1 the personal devices...)
// and waits until it shows; *settings is the window.
inline void openSettings(QQuickWindow *main, int row, QQuickWindow **settings)
{
    ASSERT_TRUE(main);
    clickTitleIcon(item(main, QStringLiteral("titleBar")));
    QObject *menu = find(main, QStringLiteral("menuPopup"));
    ASSERT_EVENTUALLY(menu->property("opened").toBool(), Wait);
    QMetaObject::invokeMethod(menu, "selected", Q_ARG(int, row), Q_ARG(QString, QString()));
    *settings = window(QStringLiteral("contextMenuView"));
    ASSERT_TRUE(*settings);
    ASSERT_EVENTUALLY((*settings)->isVisible(), Wait);
}

inline bool shown(QQuickItem *item)
{
    return item && item->isVisible() && item->window() && item->window()->isVisible();
}

// The visible cards of a grid (children whose objectName starts with
// prefix; cards on their way out are hidden until they go) in reading order:
// rows, then columns.
inline QList<QQuickItem *> cardsInReadingOrder(QQuickItem *grid, const QString &prefix)
{
    QList<QQuickItem *> cards;
    for (QQuickItem *child : grid ? grid->childItems() : QList<QQuickItem *>()) {
        if (child->objectName().startsWith(prefix) && child->isVisible()) {
            cards << child;
        }
    }
    std::sort(cards.begin(), cards.end(), [](QQuickItem *a, QQuickItem *b) {
        return a->y() != b->y() ? a->y() < b->y() : a->x() < b->x();
    });
    return cards;
}

// The "cid" of the object each card shows through its property `role`.
inline QStringList cardCIDs(const QList<QQuickItem *> &cards, const char *role)
{
    QStringList cids;
    for (QQuickItem *card : cards) {
        auto *shown = card->property(role).value<QObject *>();
        cids << (shown ? shown->property("cid").toString() : QString());
    }
    return cids;
}

// A real mouse click in the middle of the item.
inline void click(QQuickItem *item)
{
    ASSERT_TRUE(item);
    ASSERT_TRUE(item->window());
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(item->window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
}

// Clicks `target` until `done` holds: a click that lands while the scene
// is still settling (a pop-up just closed, a list just grew) may be lost.
inline void clickUntil(QQuickItem *target, const std::function<bool()> &done)
{
    ASSERT_TRUE(target);
    QElapsedTimer clock;
    clock.start();
    do {
        click(target);
        if (QTest::qWaitFor(done, 2000)) {
            return;
        }
    } while (clock.elapsed() < Wait);
    FAIL() << "clicking " << target->objectName().toStdString() << " did not take";
}

// Clicks the sign-in window's button until the sign-in starts: on a busy
// machine the first click can land while the form is still settling (the
// automatic sign-in box just ticked, its notice just shown) and be lost, as
// a person's would, who clicks again.
inline void clickToSignIn(QQuickWindow *login)
{
    ASSERT_TRUE(login);
    QQuickItem *button = item(login, QStringLiteral("loginButton"));
    ASSERT_TRUE(button);
    ASSERT_EVENTUALLY(button->isEnabled() && login->isExposed(), Wait);
    const auto started = [] {
        QObject *controller = app->loginController();
        return controller->property("logining").toBool() || controller->property("logined").toBool();
    };
    clickUntil(button, started);
}

// Gives `window` the keyboard, as a person does by clicking it, and waits
// until Qt has it active. Other programs on the same display (the suite
// runs many at once) may take the focus. Without a window manager Qt's own
// request carries the time of the last X event it saw and the server
// ignores it when another client set the focus since; xdotool (installed
// with the tests' tools) asks for the focus as of now.
inline bool activate(QQuickWindow *window)
{
    if (window->isActive()) {
        return true;
    }
    const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    if (QGuiApplication::platformName() == QLatin1String("xcb") && !xdotool.isEmpty()) {
        QProcess tool;
        tool.start(xdotool, {QStringLiteral("windowfocus"), QString::number(window->winId())});
        tool.waitForFinished(Wait);
    } else {
        window->requestActivate();
    }
    return QTest::qWaitForWindowActive(window, 2000);
}

// Whether `item` has the keyboard, its window given the keyboard first (as
// a person clicks a window before typing into it): another program on the
// display may have taken it, and then no item of the window has it. The
// window gives it back to the item that had it.
inline bool hasKeyboard(QQuickItem *item)
{
    return item && item->window() && activate(item->window()) && item->hasActiveFocus();
}

// Presses `key` in `window` until `done` holds. Keys reach the focused
// item of the active window only: the window is given the keyboard again
// before each press.
inline void pressUntil(QQuickWindow *window, Qt::Key key, const std::function<bool()> &done)
{
    ASSERT_TRUE(window);
    QElapsedTimer clock;
    clock.start();
    do {
        if (activate(window)) {
            QTest::keyClick(window, key);
            if (QTest::qWaitFor(done, 2000)) {
                return;
            }
        }
    } while (clock.elapsed() < Wait);
    QQuickItem *focus = window->activeFocusItem();
    FAIL() << "pressing key " << key << " in " << window->objectName().toStdString()
           << " did not take (focus: "
           << (focus ? focus->metaObject()->className() + std::string(" ") + focus->objectName().toStdString()
                     : std::string("none"))
           << ", active: " << window->isActive() << ")";
}

// Types `text` (ASCII) into `field` with the keyboard, as a person does:
// Ctrl+A, then the keys; what the field held goes. The field must have the
// keyboard already (the test checks where the keys go, it does not click
// them there). Keys reach the focused item of the active window only: the
// window is given the keyboard again before each try, until the field
// holds `holds` (the text typed unless given: a field may make the keys
// into another text).
inline void typeKeys(QQuickItem *field, const QString &text, const QString &holds = QString())
{
    const QString expected = holds.isNull() ? text : holds;
    ASSERT_TRUE(field && field->window());
    QQuickWindow *window = field->window();
    QElapsedTimer clock;
    clock.start();
    do {
        if (activate(window) && field->hasActiveFocus()) {
            QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
            for (const QChar c : text) {
                QTest::keyClick(window, c.toLatin1());
            }
            if (QTest::qWaitFor([&] { return field->property("text").toString() == expected; }, 2000)) {
                return;
            }
        }
    } while (clock.elapsed() < Wait);
    FAIL() << "typing into " << field->objectName().toStdString()
           << " did not take (it has the keyboard: " << field->hasActiveFocus() << ", it holds \""
           << field->property("text").toString().toStdString() << "\")";
}

// Types `text` into the form field named `name` of `root`.
inline void type(QObject *root, const QString &name, const QString &text)
{
    QObject *field = find(root, name);
    ASSERT_TRUE(field) << name.toStdString();
    field->setProperty("text", text);
}

// The text of the toast named `name` below `root` while it is shown, else
// empty.
inline QString toastText(QObject *root, const QString &name = QStringLiteral("toast"))
{
    QObject *toast = find(root, name);
    return toast && toast->property("visible").toBool() ? toast->property("text").toString() : QString();
}

inline QString translated(const char *context, const char *text)
{
    return QCoreApplication::translate(context, text);
}

// The frames of `messageId` the simulator received so far.
inline int received(int messageId)
{
    int count = 0;
    for (const QJsonValue &frame : sim->receivedFrames()) {
        if (frame.toObject().value(QStringLiteral("id")).toInt() == messageId) {
            ++count;
        }
    }
    return count;
}

// Every text shown in the window: labels, buttons, placeholders, pop-ups.
// Items named in `skip` (with what they hold) are left out.
inline QStringList visibleTexts(QQuickWindow *window, const QStringList &skip = {})
{
    QStringList texts;
    if (!window) {
        return texts;
    }
    std::function<void(QQuickItem *)> walk = [&](QQuickItem *it) {
        if (!it->isVisible() || it->opacity() <= 0 || skip.contains(it->objectName())) {
            return;
        }
        for (const char *property : {"text", "placeholderText"}) {
            const QVariant value = it->property(property);
            if (value.userType() == QMetaType::QString && !value.toString().trimmed().isEmpty()) {
                if (qEnvironmentVariableIsSet("KESTROW_VIEWS_TRACE")) {
                    QString chain;
                    for (QQuickItem *p = it; p; p = p->parentItem()) {
                        chain += QStringLiteral(" < ") + QString::fromLatin1(p->metaObject()->className()) +
                                 QLatin1Char(':') + p->objectName();
                    }
                    qInfo("%s: %s", qPrintable(value.toString()), qPrintable(chain));
                }
                texts << value.toString();
            }
        }
        for (QQuickItem *child : it->childItems()) {
            walk(child);
        }
    };
    walk(window->contentItem());
    texts.removeDuplicates();
    return texts;
}

// The texts that still hold Chinese characters.
inline QStringList chinese(const QStringList &texts)
{
    static const QRegularExpression han(QStringLiteral("[\\x{3400}-\\x{9fff}]"));
    QStringList found;
    for (const QString &text : texts) {
        if (text.contains(han)) {
            found << text;
        }
    }
    return found;
}

// A picture of the window in each language, for the sheets (under
// <build>/screenshots/views); in English no text of the window may still be
// Chinese (except the items named in `skip`, which show the user's data).
// The language is Chinese again afterwards. `redo` brings the state about
// again in each language, for texts that are made once (a toast's message).
void picture(QQuickWindow *window, const QString &name, const QStringList &skip = {},
             const std::function<void()> &redo = {});

} // namespace viewstest
