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
#include <iostream>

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

// The invitations the cloud holds, not answered yet.
int invitationsWaiting(CloudSimulator &cloud)
{
    return cloud.command(QStringLiteral("teams")).value(QStringLiteral("invitations")).toArray().size();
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
    // Registering signs in: the window stays until the main window has drawn.
    ASSERT_NO_FATAL_FAILURE(handOverToMainWindow(
        *program, byName(QStringLiteral("submitButton")).in(RegisterView), RegisterView, "registration"));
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
    ASSERT_NO_FATAL_FAILURE(handOverToMainWindow(
        *program, byName(QStringLiteral("submitButton")).in(Recovery), Recovery, "recovery"));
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

// ---- The account offered after signing out ----------------------------------------------------

namespace {

// From the sign-in window, registers `account` with a code from the
// simulator, which signs in.
void registerAccount(Program &program, CloudSimulator &cloud, const QString &account, const QString &password)
{
    const QString window = QStringLiteral("registerView");
    program.click(byName(QStringLiteral("registerButton")).in(QStringLiteral("loginView")));
    program.typeInto(byName(QStringLiteral("accountField")).in(window), account);
    program.typeInto(byName(QStringLiteral("passwordField")).in(window), password);
    const int before = newestCode(cloud, account);
    program.click(byName(QStringLiteral("captchaButton")).in(window));
    const int code = awaitCode(program, cloud, account, before);
    program.typeInto(byName(QStringLiteral("captchaField")).in(window), QString::number(code));
    program.click(byName(QStringLiteral("agreementCheckBox")).in(window));
    handOverToMainWindow(program, byName(QStringLiteral("submitButton")).in(window), window, "registration");
}

// From the sign-in window, gives `account` a new password with a code from
// the simulator, which signs in.
void recoverAccount(Program &program, CloudSimulator &cloud, const QString &account, const QString &password)
{
    const QString window = QStringLiteral("forgotPasswordView");
    program.click(byName(QStringLiteral("forgotPasswordButton")).in(QStringLiteral("loginView")));
    program.typeInto(byName(QStringLiteral("accountField")).in(window), account);
    const int before = newestCode(cloud, account);
    program.click(byName(QStringLiteral("captchaButton")).in(window));
    const int code = awaitCode(program, cloud, account, before);
    program.typeInto(byName(QStringLiteral("captchaField")).in(window), QString::number(code));
    program.typeInto(byName(QStringLiteral("passwordField")).in(window), password);
    handOverToMainWindow(program, byName(QStringLiteral("submitButton")).in(window), window, "recovery");
}

} // namespace

// Registering and recovering sign in as the sign-in window does: after
// signing out, the sign-in window offers that account (not the one the
// sign-in window signed in before), and its password alone signs it in.
TEST_F(JourneyTest, TheAccountThatSignedInLastIsOfferedAfterSigningOut)
{
    const QString carol = QString::fromLatin1(Carol);
    const QString Erin = QStringLiteral("erin@example.com");
    const QString FirstPassword = QStringLiteral("Erin-Pass5");
    const QString NewPassword = QStringLiteral("Erin-Pass6");
    const Query offered = byName(QStringLiteral("accountField")).in(QStringLiteral("loginView"));
    // Types the password alone and signs in with the account offered.
    const auto signInOffered = [&](const QString &password) {
        program->typeInto(byName(QStringLiteral("passwordField")).in(QStringLiteral("loginView")), password);
        handOverToMainWindow(*program, byName(QStringLiteral("loginButton")).in(QStringLiteral("loginView")),
                             QStringLiteral("loginView"), "sign-in with the account offered");
    };
    startCloud();
    startProgram();
    signIn();
    ASSERT_NO_FATAL_FAILURE(signOut());
    EXPECT_EQ(program->waitFor(offered).text, carol);

    ASSERT_NO_FATAL_FAILURE(registerAccount(*program, *cloud, Erin, FirstPassword));
    ASSERT_NO_FATAL_FAILURE(signOut());
    EXPECT_EQ(program->waitFor(offered).text, Erin) << "after registering";
    ASSERT_NO_FATAL_FAILURE(signInOffered(FirstPassword));

    // Carol by the sign-in window once more, then Erin's new password.
    ASSERT_NO_FATAL_FAILURE(signOut());
    signIn();
    ASSERT_NO_FATAL_FAILURE(signOut());
    EXPECT_EQ(program->waitFor(offered).text, carol);
    ASSERT_NO_FATAL_FAILURE(recoverAccount(*program, *cloud, Erin, NewPassword));
    ASSERT_NO_FATAL_FAILURE(signOut());
    EXPECT_EQ(program->waitFor(offered).text, Erin) << "after recovering";
    ASSERT_NO_FATAL_FAILURE(signInOffered(NewPassword));
    EXPECT_TRUE(passwordIs(*cloud, Erin, NewPassword));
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

// Clicks the entry of the pop-up menu that `button` opens, as one step that
// starts again when the menu went away before its entry was clicked. The
// button opens and closes its menu, and what the probe sees may precede a
// click the program has yet to take: a menu seen open (left open by an
// earlier step) is not clicked shut, and one that a late click shut is
// opened again. The button is clicked only while the menu is not on its way
// (in the scene, seen or not: opening, open, closing), so that a click
// again never undoes one that opened it.
void fromMenu(Program &program, const Query &button, const QString &menu, const QString &entry)
{
    const Query item = byText(entry).within(menu);
    const auto onItsWay = program.onItsWay(byName(menu));
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        try {
            program.waitUntil([&] { return program.find(item).found() || !onItsWay(); });
            if (!program.find(item).found()) {
                program.clickUntil(
                    button, [&] { return program.find(item).found(); }, Wait, onItsWay);
            }
            // Gone within a moment: the menu closed under the click.
            program.settled(item, 2000);
            program.click(item);
            return;
        } catch (const Stuck &) {
            if (clock.elapsed() >= Wait) {
                throw;
            }
        }
    }
}

// The user of `program`, on a team's page, removes the member shown as
// `shown` (a nickname, or a CID), and the cloud's team loses `account`.
void removeMember(Program &program, CloudSimulator &cloud, const QString &team, const QString &shown,
                  const QString &account)
{
    fromMenu(
        program,
        byName(QStringLiteral("memberMenuButton")).within(QStringLiteral("teamMember*"), shown).in(Settings),
        QStringLiteral("memberMenu"), QStringLiteral("移除成员"));
    program.click(byName(QStringLiteral("acceptButton")).within(QStringLiteral("removeMemberDialog")));
    ASSERT_TRUE(program.waitUntil([&] { return !members(cloudTeam(cloud, team)).contains(account); }));
}

// Opens the current team's add-member dialog with a click on "添加成员".
// A team's page shows before the program knows the team is the user's own
// (that comes with the team's details, an answer of its own after the team
// list): until then the button takes no click, its cursor says so, and a
// person clicks again once it does.
void openInviteDialog(Program &program)
{
    const Query field =
        byName(QStringLiteral("textField")).within(QStringLiteral("textFieldDialog")).in(Settings);
    program.clickUntil(byName(QStringLiteral("addMemberButton")).in(Settings),
                       [&] { return program.find(field).found(); });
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
    Program &other = signInBoth(QString::fromLatin1(Carol), QString::fromLatin1(CarolPassword), dave,
                                QString::fromLatin1(DavePassword));

    // Carol creates a team and renames it. Without a team, the team menu
    // offers creating alone; each dialog takes the keys as it opens.
    openMenu(QStringLiteral("团队管理"));
    const Query teamMenu = byName(QStringLiteral("teamMenuButton")).in(Settings);
    const Query create = byText(QStringLiteral("创建新团队")).within(QStringLiteral("teamMenu"));
    program->clickUntil(
        teamMenu, [&] { return program->find(create).found(); }, Wait,
        program->onItsWay(byName(QStringLiteral("teamMenu"))));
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
    openInviteDialog(*program);
    answerTextDialog(*program, dave);
    ASSERT_TRUE(program->waitUntil([&] { return invitationsWaiting(*cloud) == 1; }));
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
    ASSERT_NO_FATAL_FAILURE(removeMember(*program, *cloud, team, DaveNickname, dave));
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
    // The invitation he accepted says so.
    const QStringList newestFirst{QStringLiteral("团队成员被移除通知"),
                                  QStringLiteral("修改访问终端角色通知"),
                                  QStringLiteral("修改访问终端角色通知"), QStringLiteral("成功加入团队通知")};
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

// ---- Many teams; accounts without a nickname -------------------------------------------------

namespace {

const Query TeamMenu = byName(QStringLiteral("teamMenuButton")).in(Settings);

// The tab of the team `name` (out of sight too: its place then).
Query teamTab(const QString &name)
{
    return byName(QStringLiteral("teamTabButton"))
        .withText(name)
        .in(Settings)
        .reading({QStringLiteral("highlighted")})
        .evenHidden();
}

// The tab is shown whole and is the current one (highlighted).
bool currentAndWhole(Program &program, const QString &name)
{
    const Item tab = program.find(teamTab(name));
    return tab.whole() && tab.props.value(QStringLiteral("highlighted")).toBool();
}

// Brings the tab of the team `name` whole into view with the arrows at the
// ends of the tab bar, as the user does when it is not in sight.
void bringIntoView(Program &program, const QString &name)
{
    const Query previous = byName(QStringLiteral("previousTeamsButton")).in(Settings);
    const Query next = byName(QStringLiteral("nextTeamsButton")).in(Settings);
    int direction = 0;
    for (int turn = 0; turn < 30; ++turn) {
        const Item tab = program.find(teamTab(name));
        if (tab.whole()) {
            return;
        }
        const Item list = program.find(byName(QStringLiteral("teamTabs")).in(Settings));
        if (direction == 0) {
            // Where it lies, when the list has made its tab; else onwards.
            direction = tab.size.isEmpty() ? 1 : (tab.origin.x() < list.rect.left() ? -1 : 1);
        }
        const Query arrow = direction < 0 ? previous : next;
        const Item shown = program.find(arrow);
        if (!shown.found()) {
            throw Stuck("the tab of " + name.toStdString() + " is not in view and the tab bar has no arrows");
        }
        if (!shown.enabled) {
            direction = -direction; // the end: the tab lies the other way
            continue;
        }
        const QPoint before = tab.origin;
        program.click(arrow);
        program.waitUntil([&] { return program.find(teamTab(name)).origin != before; }, 3000);
    }
    throw Stuck("the arrows never brought the tab of " + name.toStdString() + " into view");
}

// Makes the team `name` current with a click on its tab, brought into view.
void openTeam(Program &program, const QString &name)
{
    bringIntoView(program, name);
    program.click(teamTab(name));
    if (!program.waitUntil([&] { return currentAndWhole(program, name); })) {
        throw Stuck("a click on its tab did not make " + name.toStdString() + " current");
    }
}

// Creates a team through the team menu's dialog.
void createTeam(Program &program, const QString &name)
{
    fromMenu(program, TeamMenu, QStringLiteral("teamMenu"), QStringLiteral("创建新团队"));
    answerTextDialog(program, name);
}

// The member cards' names on the team page, in reading order.
QStringList shownMembers(Program &program)
{
    QStringList names;
    for (const Item &i : program.findAll(
             byName(QStringLiteral("memberNickname")).within(QStringLiteral("teamMember*")).in(Settings))) {
        names << i.text;
    }
    return names;
}

// The newest notice of the inbox that reads `text` appears; the inbox is
// opened (and left open).
void inboxShows(Program &program, const QString &text)
{
    if (!program.find(byName(QStringLiteral("messageList")).in(Inbox)).found()) {
        program.click(byName(QStringLiteral("inboxButton")).in(QStringLiteral("mainWindow")));
    }
    const Query notice =
        byName(QStringLiteral("content")).within(QStringLiteral("notice")).withText(text).in(Inbox);
    if (!program.waitUntil([&] { return program.find(notice).found(); })) {
        throw Stuck("the inbox does not read \"" + text.toStdString() +
                    "\"; it reads: " + program.texts(Inbox).join(QStringLiteral(" | ")).toStdString());
    }
}

// Opens the details of the notice that reads `text`.
void openDetails(Program &program, const QString &text)
{
    inboxShows(program, text);
    const Query detail = byName(QStringLiteral("content")).within(QStringLiteral("detail")).in(Inbox);
    program.clickUntil(
        byName(QStringLiteral("detailsButton")).within(QStringLiteral("notice"), text).in(Inbox),
        [&] { return program.find(detail).found(); });
}

} // namespace

// One user with more teams than the tab bar has room for: each new team is
// told with a toast and shown as the current tab at once, so that renaming
// right after applies to it; every team is reached with the tab bar's
// arrows, the wheel or the keys, opened with a click and dissolved.
TEST_F(JourneyTest, EveryTeamReachedAndTheNewOneShown)
{
    startCloud();
    firstSettings();
    program->writeSettings({{QStringLiteral("Team/refresh_enabled"), false}});
    startProgram();
    signIn();
    moveMainWindowAside(*program);
    openMenu(QStringLiteral("团队管理"));

    QStringList teams{QStringLiteral("Alpha Crew"), QStringLiteral("Bravo Crew"),
                      QStringLiteral("Charlie Crew"), QStringLiteral("Delta Crew"),
                      QStringLiteral("Echo Crew")};
    for (const QString &name : teams) {
        SCOPED_TRACE(name.toStdString());
        toastsGone(*program, Settings);
        createTeam(*program, name);
        EXPECT_EQ(awaitToast(*program, Settings), QStringLiteral("创建团队成功"));
        ASSERT_TRUE(program->waitUntil([&] { return !cloudTeam(*cloud, name).isEmpty(); }));
        EXPECT_TRUE(program->waitUntil([&] { return currentAndWhole(*program, name); }))
            << "the new team's tab is not the current one in sight";
        if (name == QLatin1String("Charlie Crew")) {
            // Renamed at once: the dialog holds the new team's name, and
            // the new team is the one renamed.
            fromMenu(*program, TeamMenu, QStringLiteral("teamMenu"), QStringLiteral("修改团队名"));
            answerTextDialogByKeys(*program, name, QStringLiteral("Charlie Two"));
            EXPECT_TRUE(program->waitUntil(
                [&] { return !cloudTeam(*cloud, QStringLiteral("Charlie Two")).isEmpty(); }));
            EXPECT_FALSE(cloudTeam(*cloud, QStringLiteral("Bravo Crew")).isEmpty())
                << "the team shown before was renamed";
            teams.replace(teams.indexOf(name), QStringLiteral("Charlie Two"));
            program->waitFor(teamTab(QStringLiteral("Charlie Two")));
        }
    }
    // Five tabs do not fit: the first is out of sight.
    EXPECT_FALSE(program->find(teamTab(teams.first())).whole());

    // The wheel over the tabs turns them back to the first.
    const Item tabs = program->find(byName(QStringLiteral("teamTabs")).in(Settings));
    for (int turn = 0; turn < 10 && !program->find(teamTab(teams.first())).whole(); ++turn) {
        const QPoint before = program->find(teamTab(teams.first())).origin;
        program->display().wheel(tabs.centre(), 1);
        program->waitUntil([&] { return program->find(teamTab(teams.first())).origin != before; }, 3000);
    }
    ASSERT_TRUE(program->find(teamTab(teams.first())).whole())
        << "the wheel did not bring the first tab back";
    openTeam(*program, teams.first());
    // Right goes on to the next team once a tab was clicked.
    program->key(QStringLiteral("Right"));
    EXPECT_TRUE(program->waitUntil([&] { return currentAndWhole(*program, teams.at(1)); }))
        << "Right did not make the next team current";

    // Each team reached with the arrows, opened and dissolved: the question
    // names it, and the cloud dissolves that one.
    for (const QString &name : teams) {
        SCOPED_TRACE(name.toStdString());
        openTeam(*program, name);
        fromMenu(*program, TeamMenu, QStringLiteral("teamMenu"), QStringLiteral("解散团队"));
        const Item question =
            program->waitFor(byName(QStringLiteral("content")).within(QStringLiteral("exitTeamDialog")));
        EXPECT_TRUE(question.text.contains(name)) << question.text.toStdString();
        program->click(byName(QStringLiteral("acceptButton")).within(QStringLiteral("exitTeamDialog")));
        EXPECT_TRUE(program->waitUntil([&] { return cloudTeam(*cloud, name).isEmpty(); }));
        EXPECT_TRUE(program->waitUntil([&] { return program->findAll(teamTab(name)).isEmpty(); }))
            << "its tab stays";
    }
}

namespace {

// The toast of the window shows `text` with the icon of that file
// ("success.svg", "error.svg").
void toastWithIcon(Program &program, const QString &window, const QString &text, const char *iconFile)
{
    EXPECT_EQ(awaitToast(program, window, text), text);
    const QString icon =
        program.find(byName(QStringLiteral("snakebarIcon")).in(window).reading({QStringLiteral("source")}))
            .props.value(QStringLiteral("source"))
            .toString();
    EXPECT_TRUE(icon.endsWith(QLatin1String(iconFile)))
        << text.toStdString() << " told with " << icon.toStdString();
}

// The toast of the window shows `text` with the success icon (not the
// error icon).
void successToast(Program &program, const QString &window, const QString &text)
{
    toastWithIcon(program, window, text, "success.svg");
}

// The open detail dialog of the inbox, and what is in it.
const Query Detail = byName(QStringLiteral("content")).within(QStringLiteral("detailPanel")).in(Inbox);
Query inDetail(const QString &name)
{
    return byName(name).within(QStringLiteral("detailPanel")).in(Inbox);
}

// An invitation to `team` as the invited user's inbox tells it: from its
// sender's nickname (or account, or CID).
QString invitedTo(const QString &team, const QString &from = CarolNickname)
{
    return QStringLiteral("你收到来自\"%1\"的邀请，请加入\"%2\"团队！").arg(from, team);
}

// The user of `program`, on a team's page, invites `account` to the team,
// and the cloud has the invitation.
void inviteToTeam(Program &program, CloudSimulator &cloud, const QString &account)
{
    const int before = invitationsWaiting(cloud);
    openInviteDialog(program);
    answerTextDialog(program, account);
    ASSERT_TRUE(program.waitUntil([&] { return invitationsWaiting(cloud) == before + 1; }));
}

// The cloud keeps its next answer to `request` (a request id) until the
// test releases it; the simulator's last event number before.
int holdNextAnswer(CloudSimulator &cloud, int request)
{
    cloud.command(QStringLiteral("script"),
                  {{QStringLiteral("request"), request}, {QStringLiteral("hold"), true}});
    return cloud.command(QStringLiteral("status")).value(QStringLiteral("lastSeq")).toInt();
}

// Waits until a request whose answer the cloud keeps reached it after the
// event `since` (holdNextAnswer()).
bool heldRequestArrived(Program &program, CloudSimulator &cloud, int since)
{
    return program.waitUntil([&] {
        return !cloud
                    .command(QStringLiteral("events"), {{QStringLiteral("since"), since},
                                                        {QStringLiteral("kind"), QStringLiteral("scripted")}})
                    .value(QStringLiteral("events"))
                    .toArray()
                    .isEmpty();
    });
}

} // namespace

// Two new accounts, neither with a nickname, in two programs: wherever a
// person is named (the header, member cards, the invitation and its answer
// in both inboxes) the name is the account, or the CID for someone else.
// An invitation answered shows its answer and offers no answer any more; a
// refusal is told as done, under titles of its own.
TEST_F(JourneyTest, InvitationsOfAccountsWithoutNicknames)
{
    const QString hana = QStringLiteral("hana@example.com");
    const QString hanaCid = QStringLiteral("U-JOURNEY-HANA-00007");
    const QString ivan = QStringLiteral("13300000008");
    const QString ivanCid = QStringLiteral("U-JOURNEY-IVAN-00008");
    const QString team = QStringLiteral("Nameless Crew");
    startCloud();
    Program &other = signInBoth(hana, QStringLiteral("Hana-Pass7"), ivan, QStringLiteral("Ivan-Pass8"));

    // The header names Hana by her account, once.
    EXPECT_TRUE(program->waitUntil([&] {
        return program->find(byName(QStringLiteral("nickname")).in(QStringLiteral("mainWindow"))).text ==
               hana;
    })) << program->find(byName(QStringLiteral("nickname")).in(QStringLiteral("mainWindow")))
               .text.toStdString();
    EXPECT_EQ(program->texts(QStringLiteral("mainWindow")).count(hana), 1);

    openMenu(QStringLiteral("团队管理"));
    createTeam(*program, team);
    EXPECT_TRUE(program->waitUntil([&] { return shownMembers(*program) == QStringList{hana}; }))
        << shownMembers(*program).join(QLatin1Char('|')).toStdString();

    // Invited, Ivan reads who invites him, and refuses: the invitation says
    // so and offers closing alone; Hana is told by his account.
    const auto invite = [&] {
        openInviteDialog(*program);
        answerTextDialog(*program, ivan);
    };
    invite();
    const QString invited = invitedTo(team, hanaCid);
    openDetails(other, invited);
    EXPECT_EQ(other.find(byName(QStringLiteral("content")).within(QStringLiteral("detail")).in(Inbox)).text,
              invited);
    other.click(byName(QStringLiteral("rejectButton")).in(Inbox));
    // The refusal is the answer he asked for: the dialog goes, the toast
    // tells it as done, and both notices name it a refusal, not a failure
    // to join or a member joining.
    EXPECT_TRUE(other.waitGone(Detail)) << "the dialog stays as after a failure";
    successToast(other, Inbox, QStringLiteral("已拒绝邀请"));
    const QString refused = QStringLiteral("已拒绝加入\"%1\"团队").arg(team);
    inboxShows(other, refused);
    EXPECT_EQ(
        other.find(byName(QStringLiteral("title")).within(QStringLiteral("notice"), refused).in(Inbox)).text,
        QStringLiteral("拒绝团队邀请通知"));
    openDetails(other, refused);
    EXPECT_EQ(other.find(inDetail(QStringLiteral("titleLabel"))).text, QStringLiteral("拒绝团队邀请通知"));
    EXPECT_FALSE(other.find(inDetail(QStringLiteral("rejectButton"))).found()) << "an answer offered again";
    EXPECT_EQ(other.find(inDetail(QStringLiteral("acceptButton"))).text, QStringLiteral("关闭"));
    other.click(inDetail(QStringLiteral("acceptButton")));
    EXPECT_TRUE(other.waitGone(Detail));
    const QString declined = QStringLiteral("\"%1\"已拒绝邀请加入\"%2\"团队！").arg(ivan, team);
    inboxShows(*program, declined);
    EXPECT_EQ(
        program->find(byName(QStringLiteral("title")).within(QStringLiteral("notice"), declined).in(Inbox))
            .text,
        QStringLiteral("邀请被拒绝通知"));
    program->click(byName(QStringLiteral("titleButton1")).in(Inbox));

    // Invited again, he accepts; opened again, the invitation says he joined.
    invite();
    openDetails(other, invited);
    other.click(byName(QStringLiteral("acceptButton")).in(Inbox));
    EXPECT_TRUE(other.waitGone(byName(QStringLiteral("content")).within(QStringLiteral("detail")).in(Inbox)));
    const QString joined = QStringLiteral("恭喜你，已成功加入\"%1\"团队").arg(team);
    openDetails(other, joined);
    EXPECT_TRUE(other.texts(Inbox).contains(QStringLiteral("成功加入团队通知")));
    EXPECT_FALSE(other.find(byName(QStringLiteral("rejectButton")).in(Inbox)).found())
        << "an answer offered again";
    EXPECT_EQ(other.find(byName(QStringLiteral("acceptButton")).in(Inbox)).text, QStringLiteral("关闭"));
    other.click(byName(QStringLiteral("acceptButton")).in(Inbox));
    EXPECT_FALSE(
        other
            .find(byName(QStringLiteral("detailsButton")).within(QStringLiteral("notice"), invited).in(Inbox))
            .found())
        << "an invitation still waits for an answer";

    // Each member card names its person: the user by the account, the
    // other by the CID.
    EXPECT_TRUE(program->waitUntil([&] {
        return shownMembers(*program) == QStringList({hana, ivanCid});
    })) << shownMembers(*program).join(QLatin1Char('|')).toStdString();
    other.click(byName(QStringLiteral("titleButton1")).in(Inbox));
    openMenu(other, QStringLiteral("团队管理"));
    EXPECT_TRUE(other.waitUntil([&] {
        return shownMembers(other) == QStringList({hanaCid, ivan});
    })) << shownMembers(other).join(QLatin1Char('|')).toStdString();
}

// Dave has a notice's details open while Carol's doings bring him new
// notices (another invitation, his removal): the list changes under the
// open dialog, and the dialog still answers: it accepts (the cloud has him
// as a member), it shows the answer when its own invitation turned out to
// be gone, and its buttons and its x close it.
TEST_F(JourneyTest, AnOpenInboxDialogOutlivesNewNotices)
{
    const QString dave = QString::fromLatin1(Dave);
    const QString kites = QStringLiteral("Kites");
    const QString larks = QStringLiteral("Larks");
    startCloud();
    Program &other = signInBoth(QString::fromLatin1(Carol), QString::fromLatin1(CarolPassword), dave,
                                QString::fromLatin1(DavePassword));
    openMenu(QStringLiteral("团队管理"));

    // Dave reads Carol's invitation to Kites; meanwhile she invites him to
    // Larks, which his list shows at once. He accepts Kites from the dialog
    // open since before.
    createTeam(*program, kites);
    ASSERT_NO_FATAL_FAILURE(inviteToTeam(*program, *cloud, dave));
    openDetails(other, invitedTo(kites));
    createTeam(*program, larks);
    ASSERT_NO_FATAL_FAILURE(inviteToTeam(*program, *cloud, dave));
    inboxShows(other, invitedTo(larks));
    EXPECT_EQ(other.find(Detail).text, invitedTo(kites));
    other.click(inDetail(QStringLiteral("acceptButton")));
    EXPECT_TRUE(other.waitUntil([&] { return members(cloudTeam(*cloud, kites)).contains(dave); }))
        << "the cloud has no answer: " << json(cloudTeam(*cloud, kites)).toStdString();
    EXPECT_TRUE(other.waitGone(Detail)) << "the dialog stays after its answer";
    successToast(other, Inbox, QStringLiteral("已加入团队"));

    // He opens the invitation to Larks; Carol dissolves Larks and removes
    // him from Kites, which his list shows. Accepting now, he is told that
    // the invitation is gone, and the dialog says so and offers closing
    // alone.
    toastsGone(other, Inbox);
    openDetails(other, invitedTo(larks));
    fromMenu(*program, byName(QStringLiteral("teamMenuButton")).in(Settings), QStringLiteral("teamMenu"),
             QStringLiteral("解散团队"));
    program->click(byName(QStringLiteral("acceptButton")).within(QStringLiteral("exitTeamDialog")));
    ASSERT_TRUE(program->waitUntil([&] { return cloudTeam(*cloud, larks).isEmpty(); }));
    openTeam(*program, kites);
    ASSERT_NO_FATAL_FAILURE(removeMember(*program, *cloud, kites, DaveNickname, dave));
    const QString removed = QStringLiteral("你已被\"%1\"移出团队\"%2\"").arg(CarolNickname, kites);
    inboxShows(other, removed);
    EXPECT_EQ(other.find(Detail).text, invitedTo(larks));
    other.click(inDetail(QStringLiteral("acceptButton")));
    EXPECT_EQ(awaitToast(other, Inbox), QStringLiteral("加入失败，邀请失效"));
    const QString withdrawn = QStringLiteral("已经取消邀请您加入\"%1\"团队").arg(larks);
    EXPECT_TRUE(other.waitUntil([&] { return other.find(Detail).text == withdrawn; }))
        << "the dialog reads " << other.find(Detail).text.toStdString();
    EXPECT_TRUE(other.waitGone(inDetail(QStringLiteral("rejectButton")))) << "an answer offered again";
    EXPECT_TRUE(other.waitUntil(
        [&] { return other.find(inDetail(QStringLiteral("acceptButton"))).text == QStringLiteral("关闭"); }));
    other.click(inDetail(QStringLiteral("acceptButton")));
    EXPECT_TRUE(other.waitGone(Detail)) << "关闭 does not close";

    // The notice of his removal open, Carol invites him again: its x closes
    // it, and the new invitation waits in the list.
    openDetails(other, removed);
    ASSERT_NO_FATAL_FAILURE(inviteToTeam(*program, *cloud, dave));
    inboxShows(other, invitedTo(kites));
    other.click(inDetail(QStringLiteral("titleButton0")));
    EXPECT_TRUE(other.waitGone(Detail)) << "the x does not close";
    openDetails(other, invitedTo(kites));
    EXPECT_TRUE(other.find(inDetail(QStringLiteral("rejectButton"))).found())
        << "the new invitation offers no answer";
}

// Dave closes an invitation's details with Escape: nothing is answered, the
// invitation waits. He accepts one, and while the cloud takes its time with
// the answer he closes the dialog with its x; he refuses another and closes
// it with Escape: each dialog goes at once, and the answer, when it comes,
// is told all the same (the cloud has him as a member, the refusal is told
// as done).
TEST_F(JourneyTest, InboxDialogsClosedWithEscapeAndWhileTheirAnswerIsAwaited)
{
    const QString dave = QString::fromLatin1(Dave);
    const QString kites = QStringLiteral("Kites");
    const QString larks = QStringLiteral("Larks");
    // The cloud keeps the next answer to an invitation (request 0x00D3)
    // until it is released.
    constexpr int InvitationReply = 0x00D3;
    const auto release = [&] {
        return cloud->command(QStringLiteral("script"), {{QStringLiteral("release"), InvitationReply}})
            .value(QStringLiteral("answered"))
            .toInt();
    };
    startCloud();
    Program &other = signInBoth(QString::fromLatin1(Carol), QString::fromLatin1(CarolPassword), dave,
                                QString::fromLatin1(DavePassword));
    openMenu(QStringLiteral("团队管理"));

    // Escape closes the invitation's details and answers nothing.
    createTeam(*program, kites);
    ASSERT_NO_FATAL_FAILURE(inviteToTeam(*program, *cloud, dave));
    openDetails(other, invitedTo(kites));
    other.key(QStringLiteral("Escape"));
    EXPECT_TRUE(other.waitGone(Detail)) << "Escape does not close the details";
    EXPECT_EQ(invitationsWaiting(*cloud), 1) << "closing answered the invitation";

    // Accepted, the answer kept by the cloud: the x closes the dialog at
    // once, and the answer is told when it comes.
    int since = holdNextAnswer(*cloud, InvitationReply);
    openDetails(other, invitedTo(kites));
    ASSERT_TRUE(other.find(inDetail(QStringLiteral("rejectButton"))).found())
        << "the invitation offers no answer";
    other.click(inDetail(QStringLiteral("acceptButton")));
    ASSERT_TRUE(heldRequestArrived(*program, *cloud, since)) << "the acceptance did not reach the cloud";
    other.click(inDetail(QStringLiteral("titleButton0")));
    EXPECT_TRUE(other.waitGone(Detail)) << "the x does not close while the answer is awaited";
    EXPECT_FALSE(other.find(byName(QStringLiteral("snakebarText")).in(Inbox)).found())
        << "an answer told before it came";
    EXPECT_EQ(release(), 1);
    successToast(other, Inbox, QStringLiteral("已加入团队"));
    EXPECT_TRUE(members(cloudTeam(*cloud, kites)).contains(dave))
        << json(cloudTeam(*cloud, kites)).toStdString();

    // Refused, the answer kept: Escape closes the dialog, and the refusal
    // is told when its answer comes.
    toastsGone(other, Inbox);
    createTeam(*program, larks);
    ASSERT_NO_FATAL_FAILURE(inviteToTeam(*program, *cloud, dave));
    since = holdNextAnswer(*cloud, InvitationReply);
    openDetails(other, invitedTo(larks));
    other.click(inDetail(QStringLiteral("rejectButton")));
    ASSERT_TRUE(heldRequestArrived(*program, *cloud, since)) << "the refusal did not reach the cloud";
    other.key(QStringLiteral("Escape"));
    EXPECT_TRUE(other.waitGone(Detail)) << "Escape does not close while the answer is awaited";
    EXPECT_EQ(release(), 1);
    successToast(other, Inbox, QStringLiteral("已拒绝邀请"));
    EXPECT_EQ(invitationsWaiting(*cloud), 0);

    // The notice of the refusal: its details open alone (nothing of the
    // dialogs closed before is left over them) and Escape closes them.
    const QString refused = QStringLiteral("已拒绝加入\"%1\"团队").arg(larks);
    openDetails(other, refused);
    EXPECT_EQ(other.findAll(Detail).size(), 1);
    EXPECT_EQ(other.find(Detail).text, refused);
    other.key(QStringLiteral("Escape"));
    EXPECT_TRUE(other.waitGone(Detail)) << "Escape does not close a notice's details";
}

// A team of two accounts without a nickname (the owner Fiona, the member
// Gus): the pilot list, the device cards and the role notices name them by
// account or CID; the device's menu is offered to the owner and the
// device's manager only, and what the cloud refuses is told with its reason.
TEST_F(JourneyTest, TeamDevicesOfAccountsWithoutNicknames)
{
    const QString fiona = QStringLiteral("fiona@example.com");
    const QString fionaCid = QStringLiteral("U-JOURNEY-FIONA-0005");
    const QString gus = QStringLiteral("13300000006");
    const QString gusCid = QStringLiteral("U-JOURNEY-GUS-000006");
    const QString team = QStringLiteral("Quiet Crew");
    const QString device = QString::fromLatin1(FreeDevice);
    const QString remark = QString::fromLatin1(FreeDeviceName);
    const QString Operate = QStringLiteral("teamDeviceOperateDialog");
    startCloud();
    firstSettings();
    program->writeSettings({{QStringLiteral("Team/refresh_enabled"), false}});
    startProgram();
    signIn(fiona, QStringLiteral("Fiona-Pass5"));
    Program &other = secondProgram();
    firstSettings(other);
    other.writeSettings({{QStringLiteral("Team/refresh_enabled"), false}});
    startProgram(other);
    signIn(other, gus, QStringLiteral("Gus-Pass-6"));
    moveMainWindowAside(*program);
    moveMainWindowAside(other);
    openMenu(QStringLiteral("团队管理"));
    openMenu(other, QStringLiteral("团队管理"));
    EXPECT_TRUE(program->waitUntil([&] {
        return shownMembers(*program) == QStringList({fiona, gusCid});
    })) << shownMembers(*program).join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(other.waitUntil([&] {
        return shownMembers(other) == QStringList({fionaCid, gus});
    })) << shownMembers(other).join(QLatin1Char('|')).toStdString();

    // Fiona adds a device with Gus as its pilot, chosen from the pilot list,
    // which names her (its default) by her account and him by his CID.
    program->click(byName(QStringLiteral("addDeviceButton")).in(Settings));
    const Query pilots =
        byName(QStringLiteral("memberComboBox")).in(Settings).reading({QStringLiteral("displayText")});
    EXPECT_EQ(program->waitFor(pilots).props.value(QStringLiteral("displayText")).toString(), fiona);
    program->typeInto(byName(QStringLiteral("operateField")).in(Settings), device);
    program->clickUntil(
        pilots, [&] { return program->find(byText(gusCid).within(QStringLiteral("comboList"))).found(); },
        Wait, program->onItsWay(byName(QStringLiteral("comboList"))));
    EXPECT_TRUE(program->find(byText(fiona).within(QStringLiteral("comboList"))).found()) << "the pilot list";
    program->click(byText(gusCid).within(QStringLiteral("comboList")));
    program->click(byName(QStringLiteral("acceptButton")).within(Operate));
    ASSERT_TRUE(program->waitUntil([&] {
        return cloudRoles(cloudTeam(*cloud, team), device) == fiona + QLatin1Char('/') + gus;
    })) << json(cloudTeam(*cloud, team)).toStdString();
    EXPECT_TRUE(program->waitUntil([&] {
        return shownRoles(*program, remark) == fiona + QLatin1Char('/') + gusCid;
    })) << shownRoles(*program, remark).toStdString();
    EXPECT_TRUE(other.waitUntil([&] {
        return shownRoles(other, remark) == fionaCid + QLatin1Char('/') + gus;
    })) << shownRoles(other, remark).toStdString();

    // The pilot is not offered the device's menu; the owner is.
    const auto menuButton = [&](Program &p) {
        return p.find(byName(QStringLiteral("deviceMenuButton"))
                          .within(QStringLiteral("teamDevice*"), remark)
                          .in(Settings));
    };
    EXPECT_FALSE(menuButton(other).found()) << "the pilot is offered what the cloud refuses him";
    EXPECT_TRUE(menuButton(*program).found());

    // Handed the manager's role, Gus is offered the whole menu; his inbox
    // names both by account or CID.
    const Query fionasMenu =
        byName(QStringLiteral("deviceMenuButton")).within(QStringLiteral("teamDevice*"), remark).in(Settings);
    const auto handOver = [&](const QString &entry, const QString &before, const QString &to) {
        fromMenu(*program, fionasMenu, QStringLiteral("deviceMenu"), entry);
        const Item text = program->waitFor(byName(QStringLiteral("operateText")).within(Operate));
        EXPECT_TRUE(text.text.endsWith(before)) << text.text.toStdString();
        choose(*program, byName(QStringLiteral("memberComboBox")).in(Settings), to);
        program->click(byName(QStringLiteral("acceptButton")).within(Operate));
        EXPECT_TRUE(program->waitGone(byName(QStringLiteral("operateText")).within(Operate)));
    };
    handOver(QStringLiteral("更换管理者"), fiona, gusCid);
    ASSERT_TRUE(program->waitUntil(
        [&] { return cloudRoles(cloudTeam(*cloud, team), device) == gus + QLatin1Char('/') + gus; }));
    EXPECT_TRUE(other.waitUntil([&] { return shownRoles(other, remark) == gus + QLatin1Char('/') + gus; }))
        << shownRoles(other, remark).toStdString();
    const Query gusMenu =
        byName(QStringLiteral("deviceMenuButton")).within(QStringLiteral("teamDevice*"), remark).in(Settings);
    other.waitFor(gusMenu);
    other.clickUntil(
        gusMenu,
        [&] {
            return other.find(byText(QStringLiteral("更换管理者")).within(QStringLiteral("deviceMenu")))
                .found();
        },
        Wait, other.onItsWay(byName(QStringLiteral("deviceMenu"))));
    for (const QString &entry :
         {QStringLiteral("重命名"), QStringLiteral("解绑"), QStringLiteral("更换飞手")}) {
        EXPECT_TRUE(other.find(byText(entry).within(QStringLiteral("deviceMenu"))).found())
            << entry.toStdString();
    }
    // Closed again, as a person does: left open, the next click on its
    // button would close it, and the menu looked for after that click could
    // be this one still, before the program has taken the click.
    other.click(gusMenu);
    ASSERT_TRUE(other.waitGone(byText(QStringLiteral("更换管理者")).within(QStringLiteral("deviceMenu"))));
    inboxShows(other, QStringLiteral("团队\"%1\"终端：\"%2\"，管理者由\"%3\"修改为\"%4\"")
                          .arg(team, remark, fionaCid, gus));
    other.click(byName(QStringLiteral("titleButton1")).in(Inbox));

    // Gus starts renaming it; meanwhile Fiona takes the role back: his menu
    // goes, and the cloud's refusal of his rename says why.
    fromMenu(other, gusMenu, QStringLiteral("deviceMenu"), QStringLiteral("重命名"));
    const Query renameField =
        byName(QStringLiteral("textField")).within(QStringLiteral("textFieldDialog")).in(Settings);
    other.waitFor(renameField);
    handOver(QStringLiteral("更换管理者"), gusCid, fiona);
    ASSERT_TRUE(program->waitUntil(
        [&] { return cloudRoles(cloudTeam(*cloud, team), device) == fiona + QLatin1Char('/') + gus; }));
    EXPECT_TRUE(other.waitGone(gusMenu)) << "the menu stays for a member who no longer manages the device";
    other.typeInto(renameField, QStringLiteral("Gus drone"));
    other.click(
        byName(QStringLiteral("acceptButton")).within(QStringLiteral("textFieldDialog")).in(Settings));
    EXPECT_EQ(awaitToast(other, Settings), QStringLiteral("无操作权限"));
    other.click(
        byName(QStringLiteral("rejectButton")).within(QStringLiteral("textFieldDialog")).in(Settings));
    EXPECT_TRUE(other.waitGone(renameField));

    // Fiona takes the pilot's role as well: Gus's inbox says from whom to whom.
    handOver(QStringLiteral("更换飞手"), gusCid, fiona);
    ASSERT_TRUE(program->waitUntil(
        [&] { return cloudRoles(cloudTeam(*cloud, team), device) == fiona + QLatin1Char('/') + fiona; }));
    inboxShows(
        other,
        QStringLiteral("团队\"%1\"终端：\"%2\"，飞手由\"%3\"修改为\"%4\"").arg(team, remark, gus, fionaCid));
    EXPECT_EQ(cloudRoles(cloudTeam(*cloud, team), device), fiona + QLatin1Char('/') + fiona);
    for (const QJsonValue &d : cloudTeam(*cloud, team).value(QStringLiteral("devices")).toArray()) {
        EXPECT_EQ(d.toObject().value(QStringLiteral("remark")).toString(), remark)
            << "renamed though refused";
    }
}

// ---- Dialogs closed while their answer is awaited -------------------------------------------

namespace {

// The toast of the window shows `text` with the error icon.
void errorToast(Program &program, const QString &window, const QString &text)
{
    toastWithIcon(program, window, text, "error.svg");
}

// The cloud's general refusal ("操作失败") of the request `id`.
QJsonArray refusal(int id)
{
    return {QJsonObject{{QStringLiteral("id"), 0x8081},
                        {QStringLiteral("body"),
                         QStringLiteral("%1").arg(id, 4, 16, QLatin1Char('0')) + QStringLiteral("010000")}}};
}

} // namespace

// Fiona, owner of Quiet Crew (Gus a member, the device Heron the team's)
// and of the device Kite, asks for a change in each dialog that acts on one
// item, and closes the dialog with its x while the cloud keeps the answer:
// the dialog goes at once, and the answer, when it comes, is told all the
// same, as it would have been with the dialog open: a success toast, the
// new name on the card, or the cloud's refusal in a red toast.
TEST_F(JourneyTest, AnswersToDialogsClosedWhileAwaitedAreTold)
{
    const QString fiona = QStringLiteral("fiona@example.com");
    const QString gus = QStringLiteral("13300000006");
    const QString gusCid = QStringLiteral("U-JOURNEY-GUS-000006");
    const QString team = QStringLiteral("Quiet Crew");
    const QString kite = QStringLiteral("T-JOURNEY-KITE-00001");
    const QString heron = QStringLiteral("T-JOURNEY-HERON-0001");
    const QString Operate = QStringLiteral("teamDeviceOperateDialog");
    const QString TextField = QStringLiteral("textFieldDialog");
    startCloud();
    const auto terminal = [&](const QString &cid, const QJsonValue &owner, const QString &remark) {
        const QJsonObject added = cloud->command(
            QStringLiteral("terminal_add"),
            {{QStringLiteral("terminal"), QJsonObject{{QStringLiteral("cid"), cid},
                                                      {QStringLiteral("owner"), owner},
                                                      {QStringLiteral("remark"), remark},
                                                      {QStringLiteral("brand"), QStringLiteral("Kestrow")},
                                                      {QStringLiteral("model"), QStringLiteral("KX-4")},
                                                      {QStringLiteral("online"), true}}}});
        ASSERT_TRUE(added.contains(QStringLiteral("terminal"))) << json(added).toStdString();
    };
    ASSERT_NO_FATAL_FAILURE(terminal(kite, fiona, QStringLiteral("Kite")));
    ASSERT_NO_FATAL_FAILURE(terminal(heron, QJsonValue(), QStringLiteral("Heron")));
    const QJsonObject bound =
        cloud->command(QStringLiteral("team_device"), {{QStringLiteral("team"), team},
                                                       {QStringLiteral("cid"), heron},
                                                       {QStringLiteral("remark"), QStringLiteral("Heron")}});
    ASSERT_TRUE(bound.contains(QStringLiteral("team"))) << json(bound).toStdString();
    // Her pages ask the cloud for nothing by themselves: what they show
    // follows her own requests.
    firstSettings();
    program->writeSettings({{QStringLiteral("Team/refresh_enabled"), false}});
    startProgram();
    signIn(fiona, QStringLiteral("Fiona-Pass5"));
    moveMainWindowAside(*program);

    const auto textDialog = [&](const QString &text) {
        program->typeInto(byName(QStringLiteral("textField")).within(TextField).in(Settings), text);
    };
    // The team's one device (renamed on the way).
    const Query teamDeviceMenu =
        byName(QStringLiteral("deviceMenuButton")).within(QStringLiteral("teamDevice*")).in(Settings);
    const Query kiteMenu =
        byName(QStringLiteral("menuButton")).within(QStringLiteral("deviceCard*"), kite).in(Settings);
    const auto teamRemark = [&] {
        return program
            ->find(byName(QStringLiteral("deviceRemark")).within(QStringLiteral("teamDevice*")).in(Settings))
            .text;
    };
    const auto cloudRemark = [&](const QString &cid) {
        for (const QJsonValue &t :
             cloud->command(QStringLiteral("terminals")).value(QStringLiteral("terminals")).toArray()) {
            if (t.toObject().value(QStringLiteral("cid")).toString() == cid) {
                return t.toObject().value(QStringLiteral("remark")).toString();
            }
        }
        return QString();
    };

    // Each dialog: the page it is on, how it is opened and filled in, the
    // request it sends, whether the cloud refuses it (a general refusal in
    // place of its answer), and what the user is told of the answer.
    struct Row
    {
        const char *what;
        QString page;
        QString dialog; // the dialog's frame: its x and its buttons
        int request;
        bool refused;
        std::function<void()> fill;
        std::function<void()> told;
    };
    const QList<Row> rows{
        {"inviting a member", QStringLiteral("团队管理"), TextField, 0x00D2, false,
         [&] {
             openInviteDialog(*program);
             textDialog(QString::fromLatin1(Dave));
         },
         [&] {
             successToast(*program, Settings, QStringLiteral("成功发送邀请信息"));
             EXPECT_EQ(invitationsWaiting(*cloud), 1);
         }},
        {"removing a member", QStringLiteral("团队管理"), QStringLiteral("removeMemberDialog"), 0x00D5, true,
         [&] {
             fromMenu(*program,
                      byName(QStringLiteral("memberMenuButton"))
                          .within(QStringLiteral("teamMember*"), gusCid)
                          .in(Settings),
                      QStringLiteral("memberMenu"), QStringLiteral("移除成员"));
         },
         [&] {
             errorToast(*program, Settings, QStringLiteral("操作失败"));
             EXPECT_TRUE(members(cloudTeam(*cloud, team)).contains(gus));
         }},
        {"renaming the team", QStringLiteral("团队管理"), TextField, 0x00D1, true,
         [&] {
             fromMenu(*program, TeamMenu, QStringLiteral("teamMenu"), QStringLiteral("修改团队名"));
             textDialog(QStringLiteral("Quiet Two"));
         },
         [&] {
             errorToast(*program, Settings, QStringLiteral("操作失败"));
             EXPECT_FALSE(cloudTeam(*cloud, team).isEmpty());
         }},
        {"renaming a team device", QStringLiteral("团队管理"), TextField, 0x00A5, false,
         [&] {
             fromMenu(*program, teamDeviceMenu, QStringLiteral("deviceMenu"), QStringLiteral("重命名"));
             textDialog(QStringLiteral("Grey Heron"));
         },
         [&] {
             // The card says so at once (her page does not ask the cloud).
             EXPECT_TRUE(program->waitUntil([&] { return teamRemark() == QLatin1String("Grey Heron"); }))
                 << "the card shows " << teamRemark().toStdString();
         }},
        {"unbinding a team device", QStringLiteral("团队管理"), QStringLiteral("unbindDeviceDialog"), 0x00A4,
         true,
         [&] { fromMenu(*program, teamDeviceMenu, QStringLiteral("deviceMenu"), QStringLiteral("解绑")); },
         [&] { errorToast(*program, Settings, QStringLiteral("操作失败")); }},
        {"changing a device's pilot", QStringLiteral("团队管理"), Operate, 0x01D1, true,
         [&] {
             fromMenu(*program, teamDeviceMenu, QStringLiteral("deviceMenu"), QStringLiteral("更换飞手"));
             choose(*program, byName(QStringLiteral("memberComboBox")).in(Settings), gusCid);
         },
         [&] { errorToast(*program, Settings, QStringLiteral("操作失败")); }},
        {"renaming a device", QStringLiteral("个人设备"), TextField, 0x00A5, false,
         [&] {
             fromMenu(*program, kiteMenu, QStringLiteral("deviceMenu"), QStringLiteral("重命名"));
             textDialog(QStringLiteral("Red Kite"));
         },
         [&] {
             program->waitFor(
                 byText(QStringLiteral("Red Kite")).within(QStringLiteral("deviceCard*"), kite).in(Settings));
             EXPECT_EQ(cloudRemark(kite), QStringLiteral("Red Kite"));
         }},
        {"unbinding a device", QStringLiteral("个人设备"), QStringLiteral("deviceUnbindingDialog"), 0x00A4,
         true, [&] { fromMenu(*program, kiteMenu, QStringLiteral("deviceMenu"), QStringLiteral("解绑")); },
         [&] { errorToast(*program, Settings, QStringLiteral("操作失败")); }},
        {"changing the nickname", QStringLiteral("个人中心"), TextField, 0x00A1, true,
         [&] {
             program->click(
                 byName(QStringLiteral("editButton")).within(QStringLiteral("nicknameLine")).in(Settings));
             textDialog(QStringLiteral("Fiona F"));
         },
         [&] {
             errorToast(*program, Settings, QStringLiteral("修改用户信息失败"));
             EXPECT_EQ(cloudAccount(*cloud, fiona).value(QStringLiteral("nickname")).toString(), QString());
         }},
    };

    QString shownPage;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        if (row.page != shownPage) {
            openMenu(row.page);
            shownPage = row.page;
        }
        toastsGone(*program, Settings);
        ASSERT_NO_FATAL_FAILURE(row.fill());
        // The cloud keeps the request until the test releases it.
        const int since = holdNextAnswer(*cloud, row.request);
        const Query accept = byName(QStringLiteral("acceptButton")).within(row.dialog).in(Settings);
        program->click(accept);
        ASSERT_TRUE(heldRequestArrived(*program, *cloud, since)) << "the request did not reach the cloud";
        // Meanwhile the dialog's other button (and so Escape) waits; its x
        // closes it.
        const Item other =
            program->find(byName(QStringLiteral("rejectButton")).within(row.dialog).in(Settings));
        EXPECT_TRUE(other.found() && !other.enabled)
            << "the dialog can be answered again: " << other.describe().toStdString();
        program->click(byName(QStringLiteral("titleButton0")).within(row.dialog).in(Settings));
        ASSERT_TRUE(program->waitGone(accept)) << "the x does not close while the answer is awaited";
        EXPECT_FALSE(program->find(byName(QStringLiteral("snakebarText")).in(Settings)).found())
            << "an answer told before it came";
        QJsonObject release{{QStringLiteral("release"), row.request}};
        if (row.refused) {
            release.insert(QStringLiteral("answers"), refusal(row.request));
        }
        const QJsonObject released = cloud->command(QStringLiteral("script"), release);
        EXPECT_EQ(released.value(QStringLiteral("answered")).toInt(), 1) << json(released).toStdString();
        // Not told is this row's failure; the next rows are tried all the same.
        try {
            row.told();
        } catch (const Stuck &untold) {
            ADD_FAILURE() << untold.what();
        }
        EXPECT_FALSE(program->find(accept).found()) << "the dialog closed came back with its answer";
    }
}

// ---- Answers told wherever the user is ------------------------------------------------------

namespace {

// A text in each of the two languages.
struct Said
{
    QString chinese;
    QString english;
    const QString &in(bool english) const { return english ? this->english : chinese; }
};

// Where the user goes while an answer is awaited, away from where she asked.
enum Where { OtherTeam, OtherPage, SettingsClosed };

// Takes her there from `page` of the settings window: the page of
// `otherTeam`, the window's other page (Team or User Profile), or the
// window closed by its x. The window the answer is then told on.
QString goAway(Program &program, Where where, const Said &page, bool english, const QString &otherTeam)
{
    const Said teamPage{QStringLiteral("团队管理"), QStringLiteral("Team")};
    const Said centrePage{QStringLiteral("个人中心"), QStringLiteral("User Profile")};
    switch (where) {
    case OtherTeam:
        program.waitUntil([&] { return program.find(teamTab(otherTeam)).whole(); });
        openTeam(program, otherTeam);
        break;
    case OtherPage: {
        const Said &elsewhere = page.english == teamPage.english ? centrePage : teamPage;
        program.click(byText(elsewhere.in(english)).within(QStringLiteral("tabList")).in(Settings));
        program.waitFor(byText(elsewhere.in(english)).within(QStringLiteral("titleBar")).in(Settings));
        break;
    }
    case SettingsClosed:
        program.click(byName(QStringLiteral("titleButton1")).in(Settings));
        if (!program.waitUntil([&] { return !program.windowShown(Settings); })) {
            throw Stuck("the settings window stays");
        }
        return QStringLiteral("mainWindow");
    }
    return Settings;
}

// The toast `toast` of the window tells `text`, with the icon of that file
// ("error.svg", "success.svg").
void toldIn(Program &program, const QString &window, const QString &toast, const QString &text,
            const char *iconFile = "error.svg")
{
    const Query label = byName(QStringLiteral("snakebarText")).within(toast).in(window);
    if (!program.waitUntil([&] { return program.find(label).text == text; })) {
        throw Stuck("the " + toast.toStdString() + " of " + window.toStdString() + " does not tell \"" +
                    text.toStdString() + "\"; the screen shows: " +
                    program.texts().join(QStringLiteral(" | ")).toStdString());
    }
    const QString icon = program
                             .find(byName(QStringLiteral("snakebarIcon"))
                                       .within(toast)
                                       .in(window)
                                       .reading({QStringLiteral("source")}))
                             .props.value(QStringLiteral("source"))
                             .toString();
    EXPECT_TRUE(icon.endsWith(QLatin1String(iconFile))) << text.toStdString() << " told with " << icon.toStdString();
}

// Fiona's cloud for the dialogs of one item: she owns Quiet Crew (Gus a
// member, the team's device Heron) and the device Kite.
void fionasDevices(CloudSimulator &cloud)
{
    const auto terminal = [&](const char *cid, const QJsonValue &owner, const char *remark) {
        const QJsonObject added = cloud.command(
            QStringLiteral("terminal_add"),
            {{QStringLiteral("terminal"), QJsonObject{{QStringLiteral("cid"), QLatin1String(cid)},
                                                      {QStringLiteral("owner"), owner},
                                                      {QStringLiteral("remark"), QLatin1String(remark)},
                                                      {QStringLiteral("brand"), QStringLiteral("Kestrow")},
                                                      {QStringLiteral("model"), QStringLiteral("KX-4")},
                                                      {QStringLiteral("online"), true}}}});
        ASSERT_TRUE(added.contains(QStringLiteral("terminal"))) << json(added).toStdString();
    };
    ASSERT_NO_FATAL_FAILURE(terminal("T-JOURNEY-KITE-00001", QStringLiteral("fiona@example.com"), "Kite"));
    ASSERT_NO_FATAL_FAILURE(terminal("T-JOURNEY-HERON-0001", QJsonValue(), "Heron"));
    const QJsonObject bound = cloud.command(QStringLiteral("team_device"),
                                            {{QStringLiteral("team"), QStringLiteral("Quiet Crew")},
                                             {QStringLiteral("cid"), QStringLiteral("T-JOURNEY-HERON-0001")},
                                             {QStringLiteral("remark"), QStringLiteral("Heron")}});
    ASSERT_TRUE(bound.contains(QStringLiteral("team"))) << json(bound).toStdString();
}

} // namespace

// Fiona asks for a change in each dialog that acts on one item; the cloud
// keeps the answer while she closes the dialog with its x and goes on:
// to another team's tab, another page of the settings window, or the main
// window with the settings window closed. The cloud refuses: she is told
// each time where she is then, the answer named by what she asked and of
// what, in Chinese and again in English.
TEST_F(JourneyTest, AnswersAreToldWhereverTheUserIs)
{
    const QString gusCid = QStringLiteral("U-JOURNEY-GUS-000006");
    const QString team = QStringLiteral("Quiet Crew");
    const QString otherTeam = QStringLiteral("Other Crew");
    const QString kite = QStringLiteral("T-JOURNEY-KITE-00001");
    const QString TextField = QStringLiteral("textFieldDialog");
    const QString Main = QStringLiteral("mainWindow");
    startCloud();
    ASSERT_NO_FATAL_FAILURE(fionasDevices(*cloud));
    firstSettings();
    program->writeSettings({{QStringLiteral("Team/refresh_enabled"), false}});
    startProgram();
    signIn(QStringLiteral("fiona@example.com"), QStringLiteral("Fiona-Pass5"));
    moveMainWindowAside(*program);
    openMenu(QStringLiteral("团队管理"));
    createTeam(*program, otherTeam);
    ASSERT_TRUE(program->waitUntil([&] { return currentAndWhole(*program, otherTeam); }))
        << "the new team is not shown";

    const Said teamPage{QStringLiteral("团队管理"), QStringLiteral("Team")};
    const Said devicePage{QStringLiteral("个人设备"), QStringLiteral("User Device")};
    const Said centrePage{QStringLiteral("个人中心"), QStringLiteral("User Profile")};
    const Said rename{QStringLiteral("重命名"), QStringLiteral("Rename")};
    const Said unbind{QStringLiteral("解绑"), QStringLiteral("Unbind")};
    const Said refused{QStringLiteral("操作失败"), QStringLiteral("Operation failed")};
    bool english = false;
    const Query teamDeviceMenu =
        byName(QStringLiteral("deviceMenuButton")).within(QStringLiteral("teamDevice*")).in(Settings);
    const Query kiteMenu =
        byName(QStringLiteral("menuButton")).within(QStringLiteral("deviceCard*"), kite).in(Settings);
    const auto typed = [&](const QString &text) {
        program->typeInto(byName(QStringLiteral("textField")).within(TextField).in(Settings), text);
    };

    // Where she goes while the answer is awaited: goAway.
    struct Row
    {
        const char *what;
        const Said &page;
        QString dialog; // the dialog's frame: its x and its buttons
        int request;
        std::function<void()> fill;
        Where where;
        Said told; // with the cloud's reason
    };
    const QList<Row> rows{
        {"inviting a member", teamPage, TextField, 0x00D2,
         [&] {
             openInviteDialog(*program);
             typed(QString::fromLatin1(Dave));
         },
         OtherTeam, {QStringLiteral("添加成员【Quiet Crew】：") + refused.chinese, QStringLiteral("Add Member [Quiet Crew]: ") + refused.english}},
        {"removing a member", teamPage, QStringLiteral("removeMemberDialog"), 0x00D5,
         [&] {
             fromMenu(*program,
                      byName(QStringLiteral("memberMenuButton"))
                          .within(QStringLiteral("teamMember*"), gusCid)
                          .in(Settings),
                      QStringLiteral("memberMenu"), english ? QStringLiteral("Remove") : QStringLiteral("移除成员"));
         },
         OtherPage,
         {QStringLiteral("移除成员【%1】：").arg(gusCid) + refused.chinese,
          QStringLiteral("Remove member [%1]: ").arg(gusCid) + refused.english}},
        {"renaming a team device", teamPage, TextField, 0x00A5,
         [&] {
             fromMenu(*program, teamDeviceMenu, QStringLiteral("deviceMenu"), rename.in(english));
             typed(QStringLiteral("Grey Heron"));
         },
         SettingsClosed, {QStringLiteral("修改设备名【Heron】：") + refused.chinese, QStringLiteral("Rename [Heron]: ") + refused.english}},
        {"unbinding a team device", teamPage, QStringLiteral("unbindDeviceDialog"), 0x00A4,
         [&] { fromMenu(*program, teamDeviceMenu, QStringLiteral("deviceMenu"), unbind.in(english)); }, OtherTeam,
         {QStringLiteral("解绑【Heron】：") + refused.chinese, QStringLiteral("Unbind [Heron]: ") + refused.english}},
        {"changing a device's pilot", teamPage, QStringLiteral("teamDeviceOperateDialog"), 0x01D1,
         [&] {
             fromMenu(*program, teamDeviceMenu, QStringLiteral("deviceMenu"),
                      english ? QStringLiteral("Change pilot") : QStringLiteral("更换飞手"));
             choose(*program, byName(QStringLiteral("memberComboBox")).in(Settings), gusCid);
         },
         SettingsClosed, {QStringLiteral("更换飞手【Heron】：") + refused.chinese, QStringLiteral("Change Pilot [Heron]: ") + refused.english}},
        {"renaming a device", devicePage, TextField, 0x00A5,
         [&] {
             fromMenu(*program, kiteMenu, QStringLiteral("deviceMenu"), rename.in(english));
             typed(QStringLiteral("Red Kite"));
         },
         OtherPage, {QStringLiteral("重命名【Kite】：") + refused.chinese, QStringLiteral("Rename [Kite]: ") + refused.english}},
        {"unbinding a device", devicePage, QStringLiteral("deviceUnbindingDialog"), 0x00A4,
         [&] { fromMenu(*program, kiteMenu, QStringLiteral("deviceMenu"), unbind.in(english)); }, SettingsClosed,
         {QStringLiteral("解绑【Kite】：") + refused.chinese, QStringLiteral("Unbind [Kite]: ") + refused.english}},
        {"changing the nickname", centrePage, TextField, 0x00A1,
         [&] {
             program->click(
                 byName(QStringLiteral("editButton")).within(QStringLiteral("nicknameLine")).in(Settings));
             typed(QStringLiteral("Fiona F"));
         },
         SettingsClosed, {QStringLiteral("修改昵称：修改用户信息失败"),
          QStringLiteral("Edit nickname: Failed to change the user information")}},
    };

    for (const bool inEnglish : {false, true}) {
        english = inEnglish;
        SCOPED_TRACE(english ? "in English" : "in Chinese");
        if (english) {
            openMenu(QStringLiteral("设置中心"));
            const Query box = byName(QStringLiteral("languageComboBox")).in(Settings);
            choose(*program, box, QStringLiteral("English"));
            ASSERT_TRUE(program->waitUntil([&] { return program->find(box).text == QLatin1String("English"); }));
        }
        int n = 0;
        for (const Row &row : rows) {
            SCOPED_TRACE(row.what);
            ++n;
            openMenu(row.page.in(english));
            if (&row.page == &teamPage) {
                // Its tab once the page has settled in the window shown again.
                program->waitUntil([&] { return program->find(teamTab(team)).whole(); });
                openTeam(*program, team);
            }
            ASSERT_NO_FATAL_FAILURE(row.fill());
            // The cloud keeps the request until the test releases it.
            const int since = holdNextAnswer(*cloud, row.request);
            const Query accept = byName(QStringLiteral("acceptButton")).within(row.dialog).in(Settings);
            program->click(accept);
            ASSERT_TRUE(heldRequestArrived(*program, *cloud, since)) << "the request did not reach the cloud";
            program->click(byName(QStringLiteral("titleButton0")).within(row.dialog).in(Settings));
            ASSERT_TRUE(program->waitGone(accept)) << "the x does not close while the answer is awaited";

            // She goes elsewhere; the answer tells her there.
            const QString window = goAway(*program, row.where, row.page, english, otherTeam);
            const QString toast =
                row.where == OtherTeam ? QStringLiteral("errorToast") : QStringLiteral("answerToast");
            const QJsonObject released = cloud->command(
                QStringLiteral("script"),
                {{QStringLiteral("release"), row.request}, {QStringLiteral("answers"), refusal(row.request)}});
            EXPECT_EQ(released.value(QStringLiteral("answered")).toInt(), 1) << json(released).toStdString();
            // Not told is this row's failure; the next rows are tried all the same.
            try {
                toldIn(*program, window, toast, row.told.in(english));
                keepPicture(*program, window,
                            QStringLiteral("answers-told-%1-%2").arg(english ? QStringLiteral("en") : QStringLiteral("zh")).arg(n));
            } catch (const Stuck &untold) {
                ADD_FAILURE() << untold.what();
            }
            EXPECT_FALSE(program->find(accept).found()) << "the dialog closed came back with its answer";
        }
    }
}

// ---- Questions closed without their answer -------------------------------------------------

// Carol asks to clear the log and to sign out, and backs out of each
// question by its No, by Escape and by its x: each time the button that
// asked takes her click again and asks again; answered Yes at last, the
// question clears the log and signs her out.
TEST_F(JourneyTest, QuestionsClosedWithoutTheirAnswerGiveTheirButtonBack)
{
    startCloud();
    startProgram();
    signIn();
    moveMainWindowAside(*program);

    const struct
    {
        const char *what;
        std::function<void(const QString &dialog)> close;
    } ways[] = {
        {"No",
         [&](const QString &dialog) {
             program->click(byName(QStringLiteral("rejectButton")).within(dialog).in(Settings));
         }},
        {"Escape", [&](const QString &) { program->key(QStringLiteral("Escape")); }},
        {"its x",
         [&](const QString &dialog) {
             program->click(byName(QStringLiteral("titleButton0")).within(dialog).in(Settings));
         }},
    };
    const struct
    {
        const char *what;
        QString page;
        QString button;
        QString dialog;
    } questions[] = {{"clearing the log", QStringLiteral("程序日志"), QStringLiteral("clearButton"),
                      QStringLiteral("clearConfirmDialog")},
                     {"signing out", QStringLiteral("个人中心"), QStringLiteral("logoutButton"),
                      QStringLiteral("logoutConfirmDialog")}};
    for (const auto &q : questions) {
        SCOPED_TRACE(q.what);
        openMenu(q.page);
        const Query button = byName(q.button).in(Settings);
        const Query yes = byName(QStringLiteral("acceptButton")).within(q.dialog).in(Settings);
        for (const auto &way : ways) {
            SCOPED_TRACE(way.what);
            program->click(button);
            program->settled(yes);
            way.close(q.dialog);
            ASSERT_TRUE(program->waitGone(yes)) << "the question stays open";
            ASSERT_TRUE(program->waitUntil([&] { return program->find(button).enabled; }))
                << "the button that asked stays disabled";
        }
    }

    // The log's question, answered Yes: the log is cleared.
    openMenu(QStringLiteral("程序日志"));
    const Query log = byName(QStringLiteral("logArea")).in(Settings);
    ASSERT_TRUE(program->waitUntil([&] { return program->find(log).text.contains(QLatin1String("Key exchange")); }))
        << "the log shows " << program->find(log).text.left(500).toStdString();
    program->click(byName(QStringLiteral("clearButton")).in(Settings));
    program->click(byName(QStringLiteral("acceptButton")).within(QStringLiteral("clearConfirmDialog")).in(Settings));
    EXPECT_TRUE(program->waitUntil([&] { return !program->find(log).text.contains(QLatin1String("Key exchange")); }))
        << "the log still shows " << program->find(log).text.left(500).toStdString();
    EXPECT_TRUE(program->waitFor(byText(QStringLiteral("已清空日志")).in(QStringLiteral("mainWindow"))).found());

    // Signing out, answered Yes: the program starts again at its sign-in
    // window.
    const QString first = program->instance();
    openMenu(QStringLiteral("个人中心"));
    program->click(byName(QStringLiteral("logoutButton")).in(Settings));
    program->click(byName(QStringLiteral("acceptButton")).within(QStringLiteral("logoutConfirmDialog")).in(Settings));
    ASSERT_TRUE(program->waitForNewInstance(first)) << program->output().right(3000).toStdString();
    program->waitFor(byName(QStringLiteral("loginButton")).in(QStringLiteral("loginView")));
}

// ---- Answers told on a covered window ------------------------------------------------------

// Fiona invites Dave to Quiet Crew; the cloud keeps the answer while she
// opens her inbox over the settings window (both open at the same place
// and size), then refuses the invitation: she sees the refusal, named by
// what she asked, on the window on top. Asked again, the inbox over most
// of the settings window and her click on the rest of it (it has the keys,
// the inbox stays over it): she sees the refusal. Asked again, the dialog
// closed and the settings window too, with the inbox over the main window:
// the refusal shows where she sees it, not under the inbox.
TEST_F(JourneyTest, AnAnswerIsToldWhereTheUserSeesIt)
{
    const QString team = QStringLiteral("Quiet Crew");
    const QString refused = QStringLiteral("操作失败");
    const QString named = QStringLiteral("添加成员【Quiet Crew】：") + refused;
    constexpr int Invite = 0x00D2;
    startCloud();
    firstSettings();
    program->writeSettings({{QStringLiteral("Team/refresh_enabled"), false}});
    startProgram();
    signIn(QStringLiteral("fiona@example.com"), QStringLiteral("Fiona-Pass5"));
    moveMainWindowAside(*program);
    const Query field = byName(QStringLiteral("textField")).within(QStringLiteral("textFieldDialog")).in(Settings);
    const Query accept = byName(QStringLiteral("acceptButton")).within(QStringLiteral("textFieldDialog")).in(Settings);
    const auto invite = [&] {
        openMenu(QStringLiteral("团队管理"));
        program->waitUntil([&] { return program->find(teamTab(team)).whole(); });
        openTeam(*program, team);
        openInviteDialog(*program);
        program->typeInto(field, QString::fromLatin1(Dave));
        const int since = holdNextAnswer(*cloud, Invite);
        program->click(accept);
        ASSERT_TRUE(heldRequestArrived(*program, *cloud, since)) << "the invitation did not reach the cloud";
    };
    const auto release = [&] {
        const QJsonObject released = cloud->command(
            QStringLiteral("script"), {{QStringLiteral("release"), Invite}, {QStringLiteral("answers"), refusal(Invite)}});
        EXPECT_EQ(released.value(QStringLiteral("answered")).toInt(), 1) << json(released).toStdString();
    };

    // The dialog open, the inbox over the settings window.
    ASSERT_NO_FATAL_FAILURE(invite());
    program->click(byName(QStringLiteral("inboxButton")).in(QStringLiteral("mainWindow")));
    program->waitFor(byName(QStringLiteral("messageList")).in(Inbox));
    ASSERT_NO_FATAL_FAILURE(dragOver(*program, Inbox, Settings));
    release();
    // On the team page (the settings window raised), unnamed as the dialog
    // shows what was asked; named elsewhere.
    const auto told = seenToast(*program, {refused, named}, QStringLiteral("the inbox over the settings"));
    EXPECT_TRUE(told.second == named || told.first == Settings) << told.second.toStdString() << " in " << told.first.toStdString();
    keepPicture(*program, told.first, QStringLiteral("answer-seen-over-settings"));
    const auto closeInboxAndDialog = [&] {
        program->click(byName(QStringLiteral("titleButton1")).in(Inbox));
        ASSERT_TRUE(program->waitUntil([&] { return !program->windowShown(Inbox); }));
        program->click(byName(QStringLiteral("titleButton0")).within(QStringLiteral("textFieldDialog")).in(Settings));
        ASSERT_TRUE(program->waitGone(accept));
    };
    ASSERT_NO_FATAL_FAILURE(closeInboxAndDialog());

    // The inbox over the right of the settings window; she clicks its left.
    ASSERT_NO_FATAL_FAILURE(invite());
    program->click(byName(QStringLiteral("inboxButton")).in(QStringLiteral("mainWindow")));
    program->waitFor(byName(QStringLiteral("messageList")).in(Inbox));
    ASSERT_NO_FATAL_FAILURE(dragOver(*program, Inbox, Settings, QPoint(300, 0)));
    const QRect settings = program->windowRect(Settings);
    program->display().click(QPoint(settings.left() + 60, settings.center().y()));
    ASSERT_TRUE(program->waitUntil([&] {
        for (const QJsonValue &w : program->windows()) {
            const QJsonObject o = w.toObject();
            if (o.value(QStringLiteral("name")).toString() == Settings) {
                return o.value(QStringLiteral("active")).toBool();
            }
        }
        return false;
    })) << "the settings window does not have the keys";
    release();
    const auto beside = seenToast(*program, {refused, named}, QStringLiteral("the inbox over most of the settings"));
    EXPECT_TRUE(beside.second == named || beside.first == Settings) << beside.second.toStdString() << " in " << beside.first.toStdString();
    keepPicture(*program, beside.first, QStringLiteral("answer-seen-beside-inbox"));
    ASSERT_NO_FATAL_FAILURE(closeInboxAndDialog());

    // The dialog closed (its x) and the settings window too; the inbox over
    // the main window.
    ASSERT_NO_FATAL_FAILURE(invite());
    program->click(byName(QStringLiteral("titleButton0")).within(QStringLiteral("textFieldDialog")).in(Settings));
    ASSERT_TRUE(program->waitGone(accept));
    program->click(byName(QStringLiteral("titleButton1")).in(Settings));
    ASSERT_TRUE(program->waitUntil([&] { return !program->windowShown(Settings); }));
    program->click(byName(QStringLiteral("inboxButton")).in(QStringLiteral("mainWindow")));
    program->waitFor(byName(QStringLiteral("messageList")).in(Inbox));
    ASSERT_NO_FATAL_FAILURE(dragOver(*program, Inbox, QStringLiteral("mainWindow")));
    release();
    const auto second = seenToast(*program, {named}, QStringLiteral("the inbox over the main window"));
    keepPicture(*program, second.first, QStringLiteral("answer-seen-over-main"));
}

// Fiona asks in one language, closes the dialog with its x while the cloud
// keeps the answer, and changes the language on the settings page; the
// cloud refuses: the refusal is told there, named by what she asked, all
// in the language she chose meanwhile (each row switches the other way).
// So too her answer to an invitation in her inbox, which she closes before
// she changes the language.
TEST_F(JourneyTest, AnAnswerAwaitedAcrossALanguageChangeIsToldInOneLanguage)
{
    const QString gusCid = QStringLiteral("U-JOURNEY-GUS-000006");
    const QString team = QStringLiteral("Quiet Crew");
    const QString kite = QStringLiteral("T-JOURNEY-KITE-00001");
    const QString TextField = QStringLiteral("textFieldDialog");
    const QString farCrew = QStringLiteral("Far Crew");
    startCloud();
    ASSERT_NO_FATAL_FAILURE(fionasDevices(*cloud));
    firstSettings();
    program->writeSettings({{QStringLiteral("Team/refresh_enabled"), false}});
    startProgram();
    signIn(QStringLiteral("fiona@example.com"), QStringLiteral("Fiona-Pass5"));
    moveMainWindowAside(*program);

    const Said teamPage{QStringLiteral("团队管理"), QStringLiteral("Team")};
    const Said devicePage{QStringLiteral("个人设备"), QStringLiteral("User Device")};
    const Said settingsPage{QStringLiteral("设置中心"), QStringLiteral("Settings")};
    const Said refused{QStringLiteral("操作失败"), QStringLiteral("Operation failed")};
    bool english = false;
    const Query teamDeviceMenu =
        byName(QStringLiteral("deviceMenuButton")).within(QStringLiteral("teamDevice*")).in(Settings);
    const Query kiteMenu =
        byName(QStringLiteral("menuButton")).within(QStringLiteral("deviceCard*"), kite).in(Settings);
    const auto typed = [&](const QString &text) {
        program->typeInto(byName(QStringLiteral("textField")).within(TextField).in(Settings), text);
    };
    const struct
    {
        const char *what;
        const Said *page; // of the settings window; null: the inbox (fill opens the dialog)
        QString dialog;   // the dialog's frame: its x and its buttons
        int request;
        std::function<void()> fill;
        Said told; // asked in the other language
        QString window = Settings; // the dialog's
    } rows[] = {
        {"inviting a member", &teamPage, TextField, 0x00D2,
         [&] {
             openInviteDialog(*program);
             typed(QString::fromLatin1(Dave));
         },
         {QStringLiteral("添加成员【Quiet Crew】：") + refused.chinese,
          QStringLiteral("Add Member [Quiet Crew]: ") + refused.english}},
        {"removing a member", &teamPage, QStringLiteral("removeMemberDialog"), 0x00D5,
         [&] {
             fromMenu(*program,
                      byName(QStringLiteral("memberMenuButton")).within(QStringLiteral("teamMember*"), gusCid).in(Settings),
                      QStringLiteral("memberMenu"), english ? QStringLiteral("Remove") : QStringLiteral("移除成员"));
         },
         {QStringLiteral("移除成员【%1】：").arg(gusCid) + refused.chinese,
          QStringLiteral("Remove member [%1]: ").arg(gusCid) + refused.english}},
        {"renaming the team", &teamPage, TextField, 0x00D1,
         [&] {
             fromMenu(*program, TeamMenu, QStringLiteral("teamMenu"),
                      english ? QStringLiteral("Modify name") : QStringLiteral("修改团队名"));
             typed(QStringLiteral("Quiet Two"));
         },
         {QStringLiteral("修改名称【Quiet Crew】：") + refused.chinese,
          QStringLiteral("Modify Team Name [Quiet Crew]: ") + refused.english}},
        {"disbanding the team", &teamPage, QStringLiteral("exitTeamDialog"), 0x00D7,
         [&] {
             fromMenu(*program, TeamMenu, QStringLiteral("teamMenu"),
                      english ? QStringLiteral("Disband") : QStringLiteral("解散团队"));
         },
         {QStringLiteral("解散团队【Quiet Crew】：") + refused.chinese,
          QStringLiteral("Disband [Quiet Crew]: ") + refused.english}},
        {"unbinding a team device", &teamPage, QStringLiteral("unbindDeviceDialog"), 0x00A4,
         [&] {
             fromMenu(*program, teamDeviceMenu, QStringLiteral("deviceMenu"),
                      english ? QStringLiteral("Unbind") : QStringLiteral("解绑"));
         },
         {QStringLiteral("解绑【Heron】：") + refused.chinese, QStringLiteral("Unbind [Heron]: ") + refused.english}},
        {"unbinding a device", &devicePage, QStringLiteral("deviceUnbindingDialog"), 0x00A4,
         [&] {
             fromMenu(*program, kiteMenu, QStringLiteral("deviceMenu"),
                      english ? QStringLiteral("Unbind") : QStringLiteral("解绑"));
         },
         {QStringLiteral("解绑【Kite】：") + refused.chinese, QStringLiteral("Unbind [Kite]: ") + refused.english}},
        // Told away from the inbox (closed meanwhile), where she changed the
        // language.
        {"answering an invitation", nullptr, QStringLiteral("detailPanel"), 0x00D3,
         [&] {
             const QJsonObject pushed = cloud->command(
                 QStringLiteral("inbox_push"),
                 {{QStringLiteral("account"), QStringLiteral("fiona@example.com")},
                  {QStringLiteral("type"), 0x0101},
                  {QStringLiteral("fields"), QJsonObject{{QStringLiteral("teamName"), farCrew},
                                                         {QStringLiteral("operatorNickname"), QStringLiteral("Hana")}}}});
             ASSERT_TRUE(pushed.contains(QStringLiteral("notice"))) << json(pushed).toStdString();
             program->click(byName(QStringLiteral("inboxButton")).in(QStringLiteral("mainWindow")));
             openDetails(*program, english ? QStringLiteral("[Hana] Invited you to join the team [%1]").arg(farCrew)
                                           : invitedTo(farCrew, QStringLiteral("Hana")));
         },
         {QStringLiteral("收到邀请：") + refused.chinese, QStringLiteral("invitation: ") + refused.english}, Inbox},
    };

    int n = 0;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        SCOPED_TRACE(english ? "asked in English" : "asked in Chinese");
        ++n;
        if (row.page) {
            openMenu(row.page->in(english));
        }
        if (row.page == &teamPage) {
            program->waitUntil([&] { return program->find(teamTab(team)).whole(); });
            openTeam(*program, team);
        }
        ASSERT_NO_FATAL_FAILURE(row.fill());
        const int since = holdNextAnswer(*cloud, row.request);
        const Query accept = byName(QStringLiteral("acceptButton")).within(row.dialog).in(row.window);
        program->click(accept);
        ASSERT_TRUE(heldRequestArrived(*program, *cloud, since)) << "the request did not reach the cloud";
        program->click(byName(QStringLiteral("titleButton0")).within(row.dialog).in(row.window));
        ASSERT_TRUE(program->waitGone(accept)) << "the x does not close while the answer is awaited";
        if (row.window != Settings) {
            program->click(byName(QStringLiteral("titleButton1")).in(row.window));
            ASSERT_TRUE(program->waitUntil([&] { return !program->windowShown(row.window); }));
        }

        // The language changes while the answer is awaited.
        program->click(byText(settingsPage.in(english)).within(QStringLiteral("tabList")).in(Settings));
        english = !english;
        const QString language = english ? QStringLiteral("English") : QStringLiteral("简体中文");
        const Query box = byName(QStringLiteral("languageComboBox")).in(Settings);
        choose(*program, box, language);
        ASSERT_TRUE(program->waitUntil([&] { return program->find(box).text == language; }));
        ASSERT_TRUE(program->waitFor(byText(settingsPage.in(english)).within(QStringLiteral("titleBar")).in(Settings)).found());

        const QJsonObject released = cloud->command(
            QStringLiteral("script"),
            {{QStringLiteral("release"), row.request}, {QStringLiteral("answers"), refusal(row.request)}});
        EXPECT_EQ(released.value(QStringLiteral("answered")).toInt(), 1) << json(released).toStdString();
        const Query toast = byName(QStringLiteral("snakebarText")).within(QStringLiteral("answerToast")).in(Settings);
        Item told;
        EXPECT_TRUE(program->waitUntil([&] {
            told = program->find(toast);
            return told.found() && !told.text.isEmpty();
        })) << "no answer told on the settings page";
        EXPECT_EQ(told.text, row.told.in(english));
        keepPicture(*program, Settings,
                    QStringLiteral("answer-language-%1-%2").arg(english ? QStringLiteral("en") : QStringLiteral("zh")).arg(n));
        EXPECT_EQ(wrongLanguage(*program, Settings, !english, {team, gusCid, QStringLiteral("Heron"), QStringLiteral("Kite"), farCrew}),
                  QStringList());
        toastsGone(*program, Settings);
    }
}

// A dialog open for what goes meanwhile closes and says why. Fiona (in
// Chinese) has the question to remove Gus open when he leaves the team.
// Gus (in English), back in the team and made the manager of the team's
// device Heron, has its rename dialog open when Fiona removes him. Fiona
// has Heron's unbind question open when Heron leaves the team, and her
// device Kite's rename dialog open when the unbinding she asked for before
// (its answer kept by the cloud meanwhile) takes Kite.
TEST_F(JourneyTest, ADialogWhoseTeamOrDeviceIsGoneClosesAndSaysWhy)
{
    const QString fiona = QStringLiteral("fiona@example.com");
    const QString gus = QStringLiteral("13300000006");
    const QString gusCid = QStringLiteral("U-JOURNEY-GUS-000006");
    const QString team = QStringLiteral("Quiet Crew");
    const QString heron = QStringLiteral("T-JOURNEY-HERON-0001");
    const QString Operate = QStringLiteral("teamDeviceOperateDialog");
    startCloud();
    ASSERT_NO_FATAL_FAILURE(fionasDevices(*cloud));
    firstSettings();
    program->writeSettings({{QStringLiteral("Team/refresh_enabled"), false}});
    startProgram();
    signIn(fiona, QStringLiteral("Fiona-Pass5"));
    Program &other = secondProgram();
    firstSettings(other);
    other.writeSettings({{QStringLiteral("Team/refresh_enabled"), false},
                         {QStringLiteral("General/language"), QStringLiteral("English")}});
    startProgram(other);
    signIn(other, gus, QStringLiteral("Gus-Pass-6"));
    moveMainWindowAside(*program);
    moveMainWindowAside(other);
    openMenu(QStringLiteral("团队管理"));
    openMenu(other, QStringLiteral("Team"));
    const auto deviceMenu = [](const QString &remark) {
        return byName(QStringLiteral("deviceMenuButton")).within(QStringLiteral("teamDevice*"), remark).in(Settings);
    };
    // On the page (the team page's error toast, or the devices page's toast).
    const auto told = [&](Program &user, const QString &text, const QString &picture,
                          const QString &toast = QStringLiteral("errorToast")) {
        try {
            toldIn(user, Settings, toast, text);
            keepPicture(user, Settings, picture);
        } catch (const Stuck &untold) {
            ADD_FAILURE() << untold.what();
        }
    };

    // Her question to remove him open, he leaves the team.
    fromMenu(*program,
             byName(QStringLiteral("memberMenuButton")).within(QStringLiteral("teamMember*"), gusCid).in(Settings),
             QStringLiteral("memberMenu"), QStringLiteral("移除成员"));
    const Query removeAccept =
        byName(QStringLiteral("acceptButton")).within(QStringLiteral("removeMemberDialog")).in(Settings);
    program->waitFor(removeAccept);
    fromMenu(other, TeamMenu, QStringLiteral("teamMenu"), QStringLiteral("Quit"));
    other.click(byName(QStringLiteral("acceptButton")).within(QStringLiteral("exitTeamDialog")).in(Settings));
    ASSERT_TRUE(program->waitUntil([&] { return !members(cloudTeam(*cloud, team)).contains(gus); }));
    EXPECT_TRUE(program->waitGone(removeAccept)) << "the question stays for a member who left";
    told(*program, QStringLiteral("成员【%1】已不在团队【Quiet Crew】中").arg(gusCid),
         QStringLiteral("answers-gone-member-zh"));

    // Invited again, he accepts from his inbox.
    const QJsonObject invited = cloud->command(
        QStringLiteral("team_invite"),
        {{QStringLiteral("team"), team}, {QStringLiteral("inviter"), fiona}, {QStringLiteral("invitee"), gus}});
    ASSERT_TRUE(invited.contains(QStringLiteral("notice"))) << json(invited).toStdString();
    openDetails(other, QStringLiteral("[U-JOURNEY-FIONA-0005] Invited you to join the team [Quiet Crew]"));
    other.click(inDetail(QStringLiteral("acceptButton")));
    ASSERT_TRUE(other.waitUntil([&] { return members(cloudTeam(*cloud, team)).contains(gus); }));
    other.click(byName(QStringLiteral("titleButton1")).in(Inbox));
    ASSERT_TRUE(other.waitUntil([&] { return !other.windowShown(Inbox); })) << "the inbox stays";
    openMenu(other, QStringLiteral("Team"));
    other.waitFor(byName(QStringLiteral("deviceRemark")).within(QStringLiteral("teamDevice*")).in(Settings));

    // Gus becomes Heron's manager, and so is offered its menu.
    fromMenu(*program, deviceMenu(QStringLiteral("Heron")), QStringLiteral("deviceMenu"),
             QStringLiteral("更换管理者"));
    choose(*program, byName(QStringLiteral("memberComboBox")).in(Settings), gusCid);
    program->click(byName(QStringLiteral("acceptButton")).within(Operate).in(Settings));
    ASSERT_TRUE(program->waitUntil([&] {
        return cloudRoles(cloudTeam(*cloud, team), heron) == gus + QLatin1Char('/') + fiona;
    })) << json(cloudTeam(*cloud, team)).toStdString();

    // His rename dialog open, he is removed from the team: the dialog
    // closes, and says why.
    fromMenu(other, deviceMenu(QStringLiteral("Heron")), QStringLiteral("deviceMenu"), QStringLiteral("Rename"));
    const Query renameField = byName(QStringLiteral("textField")).within(QStringLiteral("textFieldDialog")).in(Settings);
    other.typeInto(renameField, QStringLiteral("Grey Heron"));
    const int since = cloud->command(QStringLiteral("status")).value(QStringLiteral("lastSeq")).toInt();
    ASSERT_NO_FATAL_FAILURE(removeMember(*program, *cloud, team, gusCid, gus));
    EXPECT_TRUE(other.waitGone(renameField)) << "the dialog stays over a team he is no longer in";
    told(other, QStringLiteral("You are no longer in the team [Quiet Crew]"), QStringLiteral("answers-gone-team-en"));

    // Fiona's unbind dialog open, Heron leaves the team: the dialog closes,
    // and says why.
    fromMenu(*program, deviceMenu(QStringLiteral("Heron")), QStringLiteral("deviceMenu"), QStringLiteral("解绑"));
    const Query unbindAccept =
        byName(QStringLiteral("acceptButton")).within(QStringLiteral("unbindDeviceDialog")).in(Settings);
    program->waitFor(unbindAccept);
    const QJsonObject removed = cloud->command(QStringLiteral("team_device"), {{QStringLiteral("team"), team},
                                                                              {QStringLiteral("cid"), heron},
                                                                              {QStringLiteral("remove"), true},
                                                                              {QStringLiteral("operator"), gus}});
    ASSERT_TRUE(removed.contains(QStringLiteral("team"))) << json(removed).toStdString();
    EXPECT_TRUE(program->waitGone(unbindAccept)) << "the dialog stays for a device the team no longer holds";
    told(*program, QStringLiteral("设备【Heron】已不在团队【Quiet Crew】中"), QStringLiteral("answers-gone-team-device-zh"));
    // Neither dialog sent anything after its object went.
    for (const QJsonValue &frame : cloud->receivedFrames(since)) {
        const int id = frame.toObject().value(QStringLiteral("id")).toInt();
        EXPECT_TRUE(id != 0x00A5 && id != 0x00A4) << "sent " << json(frame.toObject()).toStdString();
    }

    // Kite's unbinding asked for, its answer kept, the question closed; the
    // rename dialog open when the unbinding is done.
    openMenu(QStringLiteral("个人设备"));
    const Query kiteMenu =
        byName(QStringLiteral("menuButton")).within(QStringLiteral("deviceCard*"), QStringLiteral("Kite")).in(Settings);
    fromMenu(*program, kiteMenu, QStringLiteral("deviceMenu"), QStringLiteral("解绑"));
    const int held = holdNextAnswer(*cloud, 0x00A4);
    const Query unbindKite =
        byName(QStringLiteral("acceptButton")).within(QStringLiteral("deviceUnbindingDialog")).in(Settings);
    program->click(unbindKite);
    ASSERT_TRUE(heldRequestArrived(*program, *cloud, held)) << "the unbinding did not reach the cloud";
    program->click(byName(QStringLiteral("titleButton0")).within(QStringLiteral("deviceUnbindingDialog")).in(Settings));
    ASSERT_TRUE(program->waitGone(unbindKite));
    fromMenu(*program, kiteMenu, QStringLiteral("deviceMenu"), QStringLiteral("重命名"));
    program->waitFor(renameField);
    const QJsonObject released = cloud->command(QStringLiteral("script"), {{QStringLiteral("release"), 0x00A4}});
    EXPECT_EQ(released.value(QStringLiteral("answered")).toInt(), 1) << json(released).toStdString();
    EXPECT_TRUE(program->waitGone(renameField)) << "the dialog stays for a device no longer bound";
    told(*program, QStringLiteral("设备【Kite】已解绑"), QStringLiteral("answers-gone-device-zh"),
         QStringLiteral("toast"));
}

// Dave accepts Carol's invitation while the cloud keeps its answer (a slow
// network), closes the details with Escape and opens them again: they offer
// no answer while the first is awaited, and his click on them sends none.
// He closes the inbox; when the answer comes it is told in the main window
// as a join, and the notice says he joined, as the cloud has it.
TEST_F(JourneyTest, AJoinAwaitedIsToldAsAJoinWhateverTheUserDoesMeanwhile)
{
    const QString dave = QString::fromLatin1(Dave);
    const QString kites = QStringLiteral("Kites");
    constexpr int InvitationReply = 0x00D3;
    startCloud();
    Program &other = signInBoth(QString::fromLatin1(Carol), QString::fromLatin1(CarolPassword), dave,
                                QString::fromLatin1(DavePassword));
    openMenu(QStringLiteral("团队管理"));
    createTeam(*program, kites);
    ASSERT_NO_FATAL_FAILURE(inviteToTeam(*program, *cloud, dave));

    const int since = holdNextAnswer(*cloud, InvitationReply);
    openDetails(other, invitedTo(kites));
    other.click(inDetail(QStringLiteral("acceptButton")));
    ASSERT_TRUE(heldRequestArrived(other, *cloud, since)) << "the acceptance did not reach the cloud";
    other.key(QStringLiteral("Escape"));
    ASSERT_TRUE(other.waitGone(Detail)) << "Escape does not close while the answer is awaited";

    // Opened again while the answer is awaited: no answer offered.
    openDetails(other, invitedTo(kites));
    const Item agree = other.find(inDetail(QStringLiteral("acceptButton")));
    const Item refuse = other.find(inDetail(QStringLiteral("rejectButton")));
    EXPECT_FALSE(agree.found() && agree.enabled) << "an answer offered while one is awaited";
    EXPECT_FALSE(refuse.found() && refuse.enabled) << "an answer offered while one is awaited";
    EXPECT_EQ(other.find(Detail).text, invitedTo(kites));
    keepPicture(other, Inbox, QStringLiteral("answers-awaited-zh"));
    if (agree.found()) {
        other.display().click(agree.centre()); // he tries all the same
    }
    other.key(QStringLiteral("Escape"));
    ASSERT_TRUE(other.waitGone(Detail));
    other.click(byName(QStringLiteral("titleButton1")).in(Inbox));
    ASSERT_TRUE(other.waitUntil([&] { return !other.windowShown(Inbox); })) << "the inbox stays";

    const QJsonObject released =
        cloud->command(QStringLiteral("script"), {{QStringLiteral("release"), InvitationReply}});
    EXPECT_EQ(released.value(QStringLiteral("answered")).toInt(), 1) << json(released).toStdString();
    try {
        toldIn(other, QStringLiteral("mainWindow"), QStringLiteral("answerToast"),
               QStringLiteral("收到邀请【Kites】：已加入团队"), "success.svg");
        keepPicture(other, QStringLiteral("mainWindow"), QStringLiteral("answers-joined-zh"));
    } catch (const Stuck &untold) {
        ADD_FAILURE() << untold.what();
    }
    EXPECT_TRUE(members(cloudTeam(*cloud, kites)).contains(dave)) << json(cloudTeam(*cloud, kites)).toStdString();

    // The notice says he joined, and offers closing alone.
    const QString joined = QStringLiteral("恭喜你，已成功加入\"%1\"团队").arg(kites);
    openDetails(other, joined);
    EXPECT_EQ(other.find(inDetail(QStringLiteral("titleLabel"))).text, QStringLiteral("成功加入团队通知"));
    EXPECT_FALSE(other.find(inDetail(QStringLiteral("rejectButton"))).found()) << "an answer offered again";
    EXPECT_EQ(other.find(inDetail(QStringLiteral("acceptButton"))).text, QStringLiteral("关闭"));
    EXPECT_FALSE(other.texts().join(QLatin1Char('|')).contains(QStringLiteral("加入失败")))
        << other.texts().join(QStringLiteral(" | ")).toStdString();
    // One answer reached the cloud: none came after to be told as a failure.
    int answers = 0;
    for (const QJsonValue &frame : cloud->receivedFrames(since)) {
        answers += frame.toObject().value(QStringLiteral("id")).toInt() == InvitationReply;
    }
    EXPECT_EQ(answers, 1) << "the invitation was answered again while its answer was awaited";
}

// ---- Answers that come after their time limit ----------------------------------------------

namespace {

// The cloud keeps its next `times` answers to `request` (a request id)
// until the test releases them; the simulator's last event number before.
int holdAnswers(CloudSimulator &cloud, int request, int times)
{
    cloud.command(QStringLiteral("script"), {{QStringLiteral("request"), request},
                                             {QStringLiteral("hold"), true},
                                             {QStringLiteral("times"), times}});
    return cloud.command(QStringLiteral("status")).value(QStringLiteral("lastSeq")).toInt();
}

// Waits until `count` requests whose answer the cloud keeps reached it
// after the event `since`.
bool heldRequestsArrived(Program &program, CloudSimulator &cloud, int since, int count)
{
    return program.waitUntil([&] {
        return cloud
                   .command(QStringLiteral("events"), {{QStringLiteral("since"), since},
                                                       {QStringLiteral("kind"), QStringLiteral("scripted")}})
                   .value(QStringLiteral("events"))
                   .toArray()
                   .size() >= count;
    });
}

// Releases the answers the cloud keeps to `request`; how many it sent.
int releaseAnswers(CloudSimulator &cloud, int request)
{
    return cloud.command(QStringLiteral("script"), {{QStringLiteral("release"), request}})
        .value(QStringLiteral("answered"))
        .toInt();
}

// The program gives up on an answer after this long (ms), and tells the
// user so: a wait for that text lasts as long again beside the usual.
constexpr int RequestTimeLimit = 15000;

// The program's own English for "timed out".
const Said TimedOut{QStringLiteral("操作超时"), QStringLiteral("Operation timed out")};

// No text of the program's windows says that what happened failed.
void noFailureTold(Program &program, const QStringList &failures)
{
    const QString shown = program.texts().join(QStringLiteral(" | "));
    for (const QString &failure : failures) {
        EXPECT_FALSE(shown.contains(failure)) << "told \"" << failure.toStdString() << "\": " << shown.toStdString();
    }
}

} // namespace

// Dave accepts Carol's invitations while the cloud keeps its answers past
// the 15 s the program waits for one: he is told the time ran out, and the
// invitation offers its answers again. Whatever he does then (accepts
// again, closes the details and the inbox, or leaves the details open),
// the answers that come late are told as what they are: he joined. The
// notice and its open details say so and offer no answer any more, a
// second answer the cloud finds used up undoes nothing, the cloud has him
// as a member, and Carol's inbox says he accepted. In Chinese, then in
// English.
TEST_F(JourneyTest, AJoinAnsweredAfterItsTimeLimitIsToldAsAJoin)
{
    const QString dave = QString::fromLatin1(Dave);
    constexpr int InvitationReply = 0x00D3;
    enum Then { AcceptedAgain, ClosedTheInbox, LeftOpen };
    struct Row
    {
        const char *what;
        QString team;
        bool english;
        Then then;
    };
    const QList<Row> rows{
        {"accepted again", QStringLiteral("Kites"), false, AcceptedAgain},
        {"the details and the inbox closed", QStringLiteral("Larks"), false, ClosedTheInbox},
        {"the details left open", QStringLiteral("Swifts"), true, LeftOpen},
        {"accepted again, in English", QStringLiteral("Terns"), true, AcceptedAgain},
    };
    startCloud();
    Program &other = signInBoth(QString::fromLatin1(Carol), QString::fromLatin1(CarolPassword), dave,
                                QString::fromLatin1(DavePassword));
    openMenu(QStringLiteral("团队管理"));

    bool english = false;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        if (row.english && !english) {
            // Dave speaks English from now on.
            other.click(byName(QStringLiteral("titleButton1")).in(Inbox));
            ASSERT_TRUE(other.waitUntil([&] { return !other.windowShown(Inbox); }));
            openMenu(other, QStringLiteral("设置中心"));
            const Query box = byName(QStringLiteral("languageComboBox")).in(Settings);
            choose(other, box, QStringLiteral("English"));
            ASSERT_TRUE(other.waitUntil([&] { return other.find(box).text == QLatin1String("English"); }));
            other.click(byName(QStringLiteral("titleButton1")).in(Settings));
            ASSERT_TRUE(other.waitUntil([&] { return !other.windowShown(Settings); }));
            english = true;
        }
        const Said invited{invitedTo(row.team),
                           QStringLiteral("[%1] Invited you to join the team [%2]").arg(CarolNickname, row.team)};
        const Said joined{QStringLiteral("恭喜你，已成功加入\"%1\"团队").arg(row.team),
                          QStringLiteral("You have successfully joined the team [%1]").arg(row.team)};
        const Said joinedTitle{QStringLiteral("成功加入团队通知"), QStringLiteral("Successfully joined the team")};
        const Said toldJoined{QStringLiteral("已加入团队"), QStringLiteral("Joined the team")};
        const Said close{QStringLiteral("关闭"), QStringLiteral("OK")};
        const QStringList failures{QStringLiteral("加入失败"), QStringLiteral("Join failed"),
                                   QStringLiteral("已经取消邀请"), QStringLiteral("has been cancelled"),
                                   QStringLiteral("加入团队失败通知"), QStringLiteral("Failure to join")};

        createTeam(*program, row.team);
        ASSERT_NO_FATAL_FAILURE(inviteToTeam(*program, *cloud, dave));
        const bool again = row.then == AcceptedAgain;
        const int since = holdAnswers(*cloud, InvitationReply, again ? 2 : 1);
        toastsGone(other, Inbox);
        openDetails(other, invited.in(english));
        other.click(inDetail(QStringLiteral("acceptButton")));
        ASSERT_TRUE(heldRequestsArrived(other, *cloud, since, 1)) << "the acceptance did not reach the cloud";

        // The program gives up waiting: it says so, and offers the answers
        // again.
        EXPECT_TRUE(other.waitUntil(
            [&] {
                return other.find(byName(QStringLiteral("snakebarText")).in(Inbox)).text == TimedOut.in(english);
            },
            RequestTimeLimit + Wait))
            << other.texts(Inbox).join(QStringLiteral(" | ")).toStdString();
        EXPECT_TRUE(other.waitUntil([&] {
            const Item refuse = other.find(inDetail(QStringLiteral("rejectButton")));
            return refuse.found() && refuse.enabled;
        })) << "the answers are not offered again after the time ran out";

        switch (row.then) {
        case AcceptedAgain:
            toastsGone(other, Inbox);
            other.click(inDetail(QStringLiteral("acceptButton")));
            ASSERT_TRUE(heldRequestsArrived(other, *cloud, since, 2)) << "the second acceptance did not reach the cloud";
            break;
        case ClosedTheInbox:
            other.click(inDetail(QStringLiteral("titleButton0")));
            ASSERT_TRUE(other.waitGone(Detail)) << "the x does not close";
            other.click(byName(QStringLiteral("titleButton1")).in(Inbox));
            ASSERT_TRUE(other.waitUntil([&] { return !other.windowShown(Inbox); })) << "the inbox stays";
            break;
        case LeftOpen:
            toastsGone(other, Inbox);
            break;
        }
        EXPECT_EQ(releaseAnswers(*cloud, InvitationReply), again ? 2 : 1);

        // Told as a join, where he is.
        try {
            if (row.then == ClosedTheInbox) {
                toldIn(other, QStringLiteral("mainWindow"), QStringLiteral("answerToast"),
                       english ? QStringLiteral("invitation [%1]: Joined the team").arg(row.team)
                               : QStringLiteral("收到邀请【%1】：已加入团队").arg(row.team),
                       "success.svg");
                keepPicture(other, QStringLiteral("mainWindow"),
                            QStringLiteral("late-join-main-%1").arg(english ? "en" : "zh"));
            } else {
                successToast(other, Inbox, toldJoined.in(english));
            }
        } catch (const Stuck &untold) {
            ADD_FAILURE() << untold.what();
        }
        EXPECT_TRUE(members(cloudTeam(*cloud, row.team)).contains(dave))
            << json(cloudTeam(*cloud, row.team)).toStdString();

        // The notice says he joined, and so do its details, still open or
        // opened again; they offer closing alone.
        inboxShows(other, joined.in(english));
        if (!other.find(Detail).found()) {
            openDetails(other, joined.in(english));
        }
        EXPECT_TRUE(other.waitUntil([&] { return other.find(Detail).text == joined.in(english); }))
            << "the details read " << other.find(Detail).text.toStdString();
        EXPECT_EQ(other.find(inDetail(QStringLiteral("titleLabel"))).text, joinedTitle.in(english));
        EXPECT_TRUE(other.waitGone(inDetail(QStringLiteral("rejectButton")))) << "an answer offered again";
        EXPECT_EQ(other.find(inDetail(QStringLiteral("acceptButton"))).text, close.in(english));
        keepPicture(other, Inbox,
                    QStringLiteral("late-join-%1-%2").arg(english ? "en" : "zh").arg(int(row.then)));
        noFailureTold(other, failures);
        EXPECT_FALSE(other
                         .find(byName(QStringLiteral("detailsButton"))
                                   .within(QStringLiteral("notice"), invited.in(english))
                                   .in(Inbox))
                         .found())
            << "the invitation still waits for an answer";
        other.click(inDetail(QStringLiteral("acceptButton")));
        EXPECT_TRUE(other.waitGone(Detail));

        // Carol's inbox says he accepted.
        const QString accepted = QStringLiteral("\"%1\"已接受邀请加入\"%2\"团队！").arg(DaveNickname, row.team);
        try {
            inboxShows(*program, accepted);
            EXPECT_EQ(program->find(byName(QStringLiteral("title")).within(QStringLiteral("notice"), accepted).in(Inbox))
                          .text,
                      QStringLiteral("成员加入通知"));
        } catch (const Stuck &untold) {
            ADD_FAILURE() << untold.what();
        }
        noFailureTold(*program, {QStringLiteral("已拒绝邀请加入")});
        program->click(byName(QStringLiteral("titleButton1")).in(Inbox));
        ASSERT_TRUE(program->waitUntil([&] { return !program->windowShown(Inbox); }));
    }
}

// Fiona, owner of Quiet Crew (Gus a member), removes Gus and dissolves teams
// while the cloud keeps its answers: past the 15 s the program waits she is
// told the time ran out, and what the cloud did after is told as done. She
// leaves the question to remove him open; she asks to dissolve again after
// the time ran out (two requests, the second finding no team); she closes
// the question to dissolve and opens it again while the answer is awaited;
// in English, she closes the question to remove him (back in the team) and
// minimises the window. Nothing is told as a failure, and the cloud and the
// page agree.
TEST_F(JourneyTest, TeamActionsAnsweredAfterTheirTimeLimitAreToldAsDone)
{
    const QString fiona = QStringLiteral("fiona@example.com");
    const QString gus = QStringLiteral("13300000006");
    const QString gusCid = QStringLiteral("U-JOURNEY-GUS-000006");
    const QString quiet = QStringLiteral("Quiet Crew");
    const QString Main = QStringLiteral("mainWindow");
    const QString Exit = QStringLiteral("exitTeamDialog");
    const QString Remove = QStringLiteral("removeMemberDialog");
    constexpr int RemoveRequest = 0x00D5, DissolveRequest = 0x00D7;
    const QStringList failures{QStringLiteral("已不在团队"), QStringLiteral("成员移除失败"),
                               QStringLiteral("要解散的团队不存在"), QStringLiteral("no longer in the team"),
                               QStringLiteral("does not exist"), QStringLiteral("Failed to remove")};
    const QString noWindowManager = startWindowManager();
    if (!noWindowManager.isEmpty()) {
        if (HasFailure()) {
            return;
        }
        GTEST_SKIP() << noWindowManager.toStdString();
    }
    startCloud();
    // Her page asks the cloud for nothing by itself: what it shows follows
    // her own requests and the cloud's answers.
    firstSettings();
    program->writeSettings({{QStringLiteral("Team/refresh_enabled"), false}});
    startProgram();
    signIn(fiona, QStringLiteral("Fiona-Pass5"));
    openMenu(QStringLiteral("团队管理"));

    const auto timedOutOnThePage = [&](bool english) {
        const Query toast = byName(QStringLiteral("snakebarText")).within(QStringLiteral("errorToast")).in(Settings);
        EXPECT_TRUE(program->waitUntil([&] { return program->find(toast).text == TimedOut.in(english); },
                                       RequestTimeLimit + Wait))
            << program->texts(Settings).join(QStringLiteral(" | ")).toStdString();
    };
    const auto sent = [&](int since, int id) {
        int n = 0;
        for (const QJsonValue &frame : cloud->receivedFrames(since)) {
            n += frame.toObject().value(QStringLiteral("id")).toInt() == id;
        }
        return n;
    };
    const auto toldOnThePage = [&](const QString &text, const QString &picture) {
        try {
            toldIn(*program, Settings, QStringLiteral("successToast"), text, "success.svg");
            keepPicture(*program, Settings, picture);
        } catch (const Stuck &untold) {
            ADD_FAILURE() << untold.what();
        }
    };
    const Query gusMenu =
        byName(QStringLiteral("memberMenuButton")).within(QStringLiteral("teamMember*"), gusCid).in(Settings);

    {
        SCOPED_TRACE("removing Gus, the question left open");
        program->waitUntil([&] { return program->find(teamTab(quiet)).whole(); });
        openTeam(*program, quiet);
        program->waitFor(gusMenu);
        const int since = holdAnswers(*cloud, RemoveRequest, 1);
        fromMenu(*program, gusMenu, QStringLiteral("memberMenu"), QStringLiteral("移除成员"));
        const Query accept = byName(QStringLiteral("acceptButton")).within(Remove).in(Settings);
        program->click(accept);
        ASSERT_TRUE(heldRequestsArrived(*program, *cloud, since, 1)) << "the removal did not reach the cloud";
        timedOutOnThePage(false);
        EXPECT_TRUE(program->waitUntil([&] { return program->find(accept).enabled; }))
            << "the question is not offered again after the time ran out";
        toastsGone(*program, Settings);
        EXPECT_EQ(releaseAnswers(*cloud, RemoveRequest), 1);
        toldOnThePage(QStringLiteral("成员移除成功"), QStringLiteral("late-remove-zh"));
        EXPECT_TRUE(program->waitGone(accept)) << "the question stays after the removal";
        EXPECT_FALSE(members(cloudTeam(*cloud, quiet)).contains(gus));
        EXPECT_TRUE(program->waitGone(gusMenu)) << "his card stays";
        noFailureTold(*program, failures);
        EXPECT_EQ(sent(since, RemoveRequest), 1);
    }

    {
        SCOPED_TRACE("dissolving a team, asked again after the time ran out");
        const QString team = QStringLiteral("Late Crew");
        createTeam(*program, team);
        ASSERT_TRUE(program->waitUntil([&] { return currentAndWhole(*program, team); }));
        toastsGone(*program, Settings);
        const int since = holdAnswers(*cloud, DissolveRequest, 2);
        fromMenu(*program, TeamMenu, QStringLiteral("teamMenu"), QStringLiteral("解散团队"));
        const Query accept = byName(QStringLiteral("acceptButton")).within(Exit).in(Settings);
        program->click(accept);
        ASSERT_TRUE(heldRequestsArrived(*program, *cloud, since, 1)) << "the dissolution did not reach the cloud";
        timedOutOnThePage(false);
        EXPECT_TRUE(program->waitUntil([&] { return program->find(accept).enabled; }))
            << "the question is not offered again after the time ran out";
        toastsGone(*program, Settings);
        program->click(accept);
        ASSERT_TRUE(heldRequestsArrived(*program, *cloud, since, 2)) << "asked again, nothing reached the cloud";
        EXPECT_EQ(releaseAnswers(*cloud, DissolveRequest), 2);
        toldOnThePage(QStringLiteral("解散团队【%1】：团队已成功解散").arg(team), QStringLiteral("late-dissolve-zh"));
        EXPECT_TRUE(cloudTeam(*cloud, team).isEmpty());
        EXPECT_TRUE(program->waitUntil([&] { return program->findAll(teamTab(team)).isEmpty(); })) << "its tab stays";
        EXPECT_TRUE(program->waitGone(accept)) << "the question stays after the team went";
        noFailureTold(*program, failures);
    }

    {
        SCOPED_TRACE("dissolving a team, the question closed and opened again while the answer is awaited");
        const QString team = QStringLiteral("Late Two");
        createTeam(*program, team);
        ASSERT_TRUE(program->waitUntil([&] { return currentAndWhole(*program, team); }));
        toastsGone(*program, Settings);
        const int since = holdAnswers(*cloud, DissolveRequest, 1);
        fromMenu(*program, TeamMenu, QStringLiteral("teamMenu"), QStringLiteral("解散团队"));
        const Query accept = byName(QStringLiteral("acceptButton")).within(Exit).in(Settings);
        program->click(accept);
        ASSERT_TRUE(heldRequestsArrived(*program, *cloud, since, 1)) << "the dissolution did not reach the cloud";
        program->click(byName(QStringLiteral("titleButton0")).within(Exit).in(Settings));
        ASSERT_TRUE(program->waitGone(accept)) << "the x does not close while the answer is awaited";
        fromMenu(*program, TeamMenu, QStringLiteral("teamMenu"), QStringLiteral("解散团队"));
        const Item again = program->waitFor(accept);
        EXPECT_FALSE(again.enabled) << "the question offers to dissolve again while the answer is awaited";
        program->display().click(again.centre()); // he tries all the same
        EXPECT_EQ(releaseAnswers(*cloud, DissolveRequest), 1);
        EXPECT_TRUE(program->waitUntil([&] { return cloudTeam(*cloud, team).isEmpty(); }));
        EXPECT_TRUE(program->waitUntil([&] { return program->findAll(teamTab(team)).isEmpty(); })) << "its tab stays";
        EXPECT_TRUE(program->waitGone(accept)) << "the question stays after the team went";
        noFailureTold(*program, failures);
        EXPECT_EQ(sent(since, DissolveRequest), 1) << "dissolved twice";
    }

    {
        SCOPED_TRACE("in English, removing Gus, the question closed and the window minimised");
        openMenu(QStringLiteral("设置中心"));
        const Query box = byName(QStringLiteral("languageComboBox")).in(Settings);
        choose(*program, box, QStringLiteral("English"));
        ASSERT_TRUE(program->waitUntil([&] { return program->find(box).text == QLatin1String("English"); }));
        program->click(byText(QStringLiteral("Team")).within(QStringLiteral("tabList")).in(Settings));
        const QJsonObject joined =
            cloud->command(QStringLiteral("team_join"), {{QStringLiteral("team"), quiet}, {QStringLiteral("account"), gus}});
        ASSERT_TRUE(joined.contains(QStringLiteral("team"))) << json(joined).toStdString();
        program->waitUntil([&] { return program->find(teamTab(quiet)).whole(); });
        openTeam(*program, quiet);
        program->waitFor(gusMenu);
        toastsGone(*program, Settings);
        const int since = holdAnswers(*cloud, RemoveRequest, 1);
        fromMenu(*program, gusMenu, QStringLiteral("memberMenu"), QStringLiteral("Remove"));
        const Query accept = byName(QStringLiteral("acceptButton")).within(Remove).in(Settings);
        program->click(accept);
        ASSERT_TRUE(heldRequestsArrived(*program, *cloud, since, 1)) << "the removal did not reach the cloud";
        timedOutOnThePage(true);
        program->click(byName(QStringLiteral("titleButton0")).within(Remove).in(Settings));
        ASSERT_TRUE(program->waitGone(accept)) << "the x does not close";
        const quint64 window = program->windowId(Settings);
        program->click(byName(QStringLiteral("titleButton0")).in(Settings));
        ASSERT_TRUE(program->waitUntil([&] { return display.managedState(window) == QLatin1String("iconic"); }))
            << "the \"_\" did not minimise the settings window";
        EXPECT_EQ(releaseAnswers(*cloud, RemoveRequest), 1);
        try {
            toldIn(*program, Main, QStringLiteral("answerToast"),
                   QStringLiteral("Remove member [%1]: Member removed").arg(gusCid), "success.svg");
            keepPicture(*program, Main, QStringLiteral("late-remove-main-en"));
        } catch (const Stuck &untold) {
            ADD_FAILURE() << untold.what();
        }
        EXPECT_FALSE(members(cloudTeam(*cloud, quiet)).contains(gus));
        openMenu(QStringLiteral("Team"));
        ASSERT_TRUE(program->waitUntil([&] { return display.managedState(window) == QLatin1String("normal"); }));
        EXPECT_TRUE(program->waitGone(gusMenu)) << "his card stays";
        noFailureTold(*program, failures);
        EXPECT_EQ(wrongLanguage(*program, Settings, false, {quiet, fiona, gusCid}), QStringList());
    }
}

// Fiona asks for a change in each dialog of the settings window while the
// cloud keeps its answer past the 15 s the program waits: she is told the
// time ran out, closes the dialog with its x and goes on, to another team's
// tab, another page, or the main window with the settings window closed.
// Then the cloud carries the change out and answers: she is told where she
// is then that it was done, named by what she asked and of what, and the
// window shows what the cloud now holds (the new team current, the new
// names on the tab, the cards and the page, the new pilot, the device gone
// from her list). Nothing is told as a failure. In Chinese, then in
// English.
TEST_F(JourneyTest, AnswersAfterTheirTimeLimitAreToldWhereverTheUserIs)
{
    const QString fiona = QStringLiteral("fiona@example.com");
    const QString gus = QStringLiteral("13300000006");
    const QString gusCid = QStringLiteral("U-JOURNEY-GUS-000006");
    const QString quiet = QStringLiteral("Quiet Crew");
    const QString created = QStringLiteral("Late Kites");
    const QString renamed = QStringLiteral("Late Swifts");
    const QString kite = QStringLiteral("T-JOURNEY-KITE-00001");
    const QString heron = QStringLiteral("T-JOURNEY-HERON-0001");
    const QString TextField = QStringLiteral("textFieldDialog");
    const QString Main = QStringLiteral("mainWindow");
    startCloud();
    ASSERT_NO_FATAL_FAILURE(fionasDevices(*cloud));
    // Her pages ask the cloud for nothing by themselves: what they show
    // follows her own requests and the cloud's answers.
    firstSettings();
    program->writeSettings({{QStringLiteral("Team/refresh_enabled"), false}});
    startProgram();
    signIn(fiona, QStringLiteral("Fiona-Pass5"));
    moveMainWindowAside(*program);

    const Said teamPage{QStringLiteral("团队管理"), QStringLiteral("Team")};
    const Said devicePage{QStringLiteral("个人设备"), QStringLiteral("User Device")};
    const Said centrePage{QStringLiteral("个人中心"), QStringLiteral("User Profile")};
    bool english = false;
    const Query teamDeviceMenu =
        byName(QStringLiteral("deviceMenuButton")).within(QStringLiteral("teamDevice*")).in(Settings);
    const Query kiteMenu =
        byName(QStringLiteral("menuButton")).within(QStringLiteral("deviceCard*"), kite).in(Settings);
    const auto typed = [&](const QString &text) {
        program->typeInto(byName(QStringLiteral("textField")).within(TextField).in(Settings), text);
    };
    const auto onTheCard = [&](const char *name) {
        return program->find(byName(QLatin1String(name)).within(QStringLiteral("teamDevice*")).in(Settings)).text;
    };
    // Her terminals as the cloud holds them: CID to remark.
    const auto cloudTerminals = [&] {
        QMap<QString, QString> remarks;
        for (const QJsonValue &t : cloud->command(QStringLiteral("terminals"), {{QStringLiteral("account"), fiona}})
                                       .value(QStringLiteral("terminals"))
                                       .toArray()) {
            remarks.insert(t.toObject().value(QStringLiteral("cid")).toString(),
                           t.toObject().value(QStringLiteral("remark")).toString());
        }
        return remarks;
    };
    const auto teamHeld = [&](const QString &name) { return !cloudTeam(*cloud, name).isEmpty(); };

    // Where she goes while the answer is awaited: goAway.
    struct Row
    {
        const char *what;
        bool english;
        const Said &page;
        QString team; // the team made current first (on the team page)
        QString dialog; // the dialog's frame: its x and its buttons
        int request;
        std::function<void()> fill;
        Where where;
        Said told;
        // What the cloud then holds, and the window shows once she is back
        // on the page (its team made current again: teamShown).
        std::function<bool()> cloudHolds;
        std::function<bool()> shown;
        bool teamShown = false;
    };
    const QList<Row> rows{
        {"creating a team", false, teamPage, quiet, TextField, 0x00D0,
         [&] {
             fromMenu(*program, TeamMenu, QStringLiteral("teamMenu"), QStringLiteral("创建新团队"));
             typed(created);
         },
         OtherPage,
         {QStringLiteral("创建团队【%1】：创建团队成功").arg(created),
          QStringLiteral("Create Team [%1]: Successful team creation").arg(created)},
         [&] { return teamHeld(created); }, [&] { return currentAndWhole(*program, created); }},
        {"renaming the new team", false, teamPage, created, TextField, 0x00D1,
         [&] {
             fromMenu(*program, TeamMenu, QStringLiteral("teamMenu"), QStringLiteral("修改团队名"));
             typed(renamed);
         },
         SettingsClosed,
         {QStringLiteral("修改名称【%1】：修改团队名字成功").arg(created),
          QStringLiteral("Modify Team Name [%1]: Team name modify success").arg(created)},
         [&] { return teamHeld(renamed) && !teamHeld(created); },
         [&] { return program->find(teamTab(renamed)).found() && program->findAll(teamTab(created)).isEmpty(); }},
        {"inviting a member", false, teamPage, quiet, TextField, 0x00D2,
         [&] {
             openInviteDialog(*program);
             typed(QString::fromLatin1(Dave));
         },
         OtherTeam,
         {QStringLiteral("添加成员【%1】：成功发送邀请信息").arg(quiet),
          QStringLiteral("Add Member [%1]: Successfully sent invitation message").arg(quiet)},
         [&] { return invitationsWaiting(*cloud) == 1; }, [] { return true; }},
        {"renaming a team device", false, teamPage, quiet, TextField, 0x00A5,
         [&] {
             fromMenu(*program, teamDeviceMenu, QStringLiteral("deviceMenu"), QStringLiteral("重命名"));
             typed(QStringLiteral("Grey Heron"));
         },
         OtherPage,
         {QStringLiteral("修改设备名【Heron】：修改终端备注成功"),
          QStringLiteral("Rename [Heron]: Device name changed")},
         [&] {
             const QJsonObject team = cloudTeam(*cloud, quiet);
             for (const QJsonValue &d : team.value(QStringLiteral("devices")).toArray()) {
                 if (d.toObject().value(QStringLiteral("cid")).toString() == heron) {
                     return d.toObject().value(QStringLiteral("remark")).toString() == QLatin1String("Grey Heron");
                 }
             }
             return false;
         },
         [&] { return onTheCard("deviceRemark") == QLatin1String("Grey Heron"); }, true},
        {"changing a device's pilot", true, teamPage, quiet, QStringLiteral("teamDeviceOperateDialog"), 0x01D1,
         [&] {
             fromMenu(*program, teamDeviceMenu, QStringLiteral("deviceMenu"), QStringLiteral("Change pilot"));
             choose(*program, byName(QStringLiteral("memberComboBox")).in(Settings), gusCid);
         },
         OtherTeam,
         {QStringLiteral("更换飞手【Grey Heron】：修改成功"),
          QStringLiteral("Change Pilot [Grey Heron]: Successfully modified")},
         [&] { return cloudRoles(cloudTeam(*cloud, quiet), heron).endsWith(QLatin1Char('/') + gus); },
         [&] { return onTheCard("devicePilot") == gusCid; }, true},
        {"renaming a device", true, devicePage, QString(), TextField, 0x00A5,
         [&] {
             fromMenu(*program, kiteMenu, QStringLiteral("deviceMenu"), QStringLiteral("Rename"));
             typed(QStringLiteral("Red Kite"));
         },
         OtherPage, {QStringLiteral("重命名【Kite】：修改终端备注成功"), QStringLiteral("Rename [Kite]: Device name changed")},
         [&] { return cloudTerminals().value(kite) == QLatin1String("Red Kite"); },
         [&] {
             return program->find(byText(QStringLiteral("Red Kite")).within(QStringLiteral("deviceCard*"), kite).in(Settings))
                 .found();
         }},
        {"changing the nickname", true, centrePage, QString(), TextField, 0x00A1,
         [&] {
             program->click(byName(QStringLiteral("editButton")).within(QStringLiteral("nicknameLine")).in(Settings));
             typed(QStringLiteral("Fiona F"));
         },
         OtherPage,
         {QStringLiteral("修改昵称：修改用户信息成功"), QStringLiteral("Edit nickname: User information changed")},
         [&] { return cloudAccount(*cloud, fiona).value(QStringLiteral("nickname")).toString() == QLatin1String("Fiona F"); },
         [&] {
             return program->find(byName(QStringLiteral("content")).within(QStringLiteral("nicknameLine")).in(Settings))
                        .text == QLatin1String("Fiona F");
         }},
        {"unbinding a device", true, devicePage, QString(), QStringLiteral("deviceUnbindingDialog"), 0x00A4,
         [&] { fromMenu(*program, kiteMenu, QStringLiteral("deviceMenu"), QStringLiteral("Unbind")); },
         SettingsClosed, {QStringLiteral("解绑【Red Kite】：解绑成功"), QStringLiteral("Unbind [Red Kite]: Unbind successfully")},
         [&] { return !cloudTerminals().contains(kite); },
         [&] { return program->findAll(Query(kiteMenu).evenHidden()).isEmpty(); }},
    };

    int n = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        ++n;
        if (row.english && !english) {
            openMenu(QStringLiteral("设置中心"));
            const Query box = byName(QStringLiteral("languageComboBox")).in(Settings);
            choose(*program, box, QStringLiteral("English"));
            ASSERT_TRUE(program->waitUntil([&] { return program->find(box).text == QLatin1String("English"); }));
            english = true;
        }
        openMenu(row.page.in(english));
        if (!row.team.isEmpty()) {
            // Its tab once the page has settled in the window shown again.
            program->waitUntil([&] { return program->find(teamTab(row.team)).whole(); });
            openTeam(*program, row.team);
        }
        toastsGone(*program, Settings);
        ASSERT_NO_FATAL_FAILURE(row.fill());
        // The cloud keeps the request past the time the program waits.
        const int since = holdAnswers(*cloud, row.request, 1);
        const Query accept = byName(QStringLiteral("acceptButton")).within(row.dialog).in(Settings);
        program->click(accept);
        ASSERT_TRUE(heldRequestsArrived(*program, *cloud, since, 1)) << "the request did not reach the cloud";
        EXPECT_TRUE(program->waitUntil(
            [&] {
                return program->find(byName(QStringLiteral("snakebarText")).in(Settings)).text ==
                       TimedOut.in(english);
            },
            RequestTimeLimit + Wait))
            << program->texts(Settings).join(QStringLiteral(" | ")).toStdString();
        EXPECT_TRUE(program->waitUntil([&] { return program->find(accept).enabled; }))
            << "the dialog is not offered again after the time ran out";
        toastsGone(*program, Settings);
        program->click(byName(QStringLiteral("titleButton0")).within(row.dialog).in(Settings));
        ASSERT_TRUE(program->waitGone(accept)) << "the x does not close";

        // She goes elsewhere; the late answer tells her there.
        const QString window =
            goAway(*program, row.where, row.page, english, row.team == quiet ? renamed : quiet);
        const QString toast =
            row.where == OtherTeam ? QStringLiteral("successToast") : QStringLiteral("answerToast");
        EXPECT_EQ(releaseAnswers(*cloud, row.request), 1);
        // Not told is this row's failure; the next rows are tried all the same.
        try {
            toldIn(*program, window, toast, row.told.in(english), "success.svg");
            keepPicture(*program, window,
                        QStringLiteral("late-answers-%1-%2").arg(english ? QStringLiteral("en") : QStringLiteral("zh")).arg(n));
        } catch (const Stuck &untold) {
            ADD_FAILURE() << untold.what();
        }
        EXPECT_TRUE(program->waitUntil(row.cloudHolds)) << "the cloud did not carry it out";
        // Told once, as done: not again as the time-out.
        noFailureTold(*program, {TimedOut.chinese, TimedOut.english});

        // Back on the page (and its team), it shows what the cloud holds;
        // the dialog stays closed.
        openMenu(row.page.in(english));
        if (row.teamShown) {
            program->waitUntil([&] { return program->find(teamTab(row.team)).whole(); });
            openTeam(*program, row.team);
        }
        EXPECT_TRUE(program->waitUntil(row.shown)) << program->texts(Settings).join(QStringLiteral(" | ")).toStdString();
        EXPECT_FALSE(program->find(accept).found()) << "the dialog closed came back with its answer";
    }
    EXPECT_EQ(wrongLanguage(*program, Settings, false, {quiet, renamed, fiona, gusCid, QStringLiteral("Fiona F"),
                                                        QStringLiteral("Grey Heron"), QStringLiteral("Heron")}),
              QStringList());
}

// ---- Answers told close together -------------------------------------------------------------

namespace {

// The toast `toast` of the settings window, its text and where it shows.
Item toastLabel(Program &program, const QString &toast)
{
    return program.find(byName(QStringLiteral("snakebarText")).within(toast).in(Settings));
}

// Waits until the toast `toast` of the settings window tells `lines`, one
// under the other, on the screen; its label.
Item toldLines(Program &program, const QString &toast, const QStringList &lines)
{
    const QString text = lines.join(QLatin1Char('\n'));
    Item label;
    if (!program.waitUntil([&] {
            label = toastLabel(program, toast);
            return label.text == text && toastOnScreen(program, label);
        })) {
        throw Stuck(
            "the " + toast.toStdString() + " does not show \"" + text.toStdString() +
            "\"; the screen shows: " + program.texts(Settings).join(QStringLiteral(" | ")).toStdString());
    }
    return label;
}

// ms the toast `toast` still told `text` (as one of its lines) after the
// moment `since` (a QElapsedTimer started before the answer was released):
// up to the first look that no longer found it.
qint64 toldFor(Program &program, const QString &toast, const QString &text, const QElapsedTimer &since)
{
    program.waitUntil(
        [&] { return !toastLabel(program, toast).text.split(QLatin1Char('\n')).contains(text); }, Wait);
    return since.elapsed();
}

} // namespace

// Fiona invites accounts to Quiet Crew while the cloud keeps its answer
// past the 15 s the program waits: she is told the time ran out, and the
// cloud answers well within that toast's life. The answer is read for the
// toast's whole time from when it came, not for what was left of the
// other's: a refusal told below "timed out" in the same toast, a late
// success in the success toast below the red one, both on the screen at
// once. In Chinese, then in English.
TEST_F(JourneyTest, AnAnswerThatComesJustAfterATimeOutIsReadForItsWholeTime)
{
    constexpr int Invite = 0x00D2;
    // The toast's time (Snakebar), less what a timer may take off it.
    constexpr qint64 ToastTime = 2800;
    const QString team = QStringLiteral("Quiet Crew");
    const Query field =
        byName(QStringLiteral("textField")).within(QStringLiteral("textFieldDialog")).in(Settings);
    const Query accept =
        byName(QStringLiteral("acceptButton")).within(QStringLiteral("textFieldDialog")).in(Settings);
    const Said noUser{QStringLiteral("用户不存在"), QStringLiteral("User does not exist")};
    const Said sent{QStringLiteral("成功发送邀请信息"),
                    QStringLiteral("Successfully sent invitation message")};
    startCloud();
    firstSettings();
    program->writeSettings({{QStringLiteral("Team/refresh_enabled"), false}});
    startProgram();
    signIn(QStringLiteral("fiona@example.com"), QStringLiteral("Fiona-Pass5"));
    moveMainWindowAside(*program);

    const struct
    {
        const char *what;
        bool english;
        QString account;
        bool refused; // else invited
    } rows[] = {
        {"refused", false, QStringLiteral("nobody@example.com"), true},
        {"invited", false, QString::fromLatin1(Dave), false},
        {"refused, in English", true, QStringLiteral("no-one@example.com"), true},
        {"invited, in English", true, QStringLiteral("hana@example.com"), false},
    };
    bool english = false;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        if (row.english && !english) {
            openMenu(QStringLiteral("设置中心"));
            const Query box = byName(QStringLiteral("languageComboBox")).in(Settings);
            choose(*program, box, QStringLiteral("English"));
            ASSERT_TRUE(
                program->waitUntil([&] { return program->find(box).text == QLatin1String("English"); }));
            english = true;
        }
        openMenu(english ? QStringLiteral("Team") : QStringLiteral("团队管理"));
        program->waitUntil([&] { return program->find(teamTab(team)).whole(); });
        openTeam(*program, team);
        ASSERT_NO_FATAL_FAILURE(toastsGone(*program, Settings));
        program->click(byName(QStringLiteral("addMemberButton")).in(Settings));
        program->typeInto(field, row.account);
        const int since = holdNextAnswer(*cloud, Invite);
        program->click(accept);
        ASSERT_TRUE(heldRequestArrived(*program, *cloud, since)) << "the invitation did not reach the cloud";

        // The time runs out: she is told so.
        Item timedOut;
        ASSERT_NO_THROW(timedOut = toldLines(*program, QStringLiteral("errorToast"), {TimedOut.in(english)}))
            << "no time-out told";
        // The cloud answers while that toast shows, past half its time.
        QElapsedTimer shown;
        shown.start();
        program->waitUntil([&] { return shown.elapsed() >= 1500; }, 2000);
        const bool stillShown = toastLabel(*program, QStringLiteral("errorToast")).found();
        QElapsedTimer released;
        released.start();
        EXPECT_EQ(releaseAnswers(*cloud, Invite), 1);

        try {
            const QString answer = row.refused ? noUser.in(english) : sent.in(english);
            const QString toast = row.refused ? QStringLiteral("errorToast") : QStringLiteral("successToast");
            if (row.refused) {
                // Below "timed out", in the same toast (alone when that one
                // had closed by then on a slow machine).
                const QStringList lines =
                    stillShown ? QStringList{TimedOut.in(english), answer} : QStringList{answer};
                const Item both = toldLines(*program, toast, lines);
                EXPECT_TRUE(both.whole()) << "cut off: " << both.describe().toStdString();
            } else {
                const Item success = toldLines(*program, toast, {answer});
                const Item error = toastLabel(*program, QStringLiteral("errorToast"));
                if (error.found()) {
                    // Both toasts read at once: the success below the red one.
                    EXPECT_TRUE(toastOnScreen(*program, error)) << "the red toast is covered";
                    EXPECT_GT(success.rect.top(), error.rect.bottom() + 20)
                        << "the success " << success.describe().toStdString() << " over the red toast "
                        << error.describe().toStdString();
                }
            }
            keepPicture(*program, Settings,
                        QStringLiteral("answer-after-time-out-%1-%2")
                            .arg(english ? QStringLiteral("en") : QStringLiteral("zh"))
                            .arg(row.refused ? QStringLiteral("refused") : QStringLiteral("invited")));
            const qint64 told = toldFor(*program, toast, answer, released);
            EXPECT_GE(told, ToastTime) << "the answer was read for " << told << " ms only";
        } catch (const Stuck &untold) {
            ADD_FAILURE() << untold.what();
        }
        // Refused, the dialog stays open for another try; invited, it is done.
        if (row.refused) {
            program->click(byName(QStringLiteral("titleButton0"))
                               .within(QStringLiteral("textFieldDialog"))
                               .in(Settings));
        }
        ASSERT_TRUE(program->waitGone(accept)) << "the invitation dialog stays";
    }
}

// ---- The binding count-down closed -------------------------------------------------------

namespace {

// Free devices for the bindings of one journey, online, each waiting for
// its key to be pressed when bound (bind_mode "hold").
void freeDevices(CloudSimulator &cloud, const QStringList &cids)
{
    for (const QString &cid : cids) {
        const QJsonObject added = cloud.command(
            QStringLiteral("terminal_add"),
            {{QStringLiteral("terminal"), QJsonObject{{QStringLiteral("cid"), cid},
                                                      {QStringLiteral("owner"), QJsonValue()},
                                                      {QStringLiteral("remark"), cid.right(4)},
                                                      {QStringLiteral("brand"), QStringLiteral("Kestrow")},
                                                      {QStringLiteral("model"), QStringLiteral("KX-4")},
                                                      {QStringLiteral("online"), true}}}});
        ASSERT_TRUE(added.contains(QStringLiteral("terminal"))) << json(added).toStdString();
    }
    const QJsonObject mode =
        cloud.command(QStringLiteral("bind_mode"), {{QStringLiteral("mode"), QStringLiteral("hold")}});
    ASSERT_EQ(mode.value(QStringLiteral("mode")).toString(), QStringLiteral("hold"))
        << json(mode).toStdString();
}

// Waits until the binding of `cid` reached the cloud and waits for the
// device's key.
bool bindingWaits(Program &program, CloudSimulator &cloud, const QString &cid)
{
    return program.waitUntil([&] {
        return cloud.command(QStringLiteral("bind_mode"))
            .value(QStringLiteral("pending"))
            .toArray()
            .contains(QJsonValue(cid));
    });
}

// The device's key pressed (129), or the binding refused with `result`.
void pressKey(CloudSimulator &cloud, const QString &cid, int result = 129)
{
    const QJsonObject confirmed = cloud.command(
        QStringLiteral("bind_confirm"), {{QStringLiteral("cid"), cid}, {QStringLiteral("result"), result}});
    EXPECT_TRUE(confirmed.value(QStringLiteral("answered")).toBool()) << json(confirmed).toStdString();
}

} // namespace

// Carol binds devices and closes the count-down that asks her to press the
// device's key, by its x or by Escape: it goes at once, Bind takes her next
// binding (another count-down), and the answer of the one she left, when it
// comes, is told as an answer that comes late is: the binding done, or
// refused, or its time run out and then done; it ends nothing of the
// count-down shown by then. The same with a team's count-down: Add Device
// opens its dialog ready to add. In Chinese, the last in English.
TEST_F(JourneyTest, TheBindingCountDownClosedGivesBindBack)
{
    const QStringList cids{QStringLiteral("T-JOURNEY-WAYS-00001"), QStringLiteral("T-JOURNEY-WAYS-00002"),
                           QStringLiteral("T-JOURNEY-WAYS-00003"), QStringLiteral("T-JOURNEY-WAYS-00004"),
                           QStringLiteral("T-JOURNEY-WAYS-00005")};
    const Said bound{QStringLiteral("绑定成功"), QStringLiteral("Bind successfully")};
    const Said noPermission{QStringLiteral("无绑定权限"), QStringLiteral("permission denied")};
    const Query bind = byName(QStringLiteral("bindButton")).in(Settings);
    const Query countDown =
        byName(QStringLiteral("titleButton0")).within(QStringLiteral("bindCooldownDialog")).in(Settings);
    const auto countingFor = [&](const QString &cid) {
        return program
            ->find(
                byName(QStringLiteral("subtext")).within(QStringLiteral("bindCooldownDialog")).in(Settings))
            .text.endsWith(cid);
    };
    const auto card = [&](const QString &cid) {
        return byName(QStringLiteral("deviceCard*")).showing(cid).in(Settings);
    };
    startCloud();
    ASSERT_NO_FATAL_FAILURE(freeDevices(*cloud, cids));
    startProgram();
    signIn();
    moveMainWindowAside(*program);
    bool english = false;
    const auto startBinding = [&](const QString &cid) {
        openMenu(english ? QStringLiteral("User Device") : QStringLiteral("个人设备"));
        program->typeInto(byName(QStringLiteral("cidField")).in(Settings), cid);
        program->click(bind);
        if (!program->waitUntil([&] { return countingFor(cid); })) {
            throw Stuck("no count-down for " + cid.toStdString());
        }
        ASSERT_TRUE(bindingWaits(*program, *cloud, cid)) << "the binding did not reach the cloud";
        EXPECT_FALSE(program->find(bind).enabled) << "Bind takes clicks while the count-down shows";
    };
    const auto closeCountDown = [&](bool byEscape) {
        program->settled(countDown);
        if (byEscape) {
            program->key(QStringLiteral("Escape"));
        } else {
            program->click(countDown);
        }
        ASSERT_TRUE(program->waitGone(countDown)) << "the count-down stays";
        EXPECT_TRUE(program->waitUntil([&] { return program->find(bind).enabled; }, 3000))
            << "Bind ignores clicks after the count-down closed";
    };

    // Its x; Bind at once takes the next device, whose count-down the
    // first one's answer leaves as it is.
    ASSERT_NO_FATAL_FAILURE(startBinding(cids[0]));
    keepPicture(*program, Settings, QStringLiteral("bind-count-down-zh"));
    ASSERT_NO_FATAL_FAILURE(closeCountDown(false));
    keepPicture(*program, Settings, QStringLiteral("bind-count-down-closed-zh"));
    ASSERT_NO_FATAL_FAILURE(startBinding(cids[1]));
    pressKey(*cloud, cids[0]);
    try {
        // Named: the count-down shows another device.
        toldIn(*program, Settings, QStringLiteral("successToast"),
               QStringLiteral("绑定设备【%1】：%2").arg(cids[0], bound.chinese), "success.svg");
        keepPicture(*program, Settings, QStringLiteral("bind-left-told-zh"));
    } catch (const Stuck &untold) {
        ADD_FAILURE() << untold.what();
    }
    EXPECT_TRUE(countingFor(cids[1]))
        << "the count-down of the next binding closed with the first one's answer";
    EXPECT_FALSE(program->find(bind).enabled) << "Bind takes clicks while the count-down shows";
    program->waitFor(card(cids[0]));
    pressKey(*cloud, cids[1]);
    EXPECT_TRUE(program->waitGone(countDown)) << "the count-down stays after its binding";
    EXPECT_TRUE(program->waitUntil([&] { return program->find(bind).enabled; }));
    program->waitFor(card(cids[1]));

    // Escape; the device refuses.
    ASSERT_NO_FATAL_FAILURE(toastsGone(*program, Settings));
    ASSERT_NO_FATAL_FAILURE(startBinding(cids[2]));
    ASSERT_NO_FATAL_FAILURE(closeCountDown(true));
    pressKey(*cloud, cids[2], 4);
    try {
        toldIn(*program, Settings, QStringLiteral("toast"), noPermission.chinese);
    } catch (const Stuck &untold) {
        ADD_FAILURE() << untold.what();
    }

    // A team's count-down, its x: Add Device opens its dialog ready to add.
    {
        const QString team = QStringLiteral("Count Crew");
        const QString operate = QStringLiteral("teamDeviceOperateDialog");
        const Query add = byName(QStringLiteral("acceptButton")).within(operate).in(Settings);
        openMenu(QStringLiteral("团队管理"));
        createTeam(*program, team);
        ASSERT_TRUE(program->waitUntil([&] { return currentAndWhole(*program, team); }))
            << "the new team is not shown";
        program->click(byName(QStringLiteral("addDeviceButton")).in(Settings));
        program->typeInto(byName(QStringLiteral("operateField")).in(Settings), cids[3]);
        program->click(add);
        ASSERT_TRUE(program->waitUntil([&] { return countingFor(cids[3]); })) << "no count-down";
        ASSERT_TRUE(bindingWaits(*program, *cloud, cids[3])) << "the binding did not reach the cloud";
        program->settled(countDown);
        program->click(countDown);
        ASSERT_TRUE(program->waitGone(countDown)) << "the count-down stays";
        program->click(byName(QStringLiteral("addDeviceButton")).in(Settings));
        EXPECT_TRUE(program->waitUntil([&] { return program->find(add).enabled; }, 3000))
            << "the dialog to add a device opens with Add disabled";
        program->click(byName(QStringLiteral("rejectButton")).within(operate).in(Settings));
        ASSERT_TRUE(program->waitGone(add));
        pressKey(*cloud, cids[3]);
        try {
            toldIn(*program, Settings, QStringLiteral("successToast"), bound.chinese, "success.svg");
            keepPicture(*program, Settings, QStringLiteral("team-bind-left-told-zh"));
        } catch (const Stuck &untold) {
            ADD_FAILURE() << untold.what();
        }
        // Its card, by its name.
        EXPECT_TRUE(
            program->waitFor(byName(QStringLiteral("teamDevice*")).showing(cids[3].right(4)).in(Settings))
                .found());
    }

    // In English, its x; the time runs out before the key is pressed.
    openMenu(QStringLiteral("设置中心"));
    const Query box = byName(QStringLiteral("languageComboBox")).in(Settings);
    choose(*program, box, QStringLiteral("English"));
    ASSERT_TRUE(program->waitUntil([&] { return program->find(box).text == QLatin1String("English"); }));
    english = true;
    ASSERT_NO_FATAL_FAILURE(startBinding(cids[4]));
    keepPicture(*program, Settings, QStringLiteral("bind-count-down-en"));
    ASSERT_NO_FATAL_FAILURE(closeCountDown(false));
    keepPicture(*program, Settings, QStringLiteral("bind-count-down-closed-en"));
    try {
        // 30 s the binding has, beside the usual wait.
        if (!program->waitUntil(
                [&] {
                    return program
                               ->find(byName(QStringLiteral("snakebarText"))
                                          .within(QStringLiteral("toast"))
                                          .in(Settings))
                               .text == TimedOut.english;
                },
                30000 + Wait)) {
            throw Stuck("no time-out told: " +
                        program->texts(Settings).join(QStringLiteral(" | ")).toStdString());
        }
        pressKey(*cloud, cids[4]);
        toldIn(*program, Settings, QStringLiteral("successToast"), bound.english, "success.svg");
        keepPicture(*program, Settings, QStringLiteral("bind-left-late-told-en"));
    } catch (const Stuck &untold) {
        ADD_FAILURE() << untold.what();
    }
    program->waitFor(card(cids[4]));
    EXPECT_TRUE(program->find(bind).enabled);
}
