// The team manager page of the settings window with two accounts against the
// cloud simulator: the owner (Account) in this process, the member (Inviter)
// in a second run of this program (the child), which shows its own page,
// answers "state" with what its page shows and acts through its page or its
// inbox on the parent's commands. Every change is checked on both pages:
// creating and renaming a team, inviting the member and the member's
// acceptance, devices added with a chosen pilot and without one, pilot and
// manager changes, renaming and unbinding a team device, removing the
// member, the member leaving, dissolving; the page without teams, the team
// menu's third row, the remove menus, a failure of another team's request,
// the periodic query. Each state and dialog is pictured in both languages
// (both runs write their sheets: views-teams-* and views-teams-member-*).
#include "ViewsTestSupport.h"

#include "Configuration.h"
#include "VELKCloud.h"
#include "VELKLinkDataStruct.h"
#include "VELKLinkMessage.h"
#include "VELKLinkTeamsManager.h"
#include "VELKLinkUser.h"
#include "VELKLinkUserManager.h"

#include "child_run.h"
#include "qt_printers.h"
#include "qt_wait.h"
#include "test_outcome.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <memory>

using namespace viewstest;

namespace {

// The variable splits one program into two halves: MemberRun::launch passes it to the child, where
// isChild() lets TeamsMember.Serve go on and makes the tests of Teams skip; in the parent it is
// the other way round.
constexpr const char *ChildVariable = "KESTROW_TEAMS_VIEW_CHILD";
// The first device's card shows this CID as its remark until ATeamDeviceIsRenamedAndUnbound names
// it "Relay"; the second one's card reads "Hexa" from the start, so SecondDevice serves for
// binding and not for comparing cards.
const QString FirstDevice = QStringLiteral("T-DEMO-FREE-00000001");
const QString SecondDevice = QStringLiteral("T-VIEWS-FREE-0000002");
// Both CIDs are looked for as hex text in frame bodies, to tell whom a pilot request names.
const QByteArray OwnerCID("U-DEMO-CAROL-0000003");
const QByteArray MemberCID("U-DEMO-BOB-000000002");
// The cards show these nicknames. LongNamesEndInAnEllipsis changes the owner's for a while and has
// to set it back, because later tests compare the cards with this constant.
const QString Owner = QStringLiteral("Carol"); // nicknames
const QString Member = QStringLiteral("Bob");

// Gives the text as the page shows it in the language now installed. `context` has to be the one
// the page's own string is translated in; where no translation is found, Qt returns `text` itself.
QString tr(const char *context, const char *text)
{
    return QCoreApplication::translate(context, text);
}

QQuickWindow *settingsWindow()
{
    return window(QStringLiteral("contextMenuView"));
}

QQuickItem *page()
{
    return item(settingsWindow(), QStringLiteral("teamManagerView"));
}

// Reaches objects that are not items, such as pop-ups, menus and the refresh timer. Several
// dialogs exist only while they are in use, so tests wait for this to become null to know that
// such a dialog is gone.
QObject *pageObject(const QString &name)
{
    return find(page(), name);
}

// The settings window at the team page, as the main window's menu opens it.
void openTeamPage()
{
    // The child calls this as its very first step, when the main window may not be up yet.
    ASSERT_EVENTUALLY(window(QStringLiteral("mainWindow")) && window(QStringLiteral("mainWindow"))->isVisible(),
                      Wait);
    QObject *menu = find(window(QStringLiteral("mainWindow")), QStringLiteral("menuPopup"));
    ASSERT_TRUE(menu);
    // The method is looked up by name and argument types, and the result is not checked: after a
    // changed signature nothing would happen here, and the wait below would report it.
    QMetaObject::invokeMethod(menu, "selected", Q_ARG(int, 0), Q_ARG(QString, QString()));
    ASSERT_EVENTUALLY(settingsWindow() && settingsWindow()->isVisible() && shown(page()), Wait);
}

// The cards below `holder` named prefix<n>, in reading order (rows, then
// columns); items on their way out are left out.
QList<QQuickItem *> cards(QQuickItem *holder, const QString &prefix)
{
    // Looks at direct children only, so a caller with a list view has to pass its contentItem,
    // where the delegates live. The result is a plain list of pointers, good for as long as the
    // page keeps those cards.
    QList<QQuickItem *> found;
    if (!holder) {
        return found;
    }
    for (QQuickItem *child : holder->childItems()) {
        // isVisible() is the effective visibility: a card below a hidden parent is left out too.
        if (child->objectName().startsWith(prefix) && child->isVisible()) {
            found << child;
        }
    }
    std::sort(found.begin(), found.end(), [](QQuickItem *a, QQuickItem *b) {
        // Sorts by y and then x: cards at (200,0), (0,90) and (0,0) come out as (0,0), (200,0),
        // (0,90). The values are compared exactly, so the cards of one row need the same y; while
        // a layout is still moving the order may differ, which is why most comparisons are polled.
        return a->y() != b->y() ? a->y() < b->y() : a->x() < b->x();
    });
    return found;
}

// A missing item gives an empty string, so a card without the label fails a comparison instead of
// crashing the run.
QString textOf(QQuickItem *root, const QString &name)
{
    QQuickItem *it = item(root, name);
    return it ? it->property("text").toString() : QString();
}

// What the page shows: the tabs (the current one), the team menu, and the
// current team's members and devices.
QJsonObject pageState()
{
    // Both sides use this function: the parent calls it directly and the child sends its result as
    // JSON. The two pages can therefore be compared with the same expected values.
    QQuickItem *p = page();
    if (!p) {
        return {};
    }
    QQuickItem *tabs = item(p, QStringLiteral("teamTabs"));
    QJsonArray names;
    // The tabs are delegates of a list and sit below its contentItem, not below the list itself.
    for (QQuickItem *tab : cards(tabs->property("contentItem").value<QQuickItem *>(), QStringLiteral("teamTab"))) {
        names.append(textOf(tab, QStringLiteral("teamTabButton")));
    }
    QJsonArray members;
    // A hidden panel counts as no members, whatever cards it may still hold; the page without
    // teams thus gives an empty array.
    if (shown(item(p, QStringLiteral("teamMemberPanel")))) {
        for (QQuickItem *card : cards(item(p, QStringLiteral("memberGrid")), QStringLiteral("teamMember"))) {
            // Whether a member may be removed is read from the card's menu button: it shows on the
            // member's card at the owner's page, and on no card at the member's page.
            members.append(QJsonObject{
                {QStringLiteral("nickname"), textOf(card, QStringLiteral("memberNickname"))},
                {QStringLiteral("role"), textOf(card, QStringLiteral("memberRole"))},
                {QStringLiteral("removable"), item(card, QStringLiteral("memberMenuButton"))->isVisible()}});
        }
    }
    // Same rule as for the members: a hidden panel gives an empty array.
    QJsonArray devices;
    if (shown(item(p, QStringLiteral("teamDevicePanel")))) {
        for (QQuickItem *card : cards(item(p, QStringLiteral("deviceGrid")), QStringLiteral("teamDevice"))) {
            devices.append(QJsonObject{{QStringLiteral("remark"), textOf(card, QStringLiteral("deviceRemark"))},
                                       {QStringLiteral("manager"), textOf(card, QStringLiteral("deviceManager"))},
                                       {QStringLiteral("pilot"), textOf(card, QStringLiteral("devicePilot"))}});
        }
    }
    // tabIndex, memberShows and expectBothShow read these keys, and memberEntry and deviceEntry
    // build the inner objects with the same keys. A key changed here has to be changed in all of
    // them.
    return {{QStringLiteral("tabs"), names},
            {QStringLiteral("current"), item(p, QStringLiteral("teamTabBar"))->property("currentIndex").toInt()},
            {QStringLiteral("menu"),
             QJsonArray::fromStringList(pageObject(QStringLiteral("teamMenu"))->property("textModel").toStringList())},
            {QStringLiteral("members"), members},
            {QStringLiteral("devices"), devices}};
}

// Takes an array or an object; any other value, such as that of a missing key, becomes "{}". The
// compact form has no line breaks, which matters because the child sends a state as one line.
QString json(const QJsonValue &value)
{
    return value.isArray() ? QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact))
                           : QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
}

QJsonArray strings(const QStringList &list)
{
    return QJsonArray::fromStringList(list);
}

// Has to carry exactly the keys pageState() writes for a member, as JSON objects are equal only
// when all keys and values are. The same person differs by page: memberEntry(Member, false, true)
// is Bob at the owner's page, memberEntry(Member, false, false) is Bob at his own.
QJsonObject memberEntry(const QString &nickname, bool admin, bool removable)
{
    return {{QStringLiteral("nickname"), nickname},
            {QStringLiteral("role"), admin ? tr("TeamMember", "管理员") : tr("TeamMember", "成员")},
            {QStringLiteral("removable"), removable}};
}

// The counterpart of what pageState() writes for a device. Manager and pilot are the nicknames on
// the card, not CIDs.
QJsonObject deviceEntry(const QString &remark, const QString &manager, const QString &pilot)
{
    return {{QStringLiteral("remark"), remark},
            {QStringLiteral("manager"), manager},
            {QStringLiteral("pilot"), pilot}};
}

// Chooses row `row` of an open pop-up menu, once its column is laid out (a
// menu that has just opened may still hold its rows on top of each other).
void pick(QObject *menu, int row)
{
    QQuickItem *first = nullptr;
    // A menu with a single row has no listsEntry1, and then the first entry alone is enough;
    // otherwise the second entry has to lie below the first before a click can hit the right row.
    ASSERT_EVENTUALLY((first = item(menu, QStringLiteral("listsEntry0"))) &&
                          (!item(menu, QStringLiteral("listsEntry1")) ||
                           item(menu, QStringLiteral("listsEntry1"))->y() > first->y()),
                      Wait);
    // Rows count from 0: row 3 clicks listsEntry3.
    click(item(menu, QStringLiteral("listsEntry%1").arg(row)));
    // Waits for `visible` and not for `opened`, because a Qt Quick pop-up stays visible through
    // its closing transition and could still be in the way of the next click.
    ASSERT_EVENTUALLY(!menu->property("visible").toBool(), Wait);
}

// Opens the pop-up menu behind `button` and chooses its row `row`.
void choose(QQuickItem *button, const QString &menuName, int row, QObject *root)
{
    ASSERT_TRUE(button);
    // `root` decides which menu is meant: each device card has its own "deviceMenu", so callers
    // pass the card there and the page for the team menu.
    QObject *menu = find(root, menuName);
    ASSERT_TRUE(menu);
    clickUntil(button, [menu] { return menu->property("opened").toBool(); });
    pick(menu, row);
}

// The meaning of a row depends on the current team. For its owner the rows are create, rename and
// dissolve (0, 1, 2); for a plain member they are create and leave (0, 1); without a team there is
// row 0 alone. Where the row may vary, the overload by text is the one to use.
void chooseTeamMenu(int row)
{
    choose(item(page(), QStringLiteral("teamMenuButton")), QStringLiteral("teamMenu"), row, page());
}

// Chooses the team menu's entry that reads `text`.
void chooseTeamMenu(const QString &text)
{
    const QStringList rows = pageObject(QStringLiteral("teamMenu"))->property("textModel").toStringList();
    // An entry that is not offered fails here with the list of those that are; without this check
    // indexOf() would hand -1 on as the row.
    ASSERT_TRUE(rows.contains(text)) << text.toStdString() << " is not among "
                                     << rows.join(QLatin1Char('|')).toStdString();
    chooseTeamMenu(int(rows.indexOf(text)));
}

// The pop-up of a dialog wrapper (the item named `name` below the page).
QObject *popupOf(const QString &name)
{
    // Returns null both when the wrapper does not exist and when it holds neither of the known
    // pop-ups, so a new kind of dialog wrapper needs its inner name added to the loop below.
    QObject *wrapper = pageObject(name);
    if (!wrapper) {
        return nullptr;
    }
    // Some dialogs are pop-ups themselves and need no search.
    if (wrapper->inherits("QQuickPopup")) {
        return wrapper;
    }
    for (const QString &inner : {QStringLiteral("textFieldDialog"), QStringLiteral("teamDeviceOperateDialog")}) {
        if (QObject *popup = find(wrapper, inner)) {
            return popup;
        }
    }
    return nullptr;
}

// False for a dialog that does not exist as well as for one that is closed, so `!opened(...)` can
// be waited for with both kinds. In Qt Quick `opened` turns true only once the opening transition
// is over.
bool opened(const QString &name)
{
    QObject *popup = popupOf(name);
    return popup && popup->property("opened").toBool();
}

// Clicks and returns without waiting for the dialog to close: some tests press it to get a
// refusal, after which the dialog stays open.
void pressAccept(const QString &dialog)
{
    QObject *popup = popupOf(dialog);
    ASSERT_TRUE(popup) << dialog.toStdString();
    QQuickItem *button = item(popup, QStringLiteral("acceptButton"));
    // A click on a disabled button would be lost without a sign, and the test would fail later at
    // some wait that says less.
    ASSERT_TRUE(button && button->isEnabled()) << dialog.toStdString();
    click(button);
}

// Sets the text property in one step, with no key events and no need for the keyboard focus, and
// replaces what the field held. TeamNamesOutsideTheRuleAreRefusedWithTheRule uses real keys
// instead.
void typeInto(const QString &dialog, const QString &field, const QString &text)
{
    QObject *input = find(pageObject(dialog), field);
    ASSERT_TRUE(input) << dialog.toStdString();
    input->setProperty("text", text);
}

// The text of a toast on show, or an empty string when it is hidden. An empty result therefore
// means "no toast", and tests wait on just that.
QString toast(const QString &name)
{
    QObject *t = pageObject(name);
    return t && t->property("visible").toBool() ? t->property("text").toString() : QString();
}

// Called before a step whose toast is checked; otherwise a toast left from an earlier step could
// be taken for the answer to this one.
void closeToasts()
{
    for (const QString &name : {QStringLiteral("errorToast"), QStringLiteral("successToast")}) {
        QMetaObject::invokeMethod(pageObject(name), "close");
    }
}

// The TCP frames of `id` the simulator received since `since`, bodies in hex.
QStringList framesOf(int id, int since = 0)
{
    // Callers take lastSeq() right before an action and pass it as `since`, so that the count
    // covers that action and not the same request from an earlier test. The bodies are searched
    // for CIDs with a case-sensitive match against toHex(), whose letters are lower case.
    QStringList bodies;
    for (const QJsonValue &frame : sim->receivedFrames(since)) {
        const QJsonObject f = frame.toObject();
        if (f.value(QStringLiteral("link")).toString() == QLatin1String("tcp") &&
            f.value(QStringLiteral("id")).toInt() == id) {
            bodies << f.value(QStringLiteral("body")).toString();
        }
    }
    return bodies;
}

// The simulator's present sequence number, used as the starting mark for framesOf().
int lastSeq()
{
    return sim->status().value(QStringLiteral("lastSeq")).toInt();
}

// Steers the simulator itself and not the page. A refused command is reported but does not end the
// test, and the answer is returned either way.
QJsonObject command(const QString &name, const QJsonObject &args = {})
{
    const QJsonObject answer = sim->command(name, args);
    EXPECT_TRUE(answer.value(QStringLiteral("ok")).toBool()) << json(answer).toStdString();
    return answer;
}

// ---- the member's side (the child) -------------------------------------------------------------

// Answers the newest open invitation as the inbox's detail dialog does.
void acceptThroughTheInbox()
{
    // Goes through the same steps as a user: the inbox button, the newest entry's details, the
    // accept button. Each ASSERT leaves just this function, so after a failure the child still
    // goes on to answer its command.
    QQuickWindow *main = window(QStringLiteral("mainWindow"));
    click(item(main, QStringLiteral("inboxButton")));
    QQuickWindow *inbox = window(QStringLiteral("notificationView"));
    ASSERT_TRUE(inbox);
    ASSERT_EVENTUALLY(inbox->isVisible(), Wait);
    QQuickItem *newest = nullptr;
    ASSERT_EVENTUALLY(!cards(item(inbox, QStringLiteral("messageList"))->property("contentItem").value<QQuickItem *>(),
                             QString())
                           .isEmpty(),
                      Wait);
    // The list holds the newest message first; its details button.
    QList<QQuickItem *> buttons;
    // Walks the whole item tree, since the details buttons lie somewhere inside the list's
    // delegates. It is a std::function because a plain lambda cannot call itself by name.
    std::function<void(QQuickItem *)> collect = [&](QQuickItem *it) {
        if (it->objectName() == QLatin1String("detailsButton") && it->isVisible()) {
            buttons << it;
        }
        for (QQuickItem *child : it->childItems()) {
            collect(child);
        }
    };
    QPointer<QQuickItem> accept; // the detail dialog goes once it closes
    // Looks the accept button up again on each call and stores it in `accept`, so the click after
    // the loop uses the button found last.
    const auto dialogUp = [&] {
        return (accept = item(inbox, QStringLiteral("acceptButton"))) && accept->isVisible();
    };
    // A click on a list not yet laid out (its rows all at the top) is lost
    // on a busy machine: the newest entry is found and clicked again.
    for (int attempt = 0; attempt < 10 && !dialogUp(); ++attempt) {
        // The list is emptied on each poll before it is filled: otherwise it would gather the same
        // buttons several times and keep pointers to delegates that may have gone since.
        ASSERT_EVENTUALLY((buttons.clear(), collect(inbox->contentItem()), !buttons.isEmpty()), Wait);
        // Topmost means the smallest y in the scene. The buttons have different parents, so their
        // own y values cannot be compared.
        newest = *std::min_element(buttons.begin(), buttons.end(), [](QQuickItem *a, QQuickItem *b) {
            return a->mapToScene(QPointF()).y() < b->mapToScene(QPointF()).y();
        });
        click(newest);
        // The result is ignored on purpose of the loop: when no dialog comes up within 3000 ms,
        // the next of at most ten rounds collects the buttons again and clicks once more.
        QTest::qWaitFor(dialogUp, 3000);
    }
    ASSERT_TRUE(dialogUp()) << "the invitation's details did not open";
    click(accept);
    // The QPointer turns null if closing destroys the dialog; if the dialog is merely hidden, the
    // second half of the condition holds.
    ASSERT_EVENTUALLY(!accept || !accept->isVisible(), Wait);
    inbox->hide();
}

// Answers the newest open invitation at the cloud, as the inbox would.
void acceptAtTheCloud()
{
    // Skips the inbox window and works on the message model, which is quicker for the tests that
    // need the member back in the team and do not check the inbox.
    VELKLinkUser *user = VELKCloud::instance()->velkLinkUserInstance();
    VELKLinkMessage *newest = nullptr;
    // Messages arrive while this polls, so each round goes through all of them again. The highest
    // id among the invitations not yet answered wins: with 4 answered and 6 and 7 open, 7 is
    // taken.
    ASSERT_EVENTUALLY(([&] {
                          for (VELKLinkMessage *m : user->velkLinkMessages()) {
                              if (m->messageType() == VELKLinkDataStruct::MessageTypeNotcieTeamInvitation &&
                                  !m->submitted() && (!newest || m->messageID() > newest->messageID())) {
                                  newest = m;
                              }
                          }
                          return newest != nullptr;
                      }()),
                      Wait);
    user->velkLinkTeamsManagerInstance()->replyTeamInvitations(newest,
                                                               VELKLinkDataStruct::TeamInvitationReplyOperationAgress);
    // RemovingLeavingAndDissolvingReachBothPages uses this path twice. Without the mark, the
    // second round would find the first invitation at once and answer that instead of waiting for
    // the new one.
    newest->setSubmitted(true);
}

// Leaves the current team through the page's menu.
void leaveThroughThePage()
{
    // Chosen by its text, since for a member "leave" is the second row, where an owner has
    // "rename".
    chooseTeamMenu(tr("TeamTabBar", "退出团队"));
    ASSERT_EVENTUALLY(opened(QStringLiteral("exitTeamDialog")), Wait);
    picture(settingsWindow(), QStringLiteral("member-quit"));
    pressAccept(QStringLiteral("exitTeamDialog"));
    ASSERT_EVENTUALLY(!opened(QStringLiteral("exitTeamDialog")), Wait);
}

// Not a test of its own but the loop the parent drives: one line comes in, its first word is the
// command and the second its argument, and each command is answered with one line, which the
// parent waits for. "quit" ends the loop without an answer.
TEST(TeamsMember, Serve)
{
    if (!childrun::isChild(ChildVariable)) {
        SKIP_RUNS_ELSEWHERE("runs as the member's side of Teams.*");
    }
    // Comes before "ready", so that the parent's first "state" already finds a page.
    openTeamPage();
    childrun::say("ready");
    childrun::serve([](const QByteArray &line) {
        const QList<QByteArray> words = line.split(' ');
        const QByteArray &what = words.first();
        if (what == "state") {
            childrun::say(json(pageState()).toUtf8());
        } else if (what == "tab") {
            // value(1) is empty when the argument is missing, and toInt() then gives 0, the first
            // tab.
            item(page(), QStringLiteral("teamTabBar"))->setProperty("currentIndex", words.value(1).toInt());
            childrun::say("done");
        } else if (what == "menu") {
            // The menu stays open after the answer so that a following "picture" can show it; that
            // command closes it again.
            clickUntil(item(page(), QStringLiteral("teamMenuButton")),
                       [] { return pageObject(QStringLiteral("teamMenu"))->property("opened").toBool(); });
            childrun::say("done");
        } else if (what == "picture") {
            picture(settingsWindow(), QStringLiteral("member-") + QString::fromUtf8(words.value(1)));
            QMetaObject::invokeMethod(pageObject(QStringLiteral("teamMenu")), "close");
            childrun::say("done");
        } else if (what == "accept-inbox") {
            // The inbox has a window of its own, so the team page is brought up again before the
            // answer; the parent may ask for the state right after it.
            acceptThroughTheInbox();
            openTeamPage();
            childrun::say("done");
        } else if (what == "accept-cloud") {
            acceptAtTheCloud();
            childrun::say("done");
        } else if (what == "leave") {
            leaveThroughThePage();
            childrun::say("done");
        } else if (what != "quit") {
            // An unknown command is answered too: the parent compares the answer with "done" and
            // fails at once instead of waiting until its time is up.
            childrun::say("unknown");
        }
        return what != "quit";
    });
}

// ---- the owner's side --------------------------------------------------------------------------

class MemberRun
{
public:
    // Starts this program again for the one test named here, with its own views scenario and the
    // TCP port of this process's simulator. Both runs thus talk to the same cloud, and what one
    // changes can reach the other.
    bool launch()
    {
        return run.start(ChildVariable, "TeamsMember.Serve",
                         {{QStringLiteral("KESTROW_VIEWS_SCENARIO"), QStringLiteral("teams-member")},
                          {QStringLiteral("KESTROW_VIEWS_CLOUD_PORT"), QString::number(sim->tcpPort())}},
                         Wait);
    }

    // The member's run has signed in and shows its page.
    bool ready() { return run.line(120000) == "ready"; }

    // An answer that is not valid JSON becomes an empty object, so waitFor() goes on polling
    // instead of failing on a single bad read.
    QJsonObject state() { return QJsonDocument::fromJson(run.ask("state", Wait)).object(); }

    // Polls the member's page until `ok` holds or the time is up; the last state read.
    QJsonObject waitFor(const std::function<bool(const QJsonObject &)> &ok)
    {
        // Reads once before the clock starts, so there is a state to return in any case. It does
        // not report a timeout: the last state comes back whether `ok` holds or not, and the
        // caller has to check it.
        QJsonObject s = state();
        QElapsedTimer clock;
        clock.start();
        while (!ok(s) && clock.elapsed() < Wait) {
            // qWait() keeps this process's event loop running, so the owner's page goes on
            // handling its own traffic while the member is polled.
            QTest::qWait(100);
            s = state();
        }
        return s;
    }

    // Allows 120000 ms, apart from the time state() gets, because commands such as "accept-inbox"
    // go through several waits of their own before they answer.
    QByteArray ask(const QByteArray &command) { return run.ask(command, 120000); }

private:
    childrun::ChildRun run;
};

// Created by the first test of Teams and released by the last. The tests build on each other in
// the order they stand here: the team, its member and its devices are carried from one to the
// next, so a test run alone or moved would not find what it needs.
std::unique_ptr<MemberRun> member;

// The index of the tab named `name` in a page state, -1 without it.
int tabIndex(const QJsonObject &state, const QString &name)
{
    // Tabs are looked up by name rather than by a fixed index, as the member has a team of its own
    // next to the shared one. The first exact match counts.
    const QJsonArray tabs = state.value(QStringLiteral("tabs")).toArray();
    for (int i = 0; i < tabs.size(); ++i) {
        if (tabs[i].toString() == name) {
            return i;
        }
    }
    return -1;
}

// The member shows the team `name`.
void memberShows(const QString &name)
{
    // The tab appears only when the cloud's news has reached the member, so this waits for it
    // first; the check below keeps "tab -1" from being sent.
    const int at = tabIndex(member->waitFor([&](const QJsonObject &s) { return tabIndex(s, name) >= 0; }), name);
    ASSERT_GE(at, 0) << name.toStdString();
    ASSERT_EQ(member->ask("tab " + QByteArray::number(at)), "done");
}

// Compares the current team of both pages, so each side has to have the right tab chosen
// beforehand (memberShows does it for the child). The devices are expected to be equal on both;
// the members get two lists because "removable" differs by page.
void expectBothShow(const char *what, const QJsonArray &members, const QJsonArray &devices,
                    const QJsonArray &memberSideMembers)
{
    SCOPED_TRACE(what);
    // Members and devices are checked in one condition, so the wait does not end while one of them
    // still lags behind.
    ASSERT_EVENTUALLY(pageState().value(QStringLiteral("members")).toArray() == members &&
                          pageState().value(QStringLiteral("devices")).toArray() == devices,
                      Wait);
    const QJsonObject theirs = member->waitFor([&](const QJsonObject &s) {
        return s.value(QStringLiteral("members")).toArray() == memberSideMembers &&
               s.value(QStringLiteral("devices")).toArray() == devices;
    });
    // waitFor() may have run out of time, so the result is compared again here, as text, which
    // puts both lists into the failure message.
    EXPECT_EQ(json(theirs.value(QStringLiteral("members"))), json(memberSideMembers));
    EXPECT_EQ(json(theirs.value(QStringLiteral("devices"))), json(devices));
}

// Returns right after the accept button is pressed. What follows is left to the caller: rejoin()
// waits for the dialog to close, and the test with a refused invitation watches its button.
void invite(const QString &account)
{
    clickUntil(item(page(), QStringLiteral("addMemberButton")), [] { return opened(QStringLiteral("inviteMemberDialog")); });
    typeInto(QStringLiteral("inviteMemberDialog"), QStringLiteral("textField"), account);
    pressAccept(QStringLiteral("inviteMemberDialog"));
}

// The shared team's name from CreatingAndRenamingATeam on. Later tests find the tab by it, so a
// test that renames the team has to set this name again.
const QString TeamName = QStringLiteral("Kestrels");

TEST(Teams, WithoutTeamsThePageShowsOnlyTheTabBar)
{
    // All tests of Teams have such a guard. Here it also keeps a child that should reach this test
    // from starting a child of its own.
    if (childrun::isChild(ChildVariable)) {
        SKIP_RUNS_ELSEWHERE("the member's process runs TeamsMember.Serve only");
    }
    openTeamPage();
    // The member's run starts now and signs in while this one works.
    member = std::make_unique<MemberRun>();
    ASSERT_TRUE(member->launch());
    const QJsonObject state = pageState();
    EXPECT_EQ(state.value(QStringLiteral("tabs")).toArray(), QJsonArray());
    EXPECT_FALSE(shown(item(page(), QStringLiteral("teamMemberPanel"))));
    EXPECT_FALSE(shown(item(page(), QStringLiteral("teamDevicePanel"))));
    // Renaming and leaving need a team: the menu offers creating alone.
    EXPECT_EQ(state.value(QStringLiteral("menu")).toArray(), strings({tr("TeamTabBar", "创建新团队")}));
    // Without a team nothing is polled.
    EXPECT_FALSE(pageObject(QStringLiteral("refreshTimer"))->property("running").toBool());
    picture(settingsWindow(), QStringLiteral("teams-empty"));
    clickUntil(item(page(), QStringLiteral("teamMenuButton")),
               [] { return pageObject(QStringLiteral("teamMenu"))->property("opened").toBool(); });
    picture(settingsWindow(), QStringLiteral("teams-empty-menu"));
    // The menu's model and its rows on screen are checked apart: the model holds one text, and
    // there must be no second row either.
    EXPECT_FALSE(item(pageObject(QStringLiteral("teamMenu")), QStringLiteral("listsEntry1")));
    pick(pageObject(QStringLiteral("teamMenu")), 0);
    ASSERT_EVENTUALLY(opened(QStringLiteral("createTeamDialog")), Wait);
    // Backs out, so that the account still has no team when the next test creates one.
    click(item(popupOf(QStringLiteral("createTeamDialog")), QStringLiteral("rejectButton")));
    ASSERT_EVENTUALLY(!opened(QStringLiteral("createTeamDialog")), Wait);
}

TEST(Teams, CreatingAndRenamingATeam)
{
    if (childrun::isChild(ChildVariable)) {
        SKIP_RUNS_ELSEWHERE("the member's process runs TeamsMember.Serve only");
    }
    // Signing in may take long, so "ready" has up to 120000 ms. If this fails, the later tests
    // that talk to the member have nobody to talk to.
    ASSERT_TRUE(member && member->ready()) << "the member's run did not start";
    chooseTeamMenu(0);
    ASSERT_EVENTUALLY(opened(QStringLiteral("createTeamDialog")), Wait);
    picture(settingsWindow(), QStringLiteral("teams-create"));
    typeInto(QStringLiteral("createTeamDialog"), QStringLiteral("textField"), QStringLiteral("Falcons"));
    pressAccept(QStringLiteral("createTeamDialog"));
    ASSERT_EVENTUALLY(!opened(QStringLiteral("createTeamDialog")), Wait);
    ASSERT_EVENTUALLY(pageState().value(QStringLiteral("tabs")).toArray() == strings({QStringLiteral("Falcons")}), Wait);
    // Who creates a team is its administrator and its sole member, and has no menu on the own
    // card, hence removable = false.
    ASSERT_EVENTUALLY(pageState().value(QStringLiteral("members")).toArray() ==
                          QJsonArray{memberEntry(Owner, true, false)},
                      Wait);
    // Index 2 is the third row: on a team of one's own it dissolves the team.
    EXPECT_EQ(pageState().value(QStringLiteral("menu")).toArray().at(2).toString(), tr("TeamTabBar", "解散团队"));

    chooseTeamMenu(1);
    ASSERT_EVENTUALLY(opened(QStringLiteral("renameTeamDialog")), Wait);
    // The dialog opens with the present name filled in.
    EXPECT_EQ(pageObject(QStringLiteral("renameTeamDialog"))->property("text").toString(),
              QStringLiteral("Falcons"));
    picture(settingsWindow(), QStringLiteral("teams-rename"));
    typeInto(QStringLiteral("renameTeamDialog"), QStringLiteral("textField"), TeamName);
    pressAccept(QStringLiteral("renameTeamDialog"));
    // Compares the whole list: the new name has to replace the old tab, not stand next to it.
    ASSERT_EVENTUALLY(pageState().value(QStringLiteral("tabs")).toArray() == strings({TeamName}), Wait);
    ASSERT_EVENTUALLY(!opened(QStringLiteral("renameTeamDialog")), Wait);
    picture(settingsWindow(), QStringLiteral("teams-own"));
}

// A team name outside the cloud's rule (2 to 24 bytes of UTF-8) is refused
// in the create and rename dialogs with that rule: never cut to fit, never
// sent. The dialogs are worked with the keyboard: the value typed, Enter to
// save, the keys still in the field after the refusal, Escape to close. So
// is the add-device dialog, which refuses an empty CID.
TEST(Teams, TeamNamesOutsideTheRuleAreRefusedWithTheRule)
{
    if (childrun::isChild(ChildVariable)) {
        SKIP_RUNS_ELSEWHERE("the member's process runs TeamsMember.Serve only");
    }
    // A lambda, so the text is looked up at each comparison. The numbers are filled in as 2 and
    // 24, the limits of the rule.
    const auto rule = [] {
        return tr("TeamController", "团队名称长度不符合，应为%1-%2字节（一个汉字计3字节）").arg(2).arg(24);
    };
    // Sixty ASCII characters, so 60 bytes against a limit of 24; the "x" used further down is 1
    // byte and falls below the limit of 2.
    const QString tooLong = QStringLiteral("Northern-Highlands-Aerial-Survey-and-Mapping-Team-Operations");
    // One row for each dialog under test: the menu text that opens it, its object name, and the
    // frame id that must not turn up at the simulator.
    struct Dialog
    {
        QString menuEntry, name;
        int request;
    };
    for (const Dialog &d :
         {Dialog{tr("TeamTabBar", "创建新团队"), QStringLiteral("createTeamDialog"), 0x00D0},
          Dialog{tr("TeamTabBar", "修改团队名"), QStringLiteral("renameTeamDialog"), 0x00D1}}) {
        SCOPED_TRACE(d.name.toStdString());
        chooseTeamMenu(d.menuEntry);
        ASSERT_EVENTUALLY(opened(d.name), Wait);
        QQuickItem *field = item(popupOf(d.name), QStringLiteral("textField"));
        ASSERT_TRUE(field);
        // Keys go to whatever has the focus, so nothing is typed before the field has it.
        ASSERT_EVENTUALLY(hasKeyboard(field), Wait);
        const int seq = lastSeq();
        for (const QString &name : {tooLong, QStringLiteral("x")}) {
            SCOPED_TRACE(name.toStdString());
            closeToasts();
            // The field still holds the refused name when the second one is typed, and the check
            // below expects exactly "x"; the typing therefore has to replace the text, not add to
            // it.
            ASSERT_NO_FATAL_FAILURE(typeKeys(field, name));
            // Closes the toasts before it presses Enter, so the toast it waits for comes from this
            // very press. picture() gets it as well, which is why it is a callable.
            const auto refused = [&] {
                closeToasts();
                pressUntil(settingsWindow(), Qt::Key_Return,
                           [] { return !toast(QStringLiteral("errorToast")).isEmpty(); });
            };
            ASSERT_NO_FATAL_FAILURE(refused());
            EXPECT_EQ(toast(QStringLiteral("errorToast")), rule());
            EXPECT_EQ(field->property("text").toString(), name) << "the name is never cut";
            EXPECT_TRUE(opened(d.name));
            EXPECT_TRUE(hasKeyboard(field)) << "typing goes on in the field";
            if (name == tooLong) {
                picture(settingsWindow(),
                        d.name == QLatin1String("createTeamDialog")
                            ? QStringLiteral("teams-create-name-too-long")
                            : QStringLiteral("teams-rename-name-too-long"),
                        {QStringLiteral("textField")}, refused);
            }
        }
        // The mark was taken before the first name, so this covers both names and all repeated
        // presses of Enter.
        EXPECT_EQ(framesOf(d.request, seq), QStringList()) << "nothing was sent";
        ASSERT_NO_FATAL_FAILURE(
            pressUntil(settingsWindow(), Qt::Key_Escape, [&] { return !opened(d.name); }));
    }
    // After both dialogs the team still has its old name, and no second team has come up.
    EXPECT_EQ(pageState().value(QStringLiteral("tabs")).toArray(), strings({TeamName}));

    clickUntil(item(page(), QStringLiteral("addDeviceButton")),
               [] { return opened(QStringLiteral("addDeviceDialog")); });
    QQuickItem *cid = item(pageObject(QStringLiteral("addDeviceDialog")), QStringLiteral("operateField"));
    ASSERT_TRUE(cid);
    ASSERT_EVENTUALLY(hasKeyboard(cid), Wait);
    closeToasts();
    // The field has been left empty since the dialog opened, so Enter has to bring the refusal.
    ASSERT_NO_FATAL_FAILURE(pressUntil(settingsWindow(), Qt::Key_Return,
                                       [] { return !toast(QStringLiteral("errorToast")).isEmpty(); }));
    EXPECT_EQ(toast(QStringLiteral("errorToast")), tr("TeamDevicePanel", "设备CID不能为空"));
    EXPECT_TRUE(opened(QStringLiteral("addDeviceDialog")));
    EXPECT_TRUE(hasKeyboard(cid));
    ASSERT_NO_FATAL_FAILURE(pressUntil(settingsWindow(), Qt::Key_Escape,
                                       [] { return !opened(QStringLiteral("addDeviceDialog")); }));
    closeToasts();
}

TEST(Teams, TheInvitedMemberAcceptsFromTheInbox)
{
    if (childrun::isChild(ChildVariable)) {
        SKIP_RUNS_ELSEWHERE("the member's process runs TeamsMember.Serve only");
    }
    // An empty account is refused here, with nothing sent.
    clickUntil(item(page(), QStringLiteral("addMemberButton")), [] { return opened(QStringLiteral("inviteMemberDialog")); });
    picture(settingsWindow(), QStringLiteral("teams-invite"), {}, [] {
        closeToasts();
        pressAccept(QStringLiteral("inviteMemberDialog"));
    });
    closeToasts();
    pressAccept(QStringLiteral("inviteMemberDialog"));
    // Read without a wait: the page itself refuses an empty account, so the toast is there as soon
    // as the click has been handled.
    EXPECT_EQ(toast(QStringLiteral("errorToast")), tr("TeamMemberPanel", "成员账号不能为空"));
    const int seq = lastSeq();
    typeInto(QStringLiteral("inviteMemberDialog"), QStringLiteral("textField"), QString::fromLatin1(Inviter));
    pressAccept(QStringLiteral("inviteMemberDialog"));
    ASSERT_EVENTUALLY(!opened(QStringLiteral("inviteMemberDialog")), Wait);
    ASSERT_EVENTUALLY(!toast(QStringLiteral("successToast")).isEmpty(), Wait);
    // Exactly one frame: a click that sent the invitation twice would fail here.
    EXPECT_EQ(framesOf(0x00D2, seq).size(), 1);

    ASSERT_EQ(member->ask("accept-inbox"), "done");
    // Nothing is done on the owner's page after the invitation; the new card has to come from the
    // member's acceptance alone.
    ASSERT_EVENTUALLY(pageState().value(QStringLiteral("members")).toArray() ==
                          QJsonArray({memberEntry(Owner, true, false), memberEntry(Member, false, true)}),
                      Wait);
    // The member's page need not be on the new team by itself, as it has a team of its own too.
    memberShows(TeamName);
    expectBothShow("joined, the member's page on the team",
                   {memberEntry(Owner, true, false), memberEntry(Member, false, true)}, {},
                   {memberEntry(Owner, true, false), memberEntry(Member, false, false)});
    // The member's menu leaves this team and dissolves its own. Only the
    // owner may rename a team (the cloud refuses a member): the member is
    // not offered it.
    EXPECT_EQ(member->state().value(QStringLiteral("menu")).toArray(),
              strings({tr("TeamTabBar", "创建新团队"), tr("TeamTabBar", "退出团队")}));
    ASSERT_EQ(member->ask("menu"), "done");
    ASSERT_EQ(member->ask("picture team"), "done");
    // "Survey" is the member's own team. Its index is read from the state, as the order of the
    // tabs is not taken for granted.
    ASSERT_EQ(member->ask("tab " + QByteArray::number(tabIndex(member->state(), QStringLiteral("Survey")))),
              "done");
    const QJsonObject own = member->state();
    EXPECT_EQ(own.value(QStringLiteral("menu")).toArray(),
              strings({tr("TeamTabBar", "创建新团队"), tr("TeamTabBar", "修改团队名"),
                       tr("TeamTabBar", "解散团队")}));
    // In this team the same person is the administrator: the role belongs to the team, not to the
    // account.
    EXPECT_EQ(own.value(QStringLiteral("members")).toArray(), QJsonArray{memberEntry(Member, true, false)});
    closeToasts();
    picture(settingsWindow(), QStringLiteral("teams-members"));
}

// Adds a device through the add dialog; pilotIndex -1 chooses nobody.
void addDevice(const QString &cid, int pilotIndex, bool pictured)
{
    clickUntil(item(page(), QStringLiteral("addDeviceButton")), [] { return opened(QStringLiteral("addDeviceDialog")); });
    QObject *combo = find(pageObject(QStringLiteral("addDeviceDialog")), QStringLiteral("memberComboBox"));
    ASSERT_TRUE(combo);
    // Holds each time the dialog opens, also after an earlier device was given to another pilot.
    EXPECT_EQ(combo->property("displayText").toString(), Owner) << "the user is the pilot unless another is chosen";
    typeInto(QStringLiteral("addDeviceDialog"), QStringLiteral("operateField"), cid);
    // The index counts the entries of the combo box: 1 is the member here. With -1 the box is left
    // alone, so its preset entry, the user, applies.
    if (pilotIndex >= 0) {
        combo->setProperty("currentIndex", pilotIndex);
    }
    if (pictured) {
        picture(settingsWindow(), QStringLiteral("teams-add-device"));
    }
    pressAccept(QStringLiteral("addDeviceDialog"));
}

TEST(Teams, DevicesGetTheirPilotsAndManagers)
{
    if (childrun::isChild(ChildVariable)) {
        SKIP_RUNS_ELSEWHERE("the member's process runs TeamsMember.Serve only");
    }
    // The test before left the member's page on its own team.
    memberShows(TeamName);
    // In this mode the binding stays open until bind_confirm is sent, which gives the countdown
    // dialog time to be checked and pictured.
    command(QStringLiteral("bind_mode"), {{QStringLiteral("mode"), QStringLiteral("hold")}});

    // With the member chosen as pilot: bound once the device's key is pressed, then handed over.
    int seq = lastSeq();
    addDevice(FirstDevice, 1, true);
    ASSERT_EVENTUALLY(pageObject(QStringLiteral("bindCooldownDialog"))->property("opened").toBool(), Wait);
    EXPECT_FALSE(opened(QStringLiteral("addDeviceDialog")));
    picture(settingsWindow(), QStringLiteral("teams-bind-countdown"));
    // The request has to have reached the simulator before it can be confirmed.
    ASSERT_EVENTUALLY(!framesOf(0x00A2, seq).isEmpty(), Wait);
    command(QStringLiteral("bind_confirm"), {{QStringLiteral("cid"), FirstDevice}});
    ASSERT_EVENTUALLY(!pageObject(QStringLiteral("bindCooldownDialog"))->property("visible").toBool(), Wait);
    ASSERT_EQ(framesOf(0x01D1, seq).size(), 1);
    // The body of the hand-over frame has to name the chosen pilot by CID, here the member's.
    EXPECT_TRUE(framesOf(0x01D1, seq).first().contains(QString::fromLatin1(MemberCID.toHex())));
    // The device belongs to its binder as manager, while the pilot is the one chosen in the
    // dialog: Carol and Bob.
    const QJsonArray oneDevice{deviceEntry(FirstDevice, Owner, Member)};
    const QJsonArray members{memberEntry(Owner, true, false), memberEntry(Member, false, true)};
    const QJsonArray theirMembers{memberEntry(Owner, true, false), memberEntry(Member, false, false)};
    expectBothShow("the first device", members, oneDevice, theirMembers);

    // Nobody chosen: the user is the pilot.
    seq = lastSeq();
    addDevice(SecondDevice, -1, false);
    ASSERT_EVENTUALLY(!framesOf(0x00A2, seq).isEmpty(), Wait);
    command(QStringLiteral("bind_confirm"), {{QStringLiteral("cid"), SecondDevice}});
    ASSERT_EVENTUALLY(framesOf(0x01D1, seq).size() == 1, Wait);
    // With no choice made a hand-over frame is sent all the same, and it names the user.
    EXPECT_TRUE(framesOf(0x01D1, seq).first().contains(QString::fromLatin1(OwnerCID.toHex())));
    const QJsonArray twoDevices{deviceEntry(FirstDevice, Owner, Member),
                                deviceEntry(QStringLiteral("Hexa"), Owner, Owner)};
    expectBothShow("the second device", members, twoDevices, theirMembers);
    // From here on the simulator answers bindings without a confirmation, which the refusal below
    // needs.
    command(QStringLiteral("bind_mode"), {{QStringLiteral("mode"), QStringLiteral("answer")}});

    // A binding the cloud refuses reopens the add dialog with what was typed.
    closeToasts();
    // This device was bound a moment ago, so the cloud refuses to bind it again.
    addDevice(FirstDevice, -1, false);
    ASSERT_EVENTUALLY(opened(QStringLiteral("addDeviceDialog")) && !toast(QStringLiteral("errorToast")).isEmpty(),
                      Wait);
    EXPECT_EQ(find(pageObject(QStringLiteral("addDeviceDialog")), QStringLiteral("operateField"))
                  ->property("text")
                  .toString(),
              FirstDevice);
    EXPECT_FALSE(pageObject(QStringLiteral("bindCooldownDialog"))->property("visible").toBool());
    // Closed by a direct call; the accept button would send the same refused request once more.
    QMetaObject::invokeMethod(pageObject(QStringLiteral("addDeviceDialog")), "close");

    // The first device's manager, the second device's pilot: the member.
    QList<QQuickItem *> devices = cards(item(page(), QStringLiteral("deviceGrid")), QStringLiteral("teamDevice"));
    ASSERT_EQ(devices.size(), 2);
    clickUntil(item(devices[0], QStringLiteral("deviceMenuButton")),
               [&] { return find(devices[0], QStringLiteral("deviceMenu"))->property("opened").toBool(); });
    picture(settingsWindow(), QStringLiteral("teams-device-menu"));
    // Rows of the device menu as this file uses them: 0 renames, 1 unbinds, 2 changes the pilot, 3
    // changes the manager.
    pick(find(devices[0], QStringLiteral("deviceMenu")), 3);
    ASSERT_EVENTUALLY(opened(QStringLiteral("roleDialog")), Wait);
    find(pageObject(QStringLiteral("roleDialog")), QStringLiteral("memberComboBox"))->setProperty("currentIndex", 1);
    picture(settingsWindow(), QStringLiteral("teams-manager-dialog"));
    pressAccept(QStringLiteral("roleDialog"));
    // Waits until the dialog object is gone, not just closed: the next dialog has the same name,
    // and the search could otherwise find the old one.
    ASSERT_EVENTUALLY(!pageObject(QStringLiteral("roleDialog")), Wait);

    choose(item(devices[1], QStringLiteral("deviceMenuButton")), QStringLiteral("deviceMenu"), 2, devices[1]);
    ASSERT_EVENTUALLY(opened(QStringLiteral("roleDialog")), Wait);
    picture(settingsWindow(), QStringLiteral("teams-pilot-dialog"));
    find(pageObject(QStringLiteral("roleDialog")), QStringLiteral("memberComboBox"))->setProperty("currentIndex", 1);
    pressAccept(QStringLiteral("roleDialog"));
    ASSERT_EVENTUALLY(!pageObject(QStringLiteral("roleDialog")), Wait);
    // The first device goes from Carol/Bob to Bob/Bob (manager/pilot), the second from Carol/Carol
    // to Carol/Bob. Each change must leave the other role as it was.
    expectBothShow(
        "roles handed to the member", members,
        {deviceEntry(FirstDevice, Member, Member), deviceEntry(QStringLiteral("Hexa"), Owner, Member)},
        theirMembers);
    picture(settingsWindow(), QStringLiteral("teams-devices"));
    ASSERT_EQ(member->ask("picture devices"), "done");
}

TEST(Teams, ATeamDeviceIsRenamedAndUnbound)
{
    if (childrun::isChild(ChildVariable)) {
        SKIP_RUNS_ELSEWHERE("the member's process runs TeamsMember.Serve only");
    }
    QList<QQuickItem *> devices = cards(item(page(), QStringLiteral("deviceGrid")), QStringLiteral("teamDevice"));
    ASSERT_EQ(devices.size(), 2);
    choose(item(devices[0], QStringLiteral("deviceMenuButton")), QStringLiteral("deviceMenu"), 0, devices[0]);
    ASSERT_EVENTUALLY(opened(QStringLiteral("renameDeviceDialog")), Wait);
    picture(settingsWindow(), QStringLiteral("teams-rename-device"));
    closeToasts();
    // Three blanks count as an empty name. The dialog stays open after the refusal, so the next
    // lines type a proper name into it.
    typeInto(QStringLiteral("renameDeviceDialog"), QStringLiteral("textField"), QStringLiteral("   "));
    pressAccept(QStringLiteral("renameDeviceDialog"));
    EXPECT_EQ(toast(QStringLiteral("errorToast")), tr("TeamDevicePanel", "设备名称不能为空"));
    typeInto(QStringLiteral("renameDeviceDialog"), QStringLiteral("textField"), QStringLiteral("Relay"));
    pressAccept(QStringLiteral("renameDeviceDialog"));
    ASSERT_EVENTUALLY(!pageObject(QStringLiteral("renameDeviceDialog")), Wait);
    const QJsonArray members{memberEntry(Owner, true, false), memberEntry(Member, false, true)};
    const QJsonArray theirMembers{memberEntry(Owner, true, false), memberEntry(Member, false, false)};
    // The remark alone may change; managers and pilots stay as the test before left them.
    expectBothShow("renamed", members,
                   {deviceEntry(QStringLiteral("Relay"), Member, Member),
                    deviceEntry(QStringLiteral("Hexa"), Owner, Member)},
                   theirMembers);

    devices = cards(item(page(), QStringLiteral("deviceGrid")), QStringLiteral("teamDevice"));
    choose(item(devices[1], QStringLiteral("deviceMenuButton")), QStringLiteral("deviceMenu"), 1, devices[1]);
    QObject *unbind = nullptr;
    // The dialog is looked up inside the wait, as it may not exist yet when the menu closes.
    ASSERT_EVENTUALLY((unbind = pageObject(QStringLiteral("unbindDeviceDialog"))) &&
                          unbind->property("opened").toBool(),
                      Wait);
    picture(settingsWindow(), QStringLiteral("teams-unbind-device"));
    const int seq = lastSeq();
    click(item(unbind, QStringLiteral("acceptButton")));
    ASSERT_EVENTUALLY(!pageObject(QStringLiteral("unbindDeviceDialog")), Wait);
    // One frame for one press of the button; the mark was taken just before the click.
    ASSERT_EQ(framesOf(0x00A4, seq).size(), 1);
    expectBothShow("unbound", members, {deviceEntry(QStringLiteral("Relay"), Member, Member)}, theirMembers);
}

// The current team as the cloud model holds it.
QObject *currentTeam()
{
    // Read from the tab bar's property at each call, so it follows the chosen tab. It may be null,
    // and ownerNickname() checks for that.
    return pageObject(QStringLiteral("teamTabBar"))->property("currentTeam").value<QObject *>();
}

// Sets the owner's nickname at the cloud and reads the team again.
void ownerNickname(const QString &nickname)
{
    VELKLinkUser *user = VELKCloud::instance()->velkLinkUserInstance();
    // Goes through the user manager and not through a page, because the team page has no control
    // for the own nickname.
    user->velkLinkUserManagerInstance()->modifyNickname(nickname);
    ASSERT_EVENTUALLY(user->nickname() == nickname, Wait);
    QObject *team = currentTeam();
    ASSERT_TRUE(team);
    // The wait above covers the user's own nickname, while the card shows the one held in the
    // team's member list; the team is therefore asked for again.
    user->velkLinkTeamsManagerInstance()->queryTeamByTeamCID(team->property("cid").toByteArray());
    // Looks at member 0, which is the owner in this team.
    ASSERT_EVENTUALLY(pageState()
                              .value(QStringLiteral("members"))
                              .toArray()
                              .at(0)
                              .toObject()
                              .value(QStringLiteral("nickname")) == nickname,
                      Wait);
}

// Renames the current team through the team menu's dialog.
void renameTeam(const QString &name)
{
    chooseTeamMenu(1);
    ASSERT_EVENTUALLY(opened(QStringLiteral("renameTeamDialog")), Wait);
    typeInto(QStringLiteral("renameTeamDialog"), QStringLiteral("textField"), name);
    pressAccept(QStringLiteral("renameTeamDialog"));
    // Expects a single tab, so this helper works only while the owner has one team, that is,
    // before the test that creates "Owls".
    ASSERT_EVENTUALLY(pageState().value(QStringLiteral("tabs")).toArray() == strings({name}), Wait);
}

// Renames the team's only device through its card's menu.
void renameOnlyDevice(const QString &name)
{
    const QList<QQuickItem *> devices =
        cards(item(page(), QStringLiteral("deviceGrid")), QStringLiteral("teamDevice"));
    // The checks below read device 0, which is the renamed one only if there is no other. The
    // second device was unbound by the test before.
    ASSERT_EQ(devices.size(), 1);
    choose(item(devices[0], QStringLiteral("deviceMenuButton")), QStringLiteral("deviceMenu"), 0, devices[0]);
    ASSERT_EVENTUALLY(opened(QStringLiteral("renameDeviceDialog")), Wait);
    typeInto(QStringLiteral("renameDeviceDialog"), QStringLiteral("textField"), name);
    pressAccept(QStringLiteral("renameDeviceDialog"));
    ASSERT_EVENTUALLY(pageState()
                              .value(QStringLiteral("devices"))
                              .toArray()
                              .at(0)
                              .toObject()
                              .value(QStringLiteral("remark")) == name,
                      Wait);
}

// Names as long as the cloud takes them (24 bytes; an 11-letter device
// name) end in "…" on the team's tab, the member's card and the device's
// card; the page is pictured so, and the names are set back.
TEST(Teams, LongNamesEndInAnEllipsis)
{
    if (childrun::isChild(ChildVariable)) {
        GTEST_SKIP();
    }
    // "Northern Survey Crew 24b" and "Nina Long-Named Newbie24" are 24 ASCII characters each, so
    // exactly 24 bytes, the longest the rule allows; one more would be refused instead of shown
    // shortened.
    ASSERT_NO_FATAL_FAILURE(renameTeam(QStringLiteral("Northern Survey Crew 24b")));
    ASSERT_NO_FATAL_FAILURE(ownerNickname(QStringLiteral("Nina Long-Named Newbie24")));
    ASSERT_NO_FATAL_FAILURE(renameOnlyDevice(QStringLiteral("Nina Newbie")));

    QQuickItem *tabs = item(page(), QStringLiteral("teamTabs"));
    QQuickItem *tab =
        cards(tabs->property("contentItem").value<QQuickItem *>(), QStringLiteral("teamTab")).value(0);
    ASSERT_TRUE(tab);
    // The tab's text reports the cut as `truncated`, the labels on the cards as `elided`.
    EXPECT_TRUE(item(tab, QStringLiteral("buttonText"))->property("truncated").toBool()) << "the tab";
    // A local card that hides the namespace's `member`, the child run, for the rest of this test.
    QQuickItem *member =
        cards(item(page(), QStringLiteral("memberGrid")), QStringLiteral("teamMember")).value(0);
    EXPECT_TRUE(item(member, QStringLiteral("memberNickname"))->property("elided").toBool()) << "the member";
    QQuickItem *device =
        cards(item(page(), QStringLiteral("deviceGrid")), QStringLiteral("teamDevice")).value(0);
    EXPECT_TRUE(item(device, QStringLiteral("deviceRemark"))->property("elided").toBool()) << "the device";
    closeToasts();
    picture(
        settingsWindow(), QStringLiteral("teams-long-names"),
        {QStringLiteral("teamTabButton"), QStringLiteral("memberNickname"), QStringLiteral("deviceRemark")});

    // The tests that follow look for the team by TeamName and compare the cards with Owner, so all
    // three names have to be restored.
    ASSERT_NO_FATAL_FAILURE(renameTeam(TeamName));
    ASSERT_NO_FATAL_FAILURE(ownerNickname(Owner));
    ASSERT_NO_FATAL_FAILURE(renameOnlyDevice(QStringLiteral("Relay")));
}

TEST(Teams, AFailureOfAnotherTeamsRequestIsToldNamedByItsTeam)
{
    if (childrun::isChild(ChildVariable)) {
        SKIP_RUNS_ELSEWHERE("the member's process runs TeamsMember.Serve only");
    }
    chooseTeamMenu(0);
    ASSERT_EVENTUALLY(opened(QStringLiteral("createTeamDialog")), Wait);
    typeInto(QStringLiteral("createTeamDialog"), QStringLiteral("textField"), QStringLiteral("Owls"));
    pressAccept(QStringLiteral("createTeamDialog"));
    ASSERT_EVENTUALLY(tabIndex(pageState(), QStringLiteral("Owls")) >= 0, Wait);
    QObject *tabBar = pageObject(QStringLiteral("teamTabBar"));
    ASSERT_EVENTUALLY(
        tabBar->property("currentIndex").toInt() == tabIndex(pageState(), QStringLiteral("Owls")), Wait)
        << "the new team is shown";
    // Back to the shared team: the invitations below have to be asked for from its page. "Owls"
    // stays until the end and is the other team to switch to.
    tabBar->setProperty("currentIndex", tabIndex(pageState(), TeamName));

    // An invitation the cloud refuses late: the toast tells it on the team's
    // own page; once another team is shown, named by what was asked and of
    // which team.
    QString refusal;
    // The order matters: the first round, without switching, records the plain refusal, and the
    // second expects that same text behind the name of the action and of the team.
    for (const bool switching : {false, true}) {
        SCOPED_TRACE(switching ? "switched to another team" : "on the team's page");
        closeToasts();
        // The delay of 1500 ms leaves time to change the tab while the answer is still on its way.
        command(QStringLiteral("fault"), {{QStringLiteral("set"), QJsonObject{{QStringLiteral("delay_ms"), 1500}}}});
        invite(QStringLiteral("nobody@example.com"));
        QObject *dialog = popupOf(QStringLiteral("inviteMemberDialog"));
        ASSERT_TRUE(dialog);
        // The button is disabled while the request is open, so its return to enabled marks the
        // arrival of the answer in both rounds.
        ASSERT_FALSE(dialog->property("buttonEnabled").toBool());
        if (switching) {
            tabBar->setProperty("currentIndex", tabIndex(pageState(), QStringLiteral("Owls")));
        }
        ASSERT_EVENTUALLY(dialog->property("buttonEnabled").toBool(), Wait);
        // Ends the delay before the next request; otherwise it would slow all traffic that
        // follows, that of the member's run too.
        command(QStringLiteral("fault"), {{QStringLiteral("reset"), true}});
        if (!switching) {
            refusal = toast(QStringLiteral("errorToast"));
            EXPECT_FALSE(refusal.isEmpty());
        } else {
            // In the source language this reads 添加成员【Kestrels】： followed by the refusal of the
            // first round. The refusal is put in last, so a marker inside it would not be
            // replaced.
            EXPECT_EQ(toast(QStringLiteral("errorToast")),
                      tr("AnswerTeller", "%1【%2】：%3")
                          .replace(QStringLiteral("%1"), tr("TeamMemberPanel", "添加成员"))
                          .replace(QStringLiteral("%2"), TeamName)
                          .replace(QStringLiteral("%3"), refusal));
        }
        // A refused invitation leaves its dialog open; it is closed and the shared team chosen
        // again, so that the second round starts like the first.
        QMetaObject::invokeMethod(dialog, "close");
        tabBar->setProperty("currentIndex", tabIndex(pageState(), TeamName));
    }
}

TEST(Teams, TheCurrentTeamIsAskedForWhileThePageIsShown)
{
    if (childrun::isChild(ChildVariable)) {
        SKIP_RUNS_ELSEWHERE("the member's process runs TeamsMember.Serve only");
    }
    app->configuration()->team()->setRefreshRate(200);
    // The team's CID in hex, the form in which it appears in the frame bodies.
    const QString team = QString::fromLatin1(
        pageObject(QStringLiteral("teamTabBar"))->property("currentTeam").value<QObject *>()->property("cid").toString().toLatin1().toHex());
    const int seq = lastSeq();
    // Three queries for this team show that they repeat; a single one could come from showing the
    // page.
    ASSERT_EVENTUALLY(framesOf(0x00DA, seq).filter(team).size() >= 3, Wait);
    settingsWindow()->hide();
    // Hiding the window has to stop the timer, so a page nobody sees asks the cloud for nothing.
    ASSERT_EVENTUALLY(!pageObject(QStringLiteral("refreshTimer"))->property("running").toBool(), Wait);
    // Set while the timer stands still, so the page reopens with the slower rate.
    app->configuration()->team()->setRefreshRate(5000);
    openTeamPage();
    EXPECT_TRUE(pageObject(QStringLiteral("refreshTimer"))->property("running").toBool());
}

// The member is invited again and accepts at the cloud; both pages show the team.
void rejoin(const QJsonArray &members)
{
    // `members` is the list expected at the owner's page afterwards. The member's page is checked
    // through its tab alone, and left on the shared team.
    invite(QString::fromLatin1(Inviter));
    ASSERT_EVENTUALLY(!opened(QStringLiteral("inviteMemberDialog")), Wait);
    ASSERT_EQ(member->ask("accept-cloud"), "done");
    ASSERT_EVENTUALLY(pageState().value(QStringLiteral("members")).toArray() == members, Wait);
    memberShows(TeamName);
}

TEST(Teams, RemovingLeavingAndDissolvingReachBothPages)
{
    if (childrun::isChild(ChildVariable)) {
        SKIP_RUNS_ELSEWHERE("the member's process runs TeamsMember.Serve only");
    }
    const QJsonArray both{memberEntry(Owner, true, false), memberEntry(Member, false, true)};
    const QJsonArray ownerOnly{memberEntry(Owner, true, false)};
    // Removed by the owner: gone from the owner's page, the team gone from the member's.
    QList<QQuickItem *> people = cards(item(page(), QStringLiteral("memberGrid")), QStringLiteral("teamMember"));
    ASSERT_EQ(people.size(), 2);
    clickUntil(item(people[1], QStringLiteral("memberMenuButton")),
               [&] { return find(people[1], QStringLiteral("memberMenu"))->property("opened").toBool(); });
    picture(settingsWindow(), QStringLiteral("teams-member-menu"));
    pick(find(people[1], QStringLiteral("memberMenu")), 0);
    QObject *remove = nullptr;
    // The dialog is made on demand, so it is searched for on each poll.
    ASSERT_EVENTUALLY((remove = pageObject(QStringLiteral("removeMemberDialog"))) && remove->property("opened").toBool(),
                      Wait);
    picture(settingsWindow(), QStringLiteral("teams-remove-member"));
    int seq = lastSeq();
    click(item(remove, QStringLiteral("acceptButton")));
    ASSERT_EVENTUALLY(!pageObject(QStringLiteral("removeMemberDialog")), Wait);
    EXPECT_EQ(framesOf(0x00D5, seq).size(), 1);
    // The card has to go from the owner's page without any further step there.
    ASSERT_EVENTUALLY(pageState().value(QStringLiteral("members")).toArray() == ownerOnly, Wait);
    // waitFor() returns the last state even when its time is up, so the result is checked again:
    // -1 means the tab is gone.
    EXPECT_EQ(tabIndex(member->waitFor([](const QJsonObject &s) { return tabIndex(s, TeamName) < 0; }), TeamName), -1);

    // Invited again, accepted at the cloud; the member leaves through its page.
    rejoin(both);
    // Taken after rejoin(), so that the count starts with the leaving itself.
    seq = lastSeq();
    ASSERT_EQ(member->ask("leave"), "done");
    // Sent by the member's run but seen here, as both runs use the same simulator. Leaving has an
    // id of its own, apart from the 0x00D5 of a removal.
    EXPECT_EQ(framesOf(0x00D6, seq).size(), 1);
    ASSERT_EVENTUALLY(pageState().value(QStringLiteral("members")).toArray() == ownerOnly, Wait);
    EXPECT_EQ(tabIndex(member->waitFor([](const QJsonObject &s) { return tabIndex(s, TeamName) < 0; }), TeamName), -1);

    // Invited once more; the owner dissolves the team.
    rejoin(both);
    // Row 2 dissolves a team of one's own. Leaving and dissolving share one dialog, so the title
    // is checked to make sure it is the right one.
    chooseTeamMenu(2);
    ASSERT_EVENTUALLY(opened(QStringLiteral("exitTeamDialog")), Wait);
    EXPECT_EQ(popupOf(QStringLiteral("exitTeamDialog"))->property("title").toString(), tr("TeamManagerView", "解散团队"));
    picture(settingsWindow(), QStringLiteral("teams-disband"));
    seq = lastSeq();
    pressAccept(QStringLiteral("exitTeamDialog"));
    ASSERT_EVENTUALLY(tabIndex(pageState(), TeamName) < 0, Wait);
    EXPECT_EQ(framesOf(0x00D7, seq).size(), 1);
    EXPECT_EQ(tabIndex(member->waitFor([](const QJsonObject &s) { return tabIndex(s, TeamName) < 0; }), TeamName), -1);
    // Dissolving must leave the owner's other team alone.
    EXPECT_EQ(pageState().value(QStringLiteral("tabs")).toArray(), strings({QStringLiteral("Owls")}));
    picture(settingsWindow(), QStringLiteral("teams-after-dissolving"));
    ASSERT_EQ(member->ask("picture after"), "done");
    // Ends the member's run here, while the test environment is still up, and not when static
    // objects are destroyed after the tests.
    member.reset();
}

} // namespace
