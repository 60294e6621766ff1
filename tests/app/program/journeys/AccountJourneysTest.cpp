// The account's journeys through the real window (see Journeys.h): a new
// account registered, its password recovered and its personal centre
// filled in; two accounts in two programs forming a team and answering
// each other through their inboxes. What each step reached is checked in
// the windows and in the cloud simulator's data.
#include "Journeys.h"

#include "qt_printers.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

using namespace journey;

namespace {

// The journeys' second account (in the journeys' data), with a password
// the sign-in window takes.
constexpr const char *Dave = "dave@example.com";
constexpr const char *DavePassword = "Dave-Pass4";
const QString DaveNickname = QStringLiteral("Dave D");
const QString CarolNickname = QStringLiteral("Carol");

QString json(const QJsonObject &o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// The newest verification code the simulator issued to `account`, or -1.
int newestCode(CloudSimulator &cloud, const QString &account)
{
    const QJsonObject c = cloud.command(QStringLiteral("captcha"), {{QStringLiteral("account"), account}});
    return c.contains(QStringLiteral("code")) ? c.value(QStringLiteral("code")).toInt() : -1;
}

// Waits for a code issued to `account` other than `before`; the code.
int awaitCode(Program &program, CloudSimulator &cloud, const QString &account, int before)
{
    int code = -1;
    if (!program.waitUntil([&] {
            code = newestCode(cloud, account);
            return code >= 0 && code != before;
        })) {
        throw Stuck("the simulator issued no verification code to " + account.toStdString());
    }
    return code;
}

QJsonObject cloudAccount(CloudSimulator &cloud, const QString &account)
{
    return cloud.command(QStringLiteral("account"), {{QStringLiteral("account"), account}});
}

bool passwordIs(CloudSimulator &cloud, const QString &account, const QString &password)
{
    return cloud
        .command(QStringLiteral("password_check"),
                 {{QStringLiteral("account"), account}, {QStringLiteral("password"), password}})
        .value(QStringLiteral("matches"))
        .toBool();
}

// Waits for a toast of the window to show `text` (or any text, when empty);
// what it shows.
QString awaitToast(Program &program, const QString &window, const QString &text = QString())
{
    Item shown;
    const Query toast = byName(QStringLiteral("snakebarText")).in(window);
    if (!program.waitUntil([&] {
            shown = program.find(toast);
            return shown.found() && !shown.text.isEmpty() && (text.isEmpty() || shown.text == text);
        })) {
        throw Stuck("no toast " + text.toStdString() + " in " + window.toStdString() +
                    "; it shows: " + program.texts(window).join(QStringLiteral(" | ")).toStdString());
    }
    return shown.text;
}

// Waits until no toast of the window shows (one shown before would be
// taken for the answer to the next step).
void toastsGone(Program &program, const QString &window)
{
    if (!program.waitGone(byName(QStringLiteral("snakebarText")).in(window))) {
        throw Stuck("a toast of " + window.toStdString() + " stays");
    }
}

// The open one-line dialog as it opens: the keyboard in its field, which
// holds `current` selected. The keys typed at once replace it; accepting
// closes the dialog.
void answerTextDialogByKeys(Program &program, const QString &current, const QString &text)
{
    const Query field = byName(QStringLiteral("textField"))
                            .within(QStringLiteral("textFieldDialog"))
                            .reading({QStringLiteral("selectedText")});
    const Item shown = program.waitFor(field);
    if (!program.waitUntil([&] { return program.hasFocus(shown); })) {
        throw Stuck("the dialog's field has no keyboard focus");
    }
    EXPECT_EQ(shown.text, current) << "the field does not hold the current value";
    EXPECT_EQ(program.find(field).props.value(QStringLiteral("selectedText")).toString(), current)
        << "the current value is not selected";
    program.type(text);
    EXPECT_TRUE(program.waitUntil([&] { return program.find(field).text == text; }))
        << "typed " << text.toStdString() << ", the field shows " << program.find(field).text.toStdString();
    program.click(byName(QStringLiteral("acceptButton")).within(QStringLiteral("textFieldDialog")));
    if (!program.waitGone(field)) {
        throw Stuck("the dialog stays open: " + program.texts().join(QStringLiteral(" | ")).toStdString());
    }
}

} // namespace

// ---- Registration, recovery, the personal centre -----------------------------------------------

TEST_F(JourneyTest, RegistrationRecoveryAndPersonalCentre)
{
    const QString Erin = QStringLiteral("erin@example.com");
    const QString FirstPassword = QStringLiteral("Erin-Pass5");
    const QString NewPassword = QStringLiteral("Erin-Pass6");
    const QString RegisterView = QStringLiteral("registerView");
    startCloud();
    startProgram();

    // Registration, from the sign-in window.
    program->click(byName(QStringLiteral("registerButton")).in(QStringLiteral("loginView")));
    program->typeInto(byName(QStringLiteral("accountField")).in(RegisterView), Erin);
    // What the user may click next stays where it is when the password
    // field takes the focus and shows its rule.
    const Query codeButton = byName(QStringLiteral("captchaButton")).in(RegisterView);
    const Query agreement = byName(QStringLiteral("agreementCheckBox")).in(RegisterView);
    const QRect codeButtonBefore = program->settled(codeButton).rect;
    const QRect agreementBefore = program->settled(agreement).rect;
    program->typeInto(byName(QStringLiteral("passwordField")).in(RegisterView), FirstPassword);
    program->waitFor(byName(QStringLiteral("passwordRule")).in(RegisterView));
    EXPECT_EQ(program->settled(codeButton).rect, codeButtonBefore)
        << "the code button moved under the pointer";
    EXPECT_EQ(program->settled(agreement).rect, agreementBefore) << "the agreement moved under the pointer";

    program->click(codeButton);
    const int registrationCode = awaitCode(*program, *cloud, Erin, -1);
    program->typeInto(byName(QStringLiteral("captchaField")).in(RegisterView),
                      QString::number(registrationCode));
    program->click(agreement);
    program->click(byName(QStringLiteral("submitButton")).in(RegisterView));
    ASSERT_TRUE(program->waitUntil([this] { return program->windowShown(QStringLiteral("mainWindow")); }))
        << "registration did not sign in: "
        << program->texts(RegisterView).join(QStringLiteral(" | ")).toStdString();
    EXPECT_FALSE(program->windowShown(RegisterView));
    EXPECT_TRUE(passwordIs(*cloud, Erin, FirstPassword));

    // Recovery: a new password with a new code signs in as well.
    closeAndStartAgain();
    const QString Recovery = QStringLiteral("forgotPasswordView");
    program->click(byName(QStringLiteral("forgotPasswordButton")).in(QStringLiteral("loginView")));
    program->typeInto(byName(QStringLiteral("accountField")).in(Recovery), Erin);
    program->click(byName(QStringLiteral("captchaButton")).in(Recovery));
    const int recoveryCode = awaitCode(*program, *cloud, Erin, registrationCode);
    program->typeInto(byName(QStringLiteral("captchaField")).in(Recovery), QString::number(recoveryCode));
    program->typeInto(byName(QStringLiteral("passwordField")).in(Recovery), NewPassword);
    program->click(byName(QStringLiteral("submitButton")).in(Recovery));
    ASSERT_TRUE(program->waitUntil([this] { return program->windowShown(QStringLiteral("mainWindow")); }))
        << "recovery did not sign in: " << program->texts(Recovery).join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(passwordIs(*cloud, Erin, NewPassword));

    // The old password is refused at the sign-in window; the new one signs in.
    closeAndStartAgain();
    program->waitFor(byName(QStringLiteral("loginButton")).in(QStringLiteral("loginView")));
    program->typeInto(byName(QStringLiteral("accountField")).in(QStringLiteral("loginView")), Erin);
    program->typeInto(byName(QStringLiteral("passwordField")).in(QStringLiteral("loginView")), FirstPassword);
    program->click(byName(QStringLiteral("loginButton")));
    awaitToast(*program, QStringLiteral("loginView"));
    EXPECT_FALSE(program->windowShown(QStringLiteral("mainWindow")));
    toastsGone(*program, QStringLiteral("loginView"));
    signIn(Erin, NewPassword);
    moveMainWindowAside(*program);

    // The personal centre: the nickname.
    const QString Centre = QStringLiteral("contextMenuView");
    openMenu(QStringLiteral("个人中心"));
    const Query nicknameField = byName(QStringLiteral("textField")).within(QStringLiteral("textFieldDialog"));
    const Query nicknameSave =
        byName(QStringLiteral("acceptButton")).within(QStringLiteral("textFieldDialog"));
    program->click(byName(QStringLiteral("editButton")).within(QStringLiteral("nicknameLine")).in(Centre));
    program->typeInto(nicknameField, QStringLiteral("   "));
    program->click(nicknameSave);
    awaitToast(*program, Centre, QStringLiteral("昵称不能为空"));
    EXPECT_EQ(cloudAccount(*cloud, Erin).value(QStringLiteral("nickname")).toString(), QString());
    program->typeInto(nicknameField, QStringLiteral("Erin E"));
    program->click(nicknameSave);
    EXPECT_TRUE(program->waitGone(nicknameField));
    EXPECT_TRUE(program->waitUntil([&] {
        return program->find(byName(QStringLiteral("content")).within(QStringLiteral("nicknameLine"))).text ==
               QLatin1String("Erin E");
    }));
    EXPECT_EQ(cloudAccount(*cloud, Erin).value(QStringLiteral("nickname")).toString(),
              QStringLiteral("Erin E"));
    // Opened again, the dialog holds her nickname; typing at once replaces it.
    program->click(byName(QStringLiteral("editButton")).within(QStringLiteral("nicknameLine")).in(Centre));
    answerTextDialogByKeys(*program, QStringLiteral("Erin E"), QStringLiteral("Erin Evans"));
    EXPECT_TRUE(program->waitUntil([&] {
        return cloudAccount(*cloud, Erin).value(QStringLiteral("nickname")).toString() ==
               QLatin1String("Erin Evans");
    })) << json(cloudAccount(*cloud, Erin)).toStdString();

    // The mobile number: a bad one, one of another account, a wrong code,
    // then the right one.
    const QString Dialog = QStringLiteral("editAccountDialog");
    program->click(byName(QStringLiteral("editButton")).within(QStringLiteral("mobileLine")).in(Centre));
    const Query number = byName(QStringLiteral("newAccountField")).within(Dialog);
    const Query numberCode = byName(QStringLiteral("captchaButton")).within(Dialog);
    const Query numberCodeField = byName(QStringLiteral("captchaField")).within(Dialog);
    const Query bind = byName(QStringLiteral("acceptButton")).within(Dialog);
    for (const QString &refused : {QStringLiteral("1370000"), QStringLiteral("13700000003")}) {
        toastsGone(*program, Centre);
        program->typeInto(number, refused);
        program->click(numberCode);
        awaitToast(*program, Centre);
        EXPECT_EQ(newestCode(*cloud, refused), -1) << refused.toStdString();
    }
    const QString Mobile = QStringLiteral("13600000005");
    toastsGone(*program, Centre);
    program->typeInto(number, Mobile);
    program->click(numberCode);
    const int bindCode = awaitCode(*program, *cloud, Mobile, -1);
    toastsGone(*program, Centre);
    program->typeInto(numberCodeField, QString::number(bindCode == 999999 ? 100000 : bindCode + 1));
    program->click(bind);
    awaitToast(*program, Centre);
    EXPECT_EQ(cloudAccount(*cloud, Erin).value(QStringLiteral("phone")).toString(), QString());
    program->typeInto(numberCodeField, QString::number(bindCode));
    program->click(bind);
    EXPECT_TRUE(program->waitUntil([&] {
        return cloudAccount(*cloud, Erin).value(QStringLiteral("phone")).toString() == Mobile;
    })) << json(cloudAccount(*cloud, Erin)).toStdString();
    EXPECT_TRUE(program->waitGone(number));
    EXPECT_TRUE(program->waitUntil([&] {
        return program->find(byName(QStringLiteral("content")).within(QStringLiteral("mobileLine"))).text ==
               Mobile;
    }));
}

// ---- Teams with two accounts, and their inboxes ---------------------------------------------

namespace {

const QString Settings = QStringLiteral("contextMenuView");
const QString Inbox = QStringLiteral("notificationView");

// The simulator's team of that name (empty when there is none).
QJsonObject cloudTeam(CloudSimulator &cloud, const QString &name)
{
    for (const QJsonValue &t :
         cloud.command(QStringLiteral("teams")).value(QStringLiteral("teams")).toArray()) {
        if (t.toObject().value(QStringLiteral("name")).toString() == name) {
            return t.toObject();
        }
    }
    return {};
}

QStringList members(const QJsonObject &team)
{
    QStringList names;
    for (const QJsonValue &m : team.value(QStringLiteral("members")).toArray()) {
        names << m.toString();
    }
    return names;
}

// "manager/pilot" of the team's device.
QString cloudRoles(const QJsonObject &team, const QString &cid)
{
    for (const QJsonValue &d : team.value(QStringLiteral("devices")).toArray()) {
        const QJsonObject o = d.toObject();
        if (o.value(QStringLiteral("cid")).toString() == cid) {
            return o.value(QStringLiteral("manager")).toString() + QLatin1Char('/') +
                   o.value(QStringLiteral("pilot")).toString();
        }
    }
    return QString();
}

// "manager/pilot" as the device's card in the team manager shows them.
QString shownRoles(Program &program, const QString &remark)
{
    const auto shown = [&](const char *name) {
        return program
            .find(byName(QLatin1String(name)).within(QStringLiteral("teamDevice*"), remark).in(Settings))
            .text;
    };
    return shown("deviceManager") + QLatin1Char('/') + shown("devicePilot");
}

// Clicks the entry of the pop-up menu that `button` opens.
void fromMenu(Program &program, const Query &button, const QString &menu, const QString &entry)
{
    const Query item = byText(entry).within(menu);
    program.clickUntil(button, [&] { return program.find(item).found(); });
    program.click(item);
}

// Types into the open one-line dialog and accepts it; it closes.
void answerTextDialog(Program &program, const QString &text)
{
    const Query field = byName(QStringLiteral("textField")).within(QStringLiteral("textFieldDialog"));
    program.typeInto(field, text);
    program.click(byName(QStringLiteral("acceptButton")).within(QStringLiteral("textFieldDialog")));
    if (!program.waitGone(field)) {
        throw Stuck("the dialog stays open: " +
                    program.texts(Settings).join(QStringLiteral(" | ")).toStdString());
    }
}

// One entry of the inbox as the user reads it, and where its text ends
// and its "Details" begins (screen pixels).
struct InboxEntry
{
    QString title;
    QString content;
    int contentRight = 0;
    int detailsLeft = 0;
};

// Every entry of the inbox's list, top to bottom: the list is turned with
// the wheel until its end, the entries read at each stop.
QList<InboxEntry> readInbox(Program &program, const Query &list)
{
    QList<QPair<double, InboxEntry>> seen; // by the entry's top in the list's content
    const auto topDown = [](const Item &a, const Item &b) { return a.origin.y() < b.origin.y(); };
    const auto contentY = [&] { return program.find(list).props.value(QStringLiteral("contentY")).toDouble(); };
    for (int stop = 0; stop < 30; ++stop) {
        // The list read once it stands still after the wheel.
        double at = contentY();
        QElapsedTimer still;
        still.start();
        program.waitUntil([&] {
            const double now = contentY();
            if (now != at) {
                at = now;
                still.restart();
            }
            return still.elapsed() >= 300;
        });
        QList<Item> titles = program.findAll(
            byName(QStringLiteral("title")).within(QStringLiteral("notice")).in(Inbox).evenHidden());
        QList<Item> contents = program.findAll(
            byName(QStringLiteral("content")).within(QStringLiteral("notice")).in(Inbox).evenHidden());
        QList<Item> details = program.findAll(
            byName(QStringLiteral("detailsButton")).within(QStringLiteral("notice")).in(Inbox).evenHidden());
        if (contentY() != at || titles.size() != contents.size() || titles.size() != details.size()) {
            continue;
        }
        std::sort(titles.begin(), titles.end(), topDown);
        std::sort(contents.begin(), contents.end(), topDown);
        std::sort(details.begin(), details.end(), topDown);
        for (int i = 0; i < titles.size(); ++i) {
            const double top = titles.at(i).origin.y() / titles.at(i).scale + at;
            const bool known = std::any_of(seen.begin(), seen.end(), [&](const QPair<double, InboxEntry> &s) {
                return s.second.title == titles.at(i).text && s.second.content == contents.at(i).text;
            });
            if (!known) {
                seen.append(
                    {top,
                     {titles.at(i).text, contents.at(i).text,
                      contents.at(i).origin.x() + contents.at(i).size.width(), details.at(i).origin.x()}});
            }
        }
        program.display().wheel(program.find(list).centre(), -3);
        if (!program.waitUntil([&] { return contentY() != at; }, 2000)) {
            break; // the end of the list
        }
    }
    std::sort(seen.begin(), seen.end(),
              [](const QPair<double, InboxEntry> &a, const QPair<double, InboxEntry> &b) {
                  return a.first < b.first;
              });
    QList<InboxEntry> entries;
    for (const auto &s : seen) {
        entries << s.second;
    }
    return entries;
}

} // namespace

TEST_F(JourneyTest, TeamsAndInboxesOfTwoAccounts)
{
    const QString carol = QString::fromLatin1(Carol);
    const QString dave = QString::fromLatin1(Dave);
    const QString device = QString::fromLatin1(FreeDevice);
    const QString remark = QString::fromLatin1(FreeDeviceName);
    startCloud();
    // Notices already in Dave's inbox at his sign-in, about teams whose
    // names make texts of many widths beside "Details".
    QStringList sweep;
    for (int n = 38; n <= 58; n += 4) {
        sweep << QString(n, QLatin1Char('x'));
        const QJsonObject pushed =
            cloud->command(QStringLiteral("inbox_push"),
                           {{QStringLiteral("account"), dave},
                            {QStringLiteral("type"), 0x0106},
                            {QStringLiteral("fields"),
                             QJsonObject{{QStringLiteral("teamName"), sweep.last()},
                                         {QStringLiteral("operatorNickname"), QStringLiteral("Alice")}}}});
        ASSERT_TRUE(pushed.contains(QStringLiteral("notice"))) << json(pushed).toStdString();
    }
    // Carol's team page asks the cloud for nothing by itself: what it shows
    // follows her own requests and the cloud's notices.
    firstSettings();
    program->writeSettings({{QStringLiteral("Team/refresh_enabled"), false}});
    startProgram();
    signIn();
    Program &other = secondProgram();
    startProgram(other);
    signIn(other, dave, QString::fromLatin1(DavePassword));
    moveMainWindowAside(*program);
    moveMainWindowAside(other);

    // Carol creates a team and renames it. Without a team, the team menu
    // offers creating alone; each dialog takes the keys as it opens.
    openMenu(QStringLiteral("团队管理"));
    const Query teamMenu = byName(QStringLiteral("teamMenuButton")).in(Settings);
    const Query create = byText(QStringLiteral("创建新团队")).within(QStringLiteral("teamMenu"));
    program->clickUntil(teamMenu, [&] { return program->find(create).found(); });
    for (const QString &needsATeam :
         {QStringLiteral("修改团队名"), QStringLiteral("退出团队"), QStringLiteral("解散团队")}) {
        EXPECT_FALSE(program->find(byText(needsATeam).within(QStringLiteral("teamMenu"))).found())
            << needsATeam.toStdString() << " offered without a team";
    }
    program->click(create);
    answerTextDialogByKeys(*program, QString(), QStringLiteral("Owls"));
    ASSERT_TRUE(program->waitUntil([&] { return !cloudTeam(*cloud, QStringLiteral("Owls")).isEmpty(); }));
    EXPECT_EQ(cloudTeam(*cloud, QStringLiteral("Owls")).value(QStringLiteral("owner")).toString(), carol);
    program->waitFor(byText(QStringLiteral("Owls")).within(QStringLiteral("teamTabBar")).in(Settings));
    const QString team = QStringLiteral("Night Owls");
    fromMenu(*program, teamMenu, QStringLiteral("teamMenu"), QStringLiteral("修改团队名"));
    answerTextDialogByKeys(*program, QStringLiteral("Owls"), team);
    ASSERT_TRUE(program->waitUntil([&] { return !cloudTeam(*cloud, team).isEmpty(); }));
    program->waitFor(byText(team).within(QStringLiteral("teamTabBar")).in(Settings));

    // She invites Dave; he accepts from his inbox, and both see him as a
    // member.
    program->click(byName(QStringLiteral("addMemberButton")).in(Settings));
    answerTextDialog(*program, dave);
    ASSERT_TRUE(program->waitUntil([&] {
        return cloud->command(QStringLiteral("teams"))
                   .value(QStringLiteral("invitations"))
                   .toArray()
                   .size() == 1;
    }));
    other.waitFor(byName(QStringLiteral("unreadBadge")).in(QStringLiteral("mainWindow")));
    other.click(byName(QStringLiteral("inboxButton")).in(QStringLiteral("mainWindow")));
    const Query invitation = byName(QStringLiteral("detailsButton"))
                                 .within(QStringLiteral("notice"), QStringLiteral("团队邀请通知"))
                                 .in(Inbox);
    other.click(invitation);
    other.click(byName(QStringLiteral("acceptButton")).in(Inbox));
    ASSERT_TRUE(program->waitUntil([&] { return members(cloudTeam(*cloud, team)).contains(dave); }))
        << json(cloudTeam(*cloud, team)).toStdString();
    program->waitFor(byName(QStringLiteral("teamMember*")).showing(DaveNickname).in(Settings));
    other.waitGone(byName(QStringLiteral("acceptButton")).in(Inbox));
    other.click(byName(QStringLiteral("titleButton1")).in(Inbox));
    openMenu(other, QStringLiteral("团队管理"));
    other.waitFor(byText(team).within(QStringLiteral("teamTabBar")).in(Settings));
    other.waitFor(byName(QStringLiteral("teamMember*")).showing(CarolNickname).in(Settings));

    // Carol adds a device with Dave as its pilot, then hands him the
    // manager's role; both cards show it.
    program->click(byName(QStringLiteral("addDeviceButton")).in(Settings));
    const QString Operate = QStringLiteral("teamDeviceOperateDialog");
    program->typeInto(byName(QStringLiteral("operateField")).in(Settings), device);
    choose(*program, byName(QStringLiteral("memberComboBox")).in(Settings), DaveNickname);
    program->click(byName(QStringLiteral("acceptButton")).within(Operate));
    ASSERT_TRUE(program->waitUntil([&] {
        return cloudRoles(cloudTeam(*cloud, team), device) == carol + QLatin1Char('/') + dave;
    })) << json(cloudTeam(*cloud, team)).toStdString();
    EXPECT_TRUE(program->waitUntil([&] {
        return shownRoles(*program, remark) == CarolNickname + QLatin1Char('/') + DaveNickname;
    })) << shownRoles(*program, remark).toStdString();
    fromMenu(
        *program,
        byName(QStringLiteral("deviceMenuButton")).within(QStringLiteral("teamDevice*"), remark).in(Settings),
        QStringLiteral("deviceMenu"), QStringLiteral("更换管理者"));
    choose(*program, byName(QStringLiteral("memberComboBox")).in(Settings), DaveNickname);
    program->click(byName(QStringLiteral("acceptButton")).within(Operate));
    ASSERT_TRUE(program->waitUntil([&] {
        return cloudRoles(cloudTeam(*cloud, team), device) == dave + QLatin1Char('/') + dave;
    })) << json(cloudTeam(*cloud, team)).toStdString();
    EXPECT_TRUE(program->waitUntil([&] {
        return shownRoles(*program, remark) == DaveNickname + QLatin1Char('/') + DaveNickname;
    })) << shownRoles(*program, remark).toStdString();
    EXPECT_TRUE(other.waitUntil([&] {
        return shownRoles(other, remark) == DaveNickname + QLatin1Char('/') + DaveNickname;
    })) << shownRoles(other, remark).toStdString();

    // Carol removes Dave: the cloud hands both roles back to her, and her
    // device card says so at once (her page asks the cloud for nothing by
    // itself); Dave's page loses the team.
    fromMenu(*program,
             byName(QStringLiteral("memberMenuButton"))
                 .within(QStringLiteral("teamMember*"), DaveNickname)
                 .in(Settings),
             QStringLiteral("memberMenu"), QStringLiteral("移除成员"));
    program->click(byName(QStringLiteral("acceptButton")).within(QStringLiteral("removeMemberDialog")));
    ASSERT_TRUE(program->waitUntil([&] { return !members(cloudTeam(*cloud, team)).contains(dave); }));
    EXPECT_EQ(cloudRoles(cloudTeam(*cloud, team), device), carol + QLatin1Char('/') + carol);
    EXPECT_TRUE(program->waitGone(byName(QStringLiteral("teamMember*")).showing(DaveNickname).in(Settings)));
    EXPECT_TRUE(program->waitUntil([&] {
        return shownRoles(*program, remark) == CarolNickname + QLatin1Char('/') + CarolNickname;
    })) << "the device card still shows "
        << shownRoles(*program, remark).toStdString();
    EXPECT_TRUE(other.waitGone(byText(team).within(QStringLiteral("teamTabBar")).in(Settings)));

    // Carol dissolves the team.
    fromMenu(*program, teamMenu, QStringLiteral("teamMenu"), QStringLiteral("解散团队"));
    program->click(byName(QStringLiteral("acceptButton")).within(QStringLiteral("exitTeamDialog")));
    EXPECT_TRUE(program->waitUntil([&] { return cloudTeam(*cloud, team).isEmpty(); }));
    EXPECT_TRUE(program->waitGone(byText(team).within(QStringLiteral("teamTabBar")).in(Settings)));

    // Dave's inbox: every notice the cloud sent him that the inbox shows,
    // newest first (the cloud's notices of a team renamed, a member joined,
    // a device bound or renamed are not shown), each with its details, its
    // text clear of "Details".
    QList<int> shownTypes;
    const QJsonArray notices = cloud->command(QStringLiteral("inbox"), {{QStringLiteral("account"), dave}})
                                   .value(QStringLiteral("notices"))
                                   .toArray();
    for (int i = notices.size() - 1; i >= 0; --i) {
        const int type = notices.at(i).toObject().value(QStringLiteral("type")).toInt();
        if (type != 0x0107 && type != 0x0108 && type != 0x010A && type != 0x010B) {
            shownTypes << type;
        }
    }
    ASSERT_EQ(shownTypes.size(), 4 + sweep.size())
        << json(QJsonObject{{QStringLiteral("notices"), notices}}).toStdString();
    other.click(byName(QStringLiteral("titleButton1")).in(Settings));
    other.click(byName(QStringLiteral("inboxButton")).in(QStringLiteral("mainWindow")));
    const Query list = byName(QStringLiteral("messageList"))
                           .in(Inbox)
                           .reading({QStringLiteral("count"), QStringLiteral("contentY")});
    EXPECT_TRUE(other.waitUntil([&] {
        return other.find(list).props.value(QStringLiteral("count")).toInt() == shownTypes.size();
    })) << other.find(list).props.value(QStringLiteral("count")).toInt()
        << " notices listed";
    // The details of the newest (at the list's top): its whole text, and a
    // button that closes.
    QList<Item> contents =
        other.findAll(byName(QStringLiteral("content")).within(QStringLiteral("notice")).in(Inbox));
    ASSERT_FALSE(contents.isEmpty());
    std::sort(contents.begin(), contents.end(),
              [](const Item &a, const Item &b) { return a.origin.y() < b.origin.y(); });
    other.click(byName(QStringLiteral("detailsButton"))
                    .within(QStringLiteral("notice"), contents.at(0).text)
                    .in(Inbox));
    const Item detail =
        other.waitFor(byName(QStringLiteral("content")).within(QStringLiteral("detail")).in(Inbox));
    EXPECT_EQ(detail.text, contents.at(0).text);
    other.click(byName(QStringLiteral("acceptButton")).in(Inbox));
    EXPECT_TRUE(other.waitGone(byName(QStringLiteral("content")).within(QStringLiteral("detail")).in(Inbox)));
    const QList<InboxEntry> entries = readInbox(other, list);
    ASSERT_EQ(entries.size(), shownTypes.size());
    const QStringList newestFirst{QStringLiteral("团队成员被移除通知"),
                                  QStringLiteral("修改访问终端角色通知"),
                                  QStringLiteral("修改访问终端角色通知"), QStringLiteral("团队邀请通知")};
    for (int i = 0; i < newestFirst.size(); ++i) {
        EXPECT_EQ(entries.at(i).title, newestFirst.at(i)) << "notice " << i;
        EXPECT_TRUE(entries.at(i).content.contains(team)) << entries.at(i).content.toStdString();
    }
    for (int i = 0; i < sweep.size(); ++i) {
        // Pushed first to last: listed last to first.
        const InboxEntry &e = entries.at(entries.size() - 1 - i);
        EXPECT_EQ(e.title, QStringLiteral("团队解散通知"));
        EXPECT_TRUE(e.content.contains(QLatin1Char('"') + sweep.at(i) + QLatin1Char('"')))
            << e.content.toStdString();
    }
    for (const InboxEntry &e : entries) {
        EXPECT_LT(e.contentRight, e.detailsLeft)
            << "the text runs into its Details: " << e.content.toStdString();
    }
}
