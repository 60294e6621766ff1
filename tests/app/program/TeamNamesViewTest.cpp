// The team page and the inbox of an account without a nickname among
// others without one, against the cloud simulator, worked with the mouse,
// the wheel and the keys on the real window: more teams than the tab bar
// has room for (each new one told and shown at once, every one reached),
// people named by their account or CID on member cards, device cards and in
// the pilot list, the device menu offered to the owner and the device's
// manager only, an invitation that shows its answer once answered, a
// refusal told as done under titles of its own, and the main window's
// header.
// Pictured in both languages (views-team-names-<language>.png).
//
// Signed in automatically as Alice (mobile number 13800000001), in the
// teams of data/nameless-teams.json: Hawks (Bob's; Alice pilots its Relay),
// Kestrels (hers; Bob pilots its Quad) and Ospreys (Bob's, without her);
// the views' data adds Survey (Bob's, without her).
#include "ViewsTestSupport.h"

#include "VELKCloud.h"
#include "VELKLinkDataStruct.h"
#include "VELKLinkUser.h"

#include "qt_printers.h"
#include "qt_wait.h"

#include <QJsonDocument>
#include <QPointer>
#include <QWheelEvent>

using namespace viewstest;

namespace {

const QString AliceAccount = QStringLiteral("13800000001");
const QString BobCid = QStringLiteral("U-DEMO-BOB-000000002");

QQuickWindow *settings = nullptr;

QQuickItem *page()
{
    return item(settings, QStringLiteral("teamManagerView"));
}

QString tr(const char *context, const char *text)
{
    return QCoreApplication::translate(context, text);
}

// The settings window at the team page, through the main window's menu.
void openTeamPage()
{
    QQuickWindow *main = nullptr;
    ASSERT_EVENTUALLY((main = window(QStringLiteral("mainWindow"))) && main->isVisible(), Wait);
    QObject *menu = find(main, QStringLiteral("menuPopup"));
    ASSERT_TRUE(menu);
    QQuickItem *titleBar = item(main, QStringLiteral("titleBar"));
    QElapsedTimer clock;
    clock.start();
    while (!menu->property("opened").toBool() && clock.elapsed() < Wait) {
        ASSERT_NO_FATAL_FAILURE(clickTitleIcon(titleBar));
        QTest::qWaitFor([menu] { return menu->property("opened").toBool(); }, 2000);
    }
    QQuickItem *entry = nullptr;
    ASSERT_EVENTUALLY((entry = item(menu, QStringLiteral("listsEntry0"))) && shown(entry), Wait);
    click(entry);
    ASSERT_EVENTUALLY((settings = window(QStringLiteral("contextMenuView"))) && settings->isVisible() &&
                          shown(page()),
                      Wait);
}

QString textOf(QQuickItem *root, const QString &name)
{
    QQuickItem *it = item(root, name);
    return it ? it->property("text").toString() : QString();
}

// The tabs that the tab bar has made, by their team's name.
QQuickItem *tab(const QString &name)
{
    QQuickItem *tabs = item(page(), QStringLiteral("teamTabs"));
    QQuickItem *content = tabs ? tabs->property("contentItem").value<QQuickItem *>() : nullptr;
    for (QQuickItem *card : content ? content->childItems() : QList<QQuickItem *>()) {
        if (card->objectName().startsWith(QLatin1String("teamTab")) &&
            textOf(card, QStringLiteral("teamTabButton")) == name) {
            return item(card, QStringLiteral("teamTabButton"));
        }
    }
    return nullptr;
}

// The tab lies whole inside the tab bar's visible part.
bool whole(QQuickItem *button)
{
    QQuickItem *tabs = item(page(), QStringLiteral("teamTabs"));
    if (!button || !tabs || !shown(button)) {
        return false;
    }
    const QRectF at = button->mapRectToItem(tabs, QRectF(0, 0, button->width(), button->height()));
    return at.left() >= -0.5 && at.right() <= tabs->width() + 0.5;
}

// Each tab: name, highlighted, left and right edge within the tab bar.
QString tabsState()
{
    QQuickItem *tabs = item(page(), QStringLiteral("teamTabs"));
    QQuickItem *content = tabs ? tabs->property("contentItem").value<QQuickItem *>() : nullptr;
    QStringList out;
    for (QQuickItem *card : content ? content->childItems() : QList<QQuickItem *>()) {
        QQuickItem *button = item(card, QStringLiteral("teamTabButton"));
        if (!button || !card->objectName().startsWith(QLatin1String("teamTab"))) {
            continue;
        }
        const QRectF at = button->mapRectToItem(tabs, QRectF(0, 0, button->width(), button->height()));
        out << QStringLiteral("%1%2 [%3, %4]")
                   .arg(textOf(card, QStringLiteral("teamTabButton")),
                        button->property("highlighted").toBool() ? QStringLiteral("*") : QString())
                   .arg(at.left())
                   .arg(at.right());
    }
    return out.join(QStringLiteral("; ")) + QStringLiteral(" in %1").arg(tabs ? tabs->width() : -1);
}

bool current(const QString &name)
{
    QQuickItem *button = tab(name);
    return whole(button) && button->property("highlighted").toBool();
}

QString toast(const QString &name)
{
    return toastText(page(), name);
}

void closeToasts()
{
    for (const QString &name : {QStringLiteral("errorToast"), QStringLiteral("successToast")}) {
        QMetaObject::invokeMethod(find(page(), name), "close");
    }
}

// Chooses the team menu's entry that reads `text` with the mouse.
void chooseTeamMenu(const QString &text)
{
    QObject *menu = find(page(), QStringLiteral("teamMenu"));
    ASSERT_TRUE(menu);
    clickUntil(item(page(), QStringLiteral("teamMenuButton")),
               [menu] { return menu->property("opened").toBool(); });
    const QStringList rows = menu->property("textModel").toStringList();
    ASSERT_TRUE(rows.contains(text)) << rows.join(QLatin1Char('|')).toStdString();
    QQuickItem *entry = nullptr;
    const QString name = QStringLiteral("listsEntry%1").arg(rows.indexOf(text));
    ASSERT_EVENTUALLY((entry = item(menu, name)) && shown(entry), Wait);
    click(entry);
    ASSERT_EVENTUALLY(!menu->property("visible").toBool(), Wait);
}

// Creates a team as a person does: the menu, the name typed, Enter.
void createTeam(const QString &name)
{
    ASSERT_NO_FATAL_FAILURE(chooseTeamMenu(tr("TeamTabBar", "创建新团队")));
    QQuickItem *field = nullptr;
    ASSERT_EVENTUALLY(
        (field = item(find(page(), QStringLiteral("createTeamDialog")), QStringLiteral("textField"))) &&
            hasKeyboard(field),
        Wait);
    ASSERT_NO_FATAL_FAILURE(typeKeys(field, name));
    ASSERT_NO_FATAL_FAILURE(pressUntil(settings, Qt::Key_Return, [field] { return !shown(field); }));
}

// Turns the wheel over the tabs by one notch (up: towards the first).
void wheel(int notches)
{
    QQuickItem *tabs = item(page(), QStringLiteral("teamTabs"));
    const QPointF at = tabs->mapToScene(QPointF(tabs->width() / 2, tabs->height() / 2));
    QWheelEvent event(at, settings->mapToGlobal(at.toPoint()), QPoint(), QPoint(0, 120 * notches),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QGuiApplication::sendEvent(settings, &event);
}

TEST(TeamNames, EveryTeamIsReachedAndANewOneIsShownAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(openTeamPage());
    ASSERT_EVENTUALLY(tab(QStringLiteral("Hawks")) && tab(QStringLiteral("Kestrels")), Wait);
    // Each new team told, in the language of the moment, and shown at once.
    const auto made = [](const QString &name) {
        SCOPED_TRACE(name.toStdString());
        closeToasts();
        ASSERT_NO_FATAL_FAILURE(createTeam(name));
        ASSERT_EVENTUALLY(
            toast(QStringLiteral("successToast")) == tr("VELKLinkCommonInterface", "创建团队成功"), Wait);
        ASSERT_EVENTUALLY(current(name), Wait)
            << "the new team is not the current tab in sight: " << tabsState().toStdString();
    };
    made(QStringLiteral("Owls"));
    // Told, and shown at the end of the tabs: the toast's text is made as
    // the answer comes, so each language's picture has a team of its own
    // made in that language (Ravens in Chinese, Swifts in English).
    QStringList toCome{QStringLiteral("Ravens"), QStringLiteral("Swifts")};
    picture(settings, QStringLiteral("team-names-created"), {QStringLiteral("teamTabButton")},
            [&] { made(toCome.takeFirst()); });
    // Made all the same where no picture is taken (no window system).
    while (!toCome.isEmpty()) {
        made(toCome.takeFirst());
    }
    // Five teams: the tab bar's arrows show; the first tabs are out of sight.
    QQuickItem *previous = item(page(), QStringLiteral("previousTeamsButton"));
    QQuickItem *next = item(page(), QStringLiteral("nextTeamsButton"));
    ASSERT_TRUE(previous && next);
    EXPECT_TRUE(shown(previous) && previous->isEnabled());
    EXPECT_TRUE(shown(next) && !next->isEnabled()) << "the last tab is in sight";
    EXPECT_FALSE(whole(tab(QStringLiteral("Hawks"))));
    closeToasts();
    picture(settings, QStringLiteral("team-names-many"), {QStringLiteral("teamTabButton")});

    // The wheel turns the tabs back to the first; the arrow on to the last.
    for (int turn = 0; turn < 8 && !whole(tab(QStringLiteral("Hawks"))); ++turn) {
        wheel(1);
        QTest::qWaitFor([] { return whole(tab(QStringLiteral("Hawks"))); }, 500);
    }
    ASSERT_TRUE(whole(tab(QStringLiteral("Hawks"))));
    EXPECT_FALSE(previous->isEnabled());
    picture(settings, QStringLiteral("team-names-first"), {QStringLiteral("teamTabButton")});
    for (int turn = 0; turn < 8 && !whole(tab(QStringLiteral("Swifts"))); ++turn) {
        click(next);
        QTest::qWaitFor([] { return whole(tab(QStringLiteral("Swifts"))); }, 500);
    }
    EXPECT_TRUE(whole(tab(QStringLiteral("Swifts"))));
    // A click makes a team current; Left goes to the one before.
    clickUntil(tab(QStringLiteral("Ravens")), [] { return current(QStringLiteral("Ravens")); });
    ASSERT_NO_FATAL_FAILURE(
        pressUntil(settings, Qt::Key_Left, [] { return current(QStringLiteral("Owls")); }));
}

// The member cards and the device cards of two teams.
TEST(TeamNames, PeopleWithoutNicknameAreNamedByAccountOrCID)
{
    QQuickItem *previous = item(page(), QStringLiteral("previousTeamsButton"));
    for (int turn = 0; turn < 8 && !whole(tab(QStringLiteral("Hawks"))); ++turn) {
        click(previous);
        QTest::qWaitFor([] { return whole(tab(QStringLiteral("Hawks"))); }, 500);
    }
    clickUntil(tab(QStringLiteral("Hawks")), [] { return current(QStringLiteral("Hawks")); });
    const auto names = [] {
        QStringList shown;
        for (QQuickItem *card :
             cardsInReadingOrder(item(page(), QStringLiteral("memberGrid")), QStringLiteral("teamMember"))) {
            shown << textOf(card, QStringLiteral("memberNickname"));
        }
        return shown;
    };
    const auto device = [] {
        return cardsInReadingOrder(item(page(), QStringLiteral("deviceGrid")), QStringLiteral("teamDevice"))
            .value(0);
    };
    // Bob's team: Bob by his CID, Alice by her account; she pilots its
    // device, which Bob manages: no menu for her.
    ASSERT_EVENTUALLY(names() == QStringList({BobCid, AliceAccount}), Wait)
        << names().join(QLatin1Char('|')).toStdString();
    ASSERT_EVENTUALLY(device() && textOf(device(), QStringLiteral("devicePilot")) == AliceAccount, Wait);
    EXPECT_EQ(textOf(device(), QStringLiteral("deviceManager")), BobCid);
    EXPECT_FALSE(item(device(), QStringLiteral("deviceMenuButton"))->isVisible())
        << "a pilot is offered what the cloud refuses";
    closeToasts();
    picture(settings, QStringLiteral("team-names-members"),
            {QStringLiteral("teamTabButton"), QStringLiteral("memberNickname"),
             QStringLiteral("deviceManager"), QStringLiteral("devicePilot"), QStringLiteral("deviceRemark")});

    // Her team: the pilot list names them so too, her account the default.
    clickUntil(tab(QStringLiteral("Kestrels")), [] { return current(QStringLiteral("Kestrels")); });
    ASSERT_EVENTUALLY(names() == QStringList({AliceAccount, BobCid}), Wait)
        << names().join(QLatin1Char('|')).toStdString();
    ASSERT_EVENTUALLY(device() && textOf(device(), QStringLiteral("devicePilot")) == BobCid, Wait);
    QQuickItem *menuButton = item(device(), QStringLiteral("deviceMenuButton"));
    ASSERT_TRUE(menuButton && menuButton->isVisible());
    QObject *menu = find(device(), QStringLiteral("deviceMenu"));
    clickUntil(menuButton, [menu] { return menu->property("opened").toBool(); });
    QQuickItem *change = nullptr;
    ASSERT_EVENTUALLY((change = item(menu, QStringLiteral("listsEntry2"))) && shown(change), Wait);
    click(change);
    QObject *dialog = nullptr;
    ASSERT_EVENTUALLY(
        (dialog = find(page(), QStringLiteral("roleDialog"))) &&
            find(dialog, QStringLiteral("teamDeviceOperateDialog"))->property("opened").toBool(),
        Wait);
    EXPECT_EQ(textOf(qobject_cast<QQuickItem *>(dialog), QStringLiteral("operateText")),
              tr("TeamDevicePanel", "原飞手：%1").arg(BobCid));
    QQuickItem *combo = item(dialog, QStringLiteral("memberComboBox"));
    EXPECT_EQ(combo->property("displayText").toString(), AliceAccount);
    QObject *list = combo->property("popup").value<QObject *>();
    clickUntil(combo, [list] { return list->property("opened").toBool(); });
    QStringList listed;
    ASSERT_EVENTUALLY((
                          listed.clear(),
                          [&] {
                              std::function<void(QQuickItem *)> walk = [&](QQuickItem *it) {
                                  if (it->inherits("QQuickItemDelegate") && it->isVisible()) {
                                      listed << it->property("text").toString();
                                  }
                                  for (QQuickItem *child : it->childItems()) {
                                      walk(child);
                                  }
                              };
                              walk(list->property("contentItem").value<QQuickItem *>());
                          }(),
                          listed == QStringList({AliceAccount, BobCid})),
                      Wait)
        << listed.join(QLatin1Char('|')).toStdString();
    picture(settings, QStringLiteral("team-names-pilots"),
            {QStringLiteral("teamTabButton"), QStringLiteral("memberNickname"),
             QStringLiteral("deviceManager"), QStringLiteral("devicePilot"), QStringLiteral("deviceRemark"),
             QStringLiteral("operateText"), QStringLiteral("memberComboBox")});
    QMetaObject::invokeMethod(list, "close");
    QMetaObject::invokeMethod(dialog, "close");
    settings->hide();
}

// The toast of the window that says `text` (any toast, when empty), among
// any shown.
QQuickItem *toastSaying(QQuickWindow *window, const QString &text)
{
    auto *label = qobject_cast<QQuickItem *>(findIf(window->contentItem(), [&](QObject *o) {
        return o->objectName() == QLatin1String("snakebarText") && shown(qobject_cast<QQuickItem *>(o)) &&
               (text.isEmpty() || o->property("text").toString() == text);
    }));
    return label ? label->parentItem() : nullptr;
}

// The notice of the inbox's list that says `text`, or null.
QQuickItem *notice(QQuickItem *list, const QString &text)
{
    for (QQuickItem *row : list->property("contentItem").value<QQuickItem *>()->childItems()) {
        if (row->objectName() == QLatin1String("notice") && textOf(row, QStringLiteral("content")) == text) {
            return row;
        }
    }
    return nullptr;
}

// An invitation from a teammate without a nickname names the inviter by
// CID; once accepted, its details say so and offer only closing.
TEST(TeamNames, AnAnsweredInvitationShowsItsAnswer)
{
    QQuickWindow *main = window(QStringLiteral("mainWindow"));
    ASSERT_TRUE(main);
    // The header names her by her account too.
    EXPECT_EQ(textOf(main->contentItem(), QStringLiteral("nickname")), AliceAccount);
    EXPECT_EQ(textOf(main->contentItem(), QStringLiteral("email")), QStringLiteral("alice@example.com"));
    picture(main, QStringLiteral("team-names-main"),
            {QStringLiteral("nickname"), QStringLiteral("email"), QStringLiteral("latestLog")});
    const QJsonObject invited = sim->command(
        QStringLiteral("team_invite"), {{QStringLiteral("team"), QStringLiteral("Survey")},
                                        {QStringLiteral("inviter"), QString::fromLatin1(Inviter)},
                                        {QStringLiteral("invitee"), QStringLiteral("alice@example.com")}});
    ASSERT_TRUE(invited.value(QStringLiteral("ok")).toBool())
        << QJsonDocument(invited).toJson().toStdString();
    click(item(main, QStringLiteral("inboxButton")));
    QQuickWindow *inbox = window(QStringLiteral("notificationView"));
    ASSERT_TRUE(inbox);
    ASSERT_EVENTUALLY(inbox->isVisible(), Wait);
    const QString asked = tr("VELKLinkMessage", "你收到来自\"%1\"的邀请，请加入\"%2\"团队！")
                              .arg(BobCid, QStringLiteral("Survey"));
    QQuickItem *list = item(inbox, QStringLiteral("messageList"));
    ASSERT_EVENTUALLY(notice(list, asked), Wait);
    const auto details = [&](const QString &text) {
        QPointer<QQuickItem> detail;
        clickUntil(item(notice(list, text), QStringLiteral("detailsButton")),
                   [&] { return (detail = item(inbox, QStringLiteral("detail"))) && shown(detail); });
        ASSERT_EQ(textOf(detail, QStringLiteral("content")), text);
    };
    ASSERT_NO_FATAL_FAILURE(details(asked));
    QPointer<QQuickItem> accept = item(inbox, QStringLiteral("acceptButton"));
    ASSERT_TRUE(accept);
    EXPECT_TRUE(shown(item(inbox, QStringLiteral("rejectButton"))));
    picture(inbox, QStringLiteral("team-names-invitation"),
            {QStringLiteral("content"), QStringLiteral("title")});
    click(accept);
    ASSERT_EVENTUALLY(!accept || !accept->isVisible(), Wait);
    // The cloud took the answer: she is a member now.
    ASSERT_EVENTUALLY(
        ([] {
            for (const QJsonValue &t :
                 sim->command(QStringLiteral("teams")).value(QStringLiteral("teams")).toArray()) {
                if (t.toObject().value(QStringLiteral("name")).toString() == QLatin1String("Survey")) {
                    return t.toObject()
                        .value(QStringLiteral("members"))
                        .toArray()
                        .contains(QStringLiteral("alice@example.com"));
                }
            }
            return false;
        }()),
        Wait);

    const QString joined =
        tr("VELKLinkMessage", "恭喜你，已成功加入\"%1\"团队").arg(QStringLiteral("Survey"));
    ASSERT_EVENTUALLY(notice(list, joined), Wait) << "the invitation does not say it was accepted";
    EXPECT_FALSE(notice(list, asked));
    ASSERT_NO_FATAL_FAILURE(details(joined));
    QPointer<QQuickItem> close = item(inbox, QStringLiteral("acceptButton"));
    ASSERT_TRUE(close);
    EXPECT_EQ(close->property("text").toString(), tr("DetailPanel", "关闭"));
    EXPECT_FALSE(shown(item(inbox, QStringLiteral("rejectButton")))) << "an answer offered again";
    // Pictured once the acceptance's toast, made in Chinese as it came, has
    // gone: the picture is of the answer shown in the details.
    ASSERT_EVENTUALLY(!toastSaying(inbox, QString()), Wait);
    picture(inbox, QStringLiteral("team-names-invitation-answered"),
            {QStringLiteral("content"), QStringLiteral("title")});
    click(close);
    ASSERT_EVENTUALLY(!close || !close->isVisible(), Wait);
    inbox->hide();
}

// Refused, an invitation is answered as asked: the dialog goes, the toast
// says so with the success icon, and the notice is titled a refusal, not a
// failure to join; an inviter's notice of a refusal is not titled a member
// joining.
TEST(TeamNames, ARefusalIsToldAsDoneUnderTitlesOfItsOwn)
{
    QQuickWindow *main = window(QStringLiteral("mainWindow"));
    ASSERT_TRUE(main);
    click(item(main, QStringLiteral("inboxButton")));
    QQuickWindow *inbox = window(QStringLiteral("notificationView"));
    ASSERT_TRUE(inbox);
    ASSERT_EVENTUALLY(inbox->isVisible(), Wait);
    QQuickItem *list = item(inbox, QStringLiteral("messageList"));

    // What the inviter reads of a refusal, as the cloud tells it.
    const QJsonObject pushed = sim->command(
        QStringLiteral("inbox_push"),
        {{QStringLiteral("account"), QStringLiteral("alice@example.com")},
         {QStringLiteral("type"), int(VELKLinkDataStruct::MessageTypeNoticeTeamInvitationReplied)},
         {QStringLiteral("fields"),
          QJsonObject{
              {QStringLiteral("teamCID"), QStringLiteral("G-VIEW-NAMELESS-0002")},
              {QStringLiteral("teamName"), QStringLiteral("Kestrels")},
              {QStringLiteral("inviteeNickname"), QString()},
              {QStringLiteral("inviteeInfo"), QStringLiteral("carol@example.com")},
              {QStringLiteral("result"), int(VELKLinkDataStruct::TeamInvitationReplyOperationRejection)}}}});
    ASSERT_TRUE(pushed.contains(QStringLiteral("notice"))) << QJsonDocument(pushed).toJson().toStdString();
    const QString declined = tr("VELKLinkMessage", "\"%1\"已拒绝邀请加入\"%2\"团队！")
                                 .arg(QStringLiteral("carol@example.com"), QStringLiteral("Kestrels"));
    ASSERT_EVENTUALLY(notice(list, declined), Wait);
    EXPECT_EQ(textOf(notice(list, declined), QStringLiteral("title")),
              tr("VELKLinkMessage", "邀请被拒绝通知"));

    // Invited to Ospreys, she refuses; told in the language of the moment.
    const auto refuse = [&] {
        const QJsonObject invited =
            sim->command(QStringLiteral("team_invite"),
                         {{QStringLiteral("team"), QStringLiteral("Ospreys")},
                          {QStringLiteral("inviter"), QString::fromLatin1(Inviter)},
                          {QStringLiteral("invitee"), QStringLiteral("alice@example.com")}});
        ASSERT_TRUE(invited.value(QStringLiteral("ok")).toBool())
            << QJsonDocument(invited).toJson().toStdString();
        const QString asked = tr("VELKLinkMessage", "你收到来自\"%1\"的邀请，请加入\"%2\"团队！")
                                  .arg(BobCid, QStringLiteral("Ospreys"));
        ASSERT_EVENTUALLY(notice(list, asked), Wait);
        // No toast of an earlier answer is left to be taken for this one.
        ASSERT_EVENTUALLY(!toastSaying(inbox, QString()), Wait);
        QPointer<QQuickItem> detail;
        clickUntil(item(notice(list, asked), QStringLiteral("detailsButton")),
                   [&] { return (detail = item(inbox, QStringLiteral("detail"))) && shown(detail); });
        QPointer<QQuickItem> refuse = item(inbox, QStringLiteral("rejectButton"));
        QPointer<QQuickItem> accept = item(inbox, QStringLiteral("acceptButton"));
        ASSERT_TRUE(refuse && accept);
        // Clicked once the buttons stand side by side (the row is laid out
        // again as the reject button shows).
        ASSERT_EVENTUALLY(shown(refuse) && shown(accept) &&
                              refuse->mapToScene(QPointF(refuse->width(), 0)).x() <=
                                  accept->mapToScene(QPointF()).x(),
                          Wait);
        click(refuse);
        ASSERT_EVENTUALLY(!detail || !shown(detail), Wait) << "the dialog stays as after a failure";
        QQuickItem *toast = nullptr;
        ASSERT_EVENTUALLY((toast = toastSaying(inbox, tr("VELKLinkCommonInterface", "已拒绝邀请"))), Wait)
            << "the refusal is not told";
        EXPECT_TRUE(item(toast, QStringLiteral("snakebarIcon"))
                        ->property("source")
                        .toString()
                        .endsWith(QLatin1String("success.svg")));
        const QString refused = tr("VELKLinkMessage", "已拒绝加入\"%1\"团队").arg(QStringLiteral("Ospreys"));
        ASSERT_EVENTUALLY(notice(list, refused), Wait);
        EXPECT_EQ(textOf(notice(list, refused), QStringLiteral("title")),
                  tr("VELKLinkMessage", "拒绝团队邀请通知"));
    };
    // The toast's text is made as the answer comes: refused in each
    // language for its picture.
    int refusals = 0;
    picture(inbox, QStringLiteral("team-names-invitation-refused"),
            {QStringLiteral("content"), QStringLiteral("title")}, [&] {
                refuse();
                ++refusals;
            });
    // Refused all the same where no picture is taken (no window system).
    if (refusals == 0) {
        refuse();
    }
    inbox->hide();
}

} // namespace
