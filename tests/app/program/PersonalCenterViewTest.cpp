// The personal centre page of the settings window against the cloud
// simulator: the signed-in user's nickname, e-mail address and mobile
// number, changed through the page's dialogs (codes from the simulator's
// control channel) and seen at once in the page, in the main window and at
// the cloud; each local refusal and cloud failure with its toast and
// nothing sent; signing out after asking. A second process starts as the
// signed-out program does and sets a new password through the recovery
// window, the way to a new password the program offers. Every state is
// pictured in both languages (ViewsTestMain.cpp writes the sheets).
//
// The tests of a group run in order in one process.
#include "AppSettings.h"
#include "AppStartWin.h"
#include "LoginController.h"
#include "VELKCloud.h"
#include "VELKLinkClientTcp.h"
#include "VELKLinkCommonInterface.h"
#include "VELKLinkUser.h"
#include "VELKLinkUserManager.h"
#include "ViewsTestSupport.h"

#include "qt_printers.h"
#include "qt_wait.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QThread>

#include <atomic>
#include <cmath>

using namespace viewstest;

namespace {

constexpr quint16 SignOutId = 0x0095;

// A frame's message id: the third word of its header, in the clear also in
// a sealed frame.
quint16 messageId(const QByteArray &frame)
{
    return frame.size() < 6 ? 0 : quint16((uchar(frame[4]) << 8) | uchar(frame[5]));
}

} // namespace

namespace {

// The automatic scenario signs in as this account (its stored token).
const QString Email = QString::fromLatin1(TokenAccount);
const QString Mobile = QStringLiteral("13800000001");
const QString NewEmail = QStringLiteral("alice.new@example.com");
const QString NewMobile = QStringLiteral("13800000099");

QQuickWindow *mainWindow()
{
    return window(QStringLiteral("mainWindow"));
}

QQuickWindow *settingsWindow()
{
    return window(QStringLiteral("contextMenuView"));
}

// The settings window opened at the personal centre from the main
// window's menu; the page.
QQuickItem *openPage()
{
    QQuickWindow *main = mainWindow();
    QQuickWindow *settings = settingsWindow();
    if (!main || !settings) {
        ADD_FAILURE() << "no main or settings window";
        return nullptr;
    }
    QMetaObject::invokeMethod(find(main, QStringLiteral("menuPopup")), "selected", Q_ARG(int, 2),
                              Q_ARG(QString, QString()));
    QQuickItem *page = nullptr;
    const bool shownPage = kestrow_test::waitFor(
        [&] {
            page = item(settings, QStringLiteral("personalCenterView"));
            return settings->isVisible() && page && page->isVisible();
        },
        Wait);
    if (!shownPage) {
        ADD_FAILURE() << "the personal centre did not show";
        return nullptr;
    }
    return page;
}

// What the cloud holds of the account now.
QJsonObject cloudAccount(const QString &name)
{
    return sim->command(QStringLiteral("account"), {{QStringLiteral("account"), name}});
}

// Whether `password` is the account's password at the cloud now.
bool passwordIs(const QString &account, const QString &password)
{
    return sim->command(QStringLiteral("password_check"),
                        {{QStringLiteral("account"), account}, {QStringLiteral("password"), password}})
        .value(QStringLiteral("matches"))
        .toBool();
}

QString lineText(QQuickItem *page, const char *line)
{
    return item(find(page, QString::fromLatin1(line)), QStringLiteral("content"))->property("text").toString();
}

// The text format of a scrollable label's text (KWScrollableLabel).
int textFormat(QQuickItem *scrollable)
{
    return scrollable->property("labelItem").value<QObject *>()->property("textFormat").toInt();
}

bool opened(QObject *popup)
{
    return popup && popup->property("opened").toBool();
}

// Clicks the pen of the page's `line`; the dialog `name` of the wrapper
// `wrapper` once it is open, or null.
QObject *edit(QQuickItem *page, const char *line, const char *wrapper, const char *name)
{
    QObject *dialog = find(find(page, QString::fromLatin1(wrapper)), QString::fromLatin1(name));
    if (!dialog) {
        ADD_FAILURE() << "no dialog " << name << " in " << wrapper;
        return nullptr;
    }
    click(item(find(page, QString::fromLatin1(line)), QStringLiteral("editButton")));
    if (!kestrow_test::waitFor([dialog] { return opened(dialog); }, Wait)) {
        ADD_FAILURE() << name << " did not open";
        return nullptr;
    }
    return dialog;
}

void closeToasts(QQuickItem *page)
{
    for (const char *name : {"errorToast", "successToast"}) {
        QMetaObject::invokeMethod(find(page, QString::fromLatin1(name)), "close");
    }
}

// Shows `message` in the page's toast of `kind` ("error" or "success") again,
// for a picture in the other language.
std::function<void()> toastAgain(QQuickItem *page, const char *kind, const std::function<QString()> &message)
{
    return [=] {
        closeToasts(page);
        QMetaObject::invokeMethod(page, kind, Q_ARG(QString, message()));
    };
}

// The error toast's text after `act`, or empty when none showed.
QString errorAfter(QQuickItem *page, const std::function<void()> &act)
{
    closeToasts(page);
    act();
    (void)kestrow_test::waitFor([page] { return !toastText(page, QStringLiteral("errorToast")).isEmpty(); }, Wait);
    return toastText(page, QStringLiteral("errorToast"));
}

// The user-data items the English check leaves out.
const QStringList UserData{QStringLiteral("content"), QStringLiteral("accountText"), QStringLiteral("unbindingText"),
                           QStringLiteral("logArea"), QStringLiteral("latestLog"), QStringLiteral("nickname")};

// A code the simulator issued to `account` after the request button of
// `captcha` was clicked; -1 when none came.
qint64 requestCode(QQuickItem *page, QObject *captcha, const QString &account)
{
    const int asked = received(0x0099);
    closeToasts(page);
    click(item(captcha, QStringLiteral("captchaButton")));
    if (!kestrow_test::waitFor([&] { return received(0x0099) == asked + 1; }, Wait) ||
        !kestrow_test::waitFor([page] { return !toastText(page, QStringLiteral("successToast")).isEmpty(); },
                               Wait)) {
        return -1;
    }
    return sim->lastVerificationCode(account);
}

// ---- The page ----------------------------------------------------------------------------------------------

TEST(PersonalCentre, PageShowsTheSignedInUser)
{
    ASSERT_EVENTUALLY(mainWindow() && mainWindow()->isVisible(), Wait);
    ASSERT_EVENTUALLY(item(mainWindow(), QStringLiteral("nickname"))->property("text").toString() ==
                          QStringLiteral("Alice"),
                      Wait);
    QQuickItem *page = openPage();
    ASSERT_TRUE(page);
    EXPECT_EQ(settingsWindow()->property("currentTabIndex").toInt(), 2);
    ASSERT_EVENTUALLY(lineText(page, "mobileLine") == Mobile, Wait);
    EXPECT_EQ(lineText(page, "nicknameLine"), QStringLiteral("Alice"));
    EXPECT_EQ(lineText(page, "emailLine"), Email);

    // Avatar, the three lines in their order and the sign-out button.
    QQuickItem *avatar = item(page, QStringLiteral("avatar"));
    EXPECT_EQ(avatar->size(), QSizeF(70, 70));
    EXPECT_EQ(avatar->mapToItem(page, QPointF()).y(), 74);
    EXPECT_NEAR(avatar->mapToItem(page, QPointF()).x() + 35, page->width() / 2, 1);
    const char *lines[] = {"nicknameLine", "emailLine", "mobileLine"};
    const char *labels[] = {"昵称", "邮箱", "手机"};
    qreal previous = -1;
    for (int i = 0; i < 3; ++i) {
        QQuickItem *line = item(page, QString::fromLatin1(lines[i]));
        EXPECT_EQ(item(line, QStringLiteral("label"))->property("text").toString(),
                  translated("PersonalCenterView", labels[i]));
        const qreal y = line->mapToItem(page, QPointF()).y();
        EXPECT_GT(y, previous) << lines[i];
        previous = y;
        // The user's own data shows as typed.
        EXPECT_EQ(textFormat(item(line, QStringLiteral("content"))), 0) << lines[i];
    }
    QQuickItem *logout = item(page, QStringLiteral("logoutButton"));
    EXPECT_EQ(logout->size(), QSizeF(150, 36));
    EXPECT_TRUE(logout->isEnabled());
    // Two-character Chinese labels are narrower than 56: the label column is 64.
    EXPECT_EQ(item(find(page, QStringLiteral("nicknameLine")), QStringLiteral("label"))->width(), 64);
    picture(settingsWindow(), QStringLiteral("profile"), UserData);

    // In English the widest label ("Nickname") sets the column, 8 wider.
    app->i18n()->setLanguage(I18n::ENGLISH);
    QQuickItem *label = item(find(page, QStringLiteral("nicknameLine")), QStringLiteral("label"));
    ASSERT_EVENTUALLY(label->property("text").toString() == QStringLiteral("Nickname"), Wait);
    EXPECT_EQ(item(find(page, QStringLiteral("emailLine")), QStringLiteral("label"))->property("text").toString(),
              QStringLiteral("E-mail"));
    ASSERT_EVENTUALLY(std::abs(label->width() - (label->implicitWidth() + 8)) <= 1, Wait)
        << label->width() << " for " << label->implicitWidth();
    app->i18n()->setLanguage(I18n::CHINESE);
}

// ---- Nickname -----------------------------------------------------------------------------------------------

TEST(PersonalCentre, NicknameChangesInThePageTheMainWindowAndAtTheCloud)
{
    QQuickItem *page = openPage();
    ASSERT_TRUE(page);
    QObject *dialog = edit(page, "nicknameLine", "nicknameDialog", "textFieldDialog");
    ASSERT_TRUE(dialog);
    QQuickItem *field = item(dialog, QStringLiteral("textField"));
    QQuickItem *save = item(dialog, QStringLiteral("acceptButton"));
    // The field holds the current nickname, selected, and has the keyboard.
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("Alice"));
    EXPECT_EQ(field->property("selectedText").toString(), QStringLiteral("Alice"));
    ASSERT_EVENTUALLY(hasKeyboard(field), Wait);
    EXPECT_EQ(dialog->property("title").toString(), translated("EditNicknameDialog", "修改昵称"));
    EXPECT_EQ(save->property("text").toString(), translated("Dialogs", "save"));
    picture(settingsWindow(), QStringLiteral("profile-nickname"), UserData);

    // Refused here: nothing reaches the cloud, the dialog stays open.
    struct Refusal
    {
        QString nickname;
        std::function<QString()> message;
        const char *picture;
    };
    const std::vector<Refusal> refusals = {
        {QString(), [] { return translated("EditNicknameDialog", "昵称不能为空"); }, "profile-nickname-empty"},
        {QStringLiteral("    "), [] { return translated("EditNicknameDialog", "昵称不能为空"); }, nullptr},
        {QString(25, QLatin1Char('n')),
         [] { return translated("PersonalCenterController", "昵称长度超过限制,最长为%1").arg(24); },
         "profile-nickname-too-long"},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.nickname.toStdString());
        const int sent = received(0x00A1);
        type(dialog, QStringLiteral("textField"), r.nickname);
        EXPECT_EQ(errorAfter(page, [save] { click(save); }), r.message());
        EXPECT_EQ(received(0x00A1), sent);
        EXPECT_TRUE(opened(dialog));
        EXPECT_TRUE(save->isEnabled());
        // Typing goes on in the field, not in the button clicked.
        EXPECT_TRUE(hasKeyboard(field));
        if (r.picture) {
            picture(settingsWindow(), QString::fromLatin1(r.picture), UserData,
                    toastAgain(page, "error", r.message));
        }
    }

    // The cloud refuses: its message, the dialog open with its button back.
    sim->command(QStringLiteral("script"),
                 {{QStringLiteral("request"), 0x00A1},
                  {QStringLiteral("answers"),
                   QJsonArray{QJsonObject{{QStringLiteral("id"), 0x8081},
                                          {QStringLiteral("body"), QStringLiteral("00a1010000")}}}}});
    type(dialog, QStringLiteral("textField"), QStringLiteral("Pilot"));
    EXPECT_EQ(errorAfter(page, [save] { click(save); }), translated("PersonalCenterController", "修改用户信息失败"));
    EXPECT_TRUE(opened(dialog));
    EXPECT_TRUE(save->isEnabled());
    EXPECT_EQ(cloudAccount(Email).value(QStringLiteral("nickname")).toString(), QStringLiteral("Alice"));
    picture(settingsWindow(), QStringLiteral("profile-nickname-refused"), UserData,
            toastAgain(page, "error", [] { return translated("PersonalCenterController", "修改用户信息失败"); }));
    closeToasts(page);

    // While the answer is on its way the buttons wait: a second click sends
    // nothing. A nickname that looks like markup is sent and shown as typed.
    const QString markup = QStringLiteral("<b>x</b>");
    ASSERT_TRUE(sim->setFaults({{QStringLiteral("delay_ms"), 6000}}));
    const int sent = received(0x00A1);
    type(dialog, QStringLiteral("textField"), markup);
    click(save);
    EXPECT_FALSE(save->isEnabled());
    EXPECT_FALSE(item(dialog, QStringLiteral("rejectButton"))->isEnabled());
    click(save);
    ASSERT_EVENTUALLY(received(0x00A1) == sent + 1, Wait);
    picture(settingsWindow(), QStringLiteral("profile-nickname-pending"), UserData);
    ASSERT_EVENTUALLY(!opened(dialog), Wait);
    ASSERT_TRUE(sim->setFaults({{QStringLiteral("delay_ms"), 0}}));
    EXPECT_EQ(received(0x00A1), sent + 1);
    EXPECT_TRUE(save->isEnabled());
    EXPECT_TRUE(toastText(page, QStringLiteral("errorToast")).isEmpty());

    ASSERT_EVENTUALLY(lineText(page, "nicknameLine") == markup, Wait);
    QQuickItem *headline = item(mainWindow(), QStringLiteral("nickname"));
    ASSERT_EVENTUALLY(headline->property("text").toString() == markup, Wait);
    EXPECT_EQ(textFormat(headline), 0);
    EXPECT_EQ(cloudAccount(Email).value(QStringLiteral("nickname")).toString(), markup);
    picture(settingsWindow(), QStringLiteral("profile-nickname-changed"), UserData);
    picture(mainWindow(), QStringLiteral("main-nickname-changed"), UserData);

    // Opened again, the dialog holds the new nickname, selected.
    ASSERT_EQ(edit(page, "nicknameLine", "nicknameDialog", "textFieldDialog"), dialog);
    EXPECT_EQ(field->property("text").toString(), markup);
    EXPECT_EQ(field->property("selectedText").toString(), markup);

    // Escape closes the dialog and changes nothing.
    ASSERT_EVENTUALLY(hasKeyboard(field), Wait);
    const int beforeEscape = received(0x00A1);
    ASSERT_NO_FATAL_FAILURE(pressUntil(settingsWindow(), Qt::Key_Escape, [&] { return !opened(dialog); }));
    EXPECT_EQ(received(0x00A1), beforeEscape);
    EXPECT_EQ(lineText(page, "nicknameLine"), markup);

    // A nickname of the 24 bytes allowed, typed and saved with Enter: too
    // long for its line, it ends in "…" there (the whole of it in a tool
    // tip).
    ASSERT_EQ(edit(page, "nicknameLine", "nicknameDialog", "textFieldDialog"), dialog);
    ASSERT_EVENTUALLY(hasKeyboard(field), Wait);
    const QString longest = QStringLiteral("Nina Long-Named Newbie24");
    ASSERT_NO_FATAL_FAILURE(typeKeys(field, longest));
    ASSERT_NO_FATAL_FAILURE(pressUntil(settingsWindow(), Qt::Key_Return, [&] { return !opened(dialog); }));
    ASSERT_EVENTUALLY(lineText(page, "nicknameLine") == longest, Wait);
    QQuickItem *line = item(find(page, QStringLiteral("nicknameLine")), QStringLiteral("content"));
    EXPECT_TRUE(line->property("elided").toBool()) << "the line shows it whole in its 184 pixels?";
    ASSERT_EVENTUALLY(headline->property("text").toString() == longest, Wait);
    picture(settingsWindow(), QStringLiteral("profile-nickname-long"), UserData);
    picture(mainWindow(), QStringLiteral("main-nickname-long"), UserData);
}

// ---- E-mail address and mobile number -------------------------------------------------------------------

TEST(PersonalCentre, EmailIsReplacedWithACodeSentToTheNewAddress)
{
    QQuickItem *page = openPage();
    ASSERT_TRUE(page);
    QObject *dialog = edit(page, "emailLine", "emailDialog", "editAccountDialog");
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->property("title").toString(), translated("EditEmailDialog", "修改邮箱"));
    EXPECT_EQ(item(dialog, QStringLiteral("accountLabel"))->property("text").toString(),
              translated("EditEmailDialog", "原邮箱 :"));
    EXPECT_EQ(item(dialog, QStringLiteral("accountText"))->property("text").toString(), Email);
    EXPECT_EQ(item(dialog, QStringLiteral("newAccountField"))->property("placeholderText").toString(),
              translated("EditEmailDialog", "请输入新邮箱"));
    // Both an address and a number are bound: either may go.
    EXPECT_TRUE(item(dialog, QStringLiteral("unbindLink"))->isVisible());
    picture(settingsWindow(), QStringLiteral("profile-email"), UserData);

    QQuickItem *save = item(dialog, QStringLiteral("acceptButton"));
    QObject *captcha = find(dialog, QStringLiteral("captcha"));
    struct Refusal
    {
        QString address;
        QString code;
        std::function<QString()> message;
        int sent; // 0x00A6 frames the attempt sends
        const char *picture;
    };
    const std::vector<Refusal> refusals = {
        {QString(), QStringLiteral("123456"), [] { return translated("EditEmailDialog", "新邮箱不能为空"); }, 0,
         "profile-email-empty"},
        {QStringLiteral("   "), QString(), [] { return translated("EditEmailDialog", "新邮箱不能为空"); }, 0,
         nullptr},
        {NewEmail, QStringLiteral("  "), [] { return translated("AccountDialogs", "验证码不能为空"); }, 0,
         "profile-email-no-code"},
        {QStringLiteral("alice.new@"), QStringLiteral("123456"),
         [] { return translated("PersonalCenterController", "邮箱格式错误，请重新输入"); }, 0, nullptr},
        // No code was issued to the address: the cloud refuses.
        {NewEmail, QStringLiteral("123456"), [] { return VELKLinkCommonInterface::universalResponseDescription(1); },
         1, "profile-email-refused"},
        // A code that is not digits goes as 0, which the cloud refuses too.
        {NewEmail, QStringLiteral("12ab56"),
         [] { return VELKLinkCommonInterface::universalResponseDescription(1); }, 1, nullptr},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.address.toStdString() + " / " + r.code.toStdString());
        const int sent = received(0x00A6);
        type(dialog, QStringLiteral("newAccountField"), r.address);
        type(captcha, QStringLiteral("captchaField"), r.code);
        EXPECT_EQ(errorAfter(page, [save] { click(save); }), r.message());
        EXPECT_EQ(received(0x00A6), sent + r.sent);
        EXPECT_TRUE(opened(dialog));
        EXPECT_TRUE(save->isEnabled());
        if (r.picture) {
            picture(settingsWindow(), QString::fromLatin1(r.picture), UserData,
                    toastAgain(page, "error", r.message));
        }
    }

    // The code goes to the new address; the request button cools down.
    type(dialog, QStringLiteral("newAccountField"), NewEmail);
    type(captcha, QStringLiteral("captchaField"), QString());
    const qint64 code = requestCode(page, captcha, NewEmail);
    ASSERT_GE(code, 0);
    EXPECT_EQ(sim->command(QStringLiteral("captcha"), {{QStringLiteral("account"), NewEmail}})
                  .value(QStringLiteral("type"))
                  .toInt(),
              130);
    QQuickItem *request = item(captcha, QStringLiteral("captchaButton"));
    EXPECT_FALSE(request->isEnabled());
    ASSERT_EVENTUALLY(request->property("text").toString().endsWith(QLatin1Char('s')), Wait);
    picture(settingsWindow(), QStringLiteral("profile-email-code-sent"), UserData,
            toastAgain(page, "success", [] { return VELKLinkCommonInterface::applyCaptchaDescription(130); }));

    type(captcha, QStringLiteral("captchaField"), QString::number(code).rightJustified(6, '0'));
    closeToasts(page);
    click(save);
    ASSERT_EVENTUALLY(!opened(dialog), Wait);
    EXPECT_TRUE(toastText(page, QStringLiteral("errorToast")).isEmpty());
    ASSERT_EVENTUALLY(lineText(page, "emailLine") == NewEmail, Wait);
    ASSERT_EVENTUALLY(item(mainWindow(), QStringLiteral("email"))->property("text").toString() == NewEmail, Wait);
    const QJsonObject account = cloudAccount(Mobile);
    EXPECT_EQ(account.value(QStringLiteral("email")).toString(), NewEmail);
    EXPECT_EQ(account.value(QStringLiteral("phone")).toString(), Mobile);
    picture(settingsWindow(), QStringLiteral("profile-email-changed"), UserData);
}

TEST(PersonalCentre, MobileIsUnboundWithACodeAndAnotherBound)
{
    QQuickItem *page = openPage();
    ASSERT_TRUE(page);
    QObject *unbinding = find(find(page, QStringLiteral("mobileDialog")), QStringLiteral("unbindingAccountDialog"));
    QObject *dialog = edit(page, "mobileLine", "mobileDialog", "editAccountDialog");
    ASSERT_TRUE(dialog && unbinding);
    EXPECT_EQ(dialog->property("title").toString(), translated("EditMobileDialog", "修改手机号码"));
    EXPECT_EQ(item(dialog, QStringLiteral("accountText"))->property("text").toString(), Mobile);
    picture(settingsWindow(), QStringLiteral("profile-mobile"), UserData);

    // "Unbind" leads from the binding dialog to the unbinding dialog.
    click(item(dialog, QStringLiteral("unbindLink")));
    ASSERT_EVENTUALLY(opened(unbinding) && !opened(dialog), Wait);
    EXPECT_EQ(unbinding->property("title").toString(), translated("EditMobileDialog", "解绑手机"));
    EXPECT_EQ(item(unbinding, QStringLiteral("unbindingLabel"))->property("text").toString(),
              translated("EditMobileDialog", "原手机："));
    EXPECT_EQ(item(unbinding, QStringLiteral("unbindingText"))->property("text").toString(), Mobile);
    QQuickItem *unbind = item(unbinding, QStringLiteral("acceptButton"));
    EXPECT_EQ(unbind->property("text").toString(), translated("Dialogs", "unbind"));
    picture(settingsWindow(), QStringLiteral("profile-unbind-mobile"), UserData);

    // No code: refused here.
    const int unbinds = received(0x00A7);
    EXPECT_EQ(errorAfter(page, [unbind] { click(unbind); }), translated("AccountDialogs", "验证码不能为空"));
    EXPECT_EQ(received(0x00A7), unbinds);
    picture(settingsWindow(), QStringLiteral("profile-unbind-no-code"), UserData,
            toastAgain(page, "error", [] { return translated("AccountDialogs", "验证码不能为空"); }));

    // A refused code request ends the cool-down at once.
    QObject *captcha = find(unbinding, QStringLiteral("captcha"));
    QQuickItem *request = item(captcha, QStringLiteral("captchaButton"));
    ASSERT_TRUE(sim->setFaults({{QStringLiteral("captcha_result"), 6}}));
    EXPECT_EQ(errorAfter(page, [request] { click(request); }), VELKLinkCommonInterface::applyCaptchaDescription(6));
    ASSERT_EVENTUALLY(request->isEnabled(), Wait);
    EXPECT_EQ(request->property("text").toString(), translated("UnbindingAccountDialog", "获取验证码"));
    picture(settingsWindow(), QStringLiteral("profile-unbind-code-refused"), UserData,
            toastAgain(page, "error", [] { return VELKLinkCommonInterface::applyCaptchaDescription(6); }));
    ASSERT_TRUE(sim->setFaults({{QStringLiteral("captcha_result"), 0}}));

    // The code goes to the bound number; the button counts down.
    const qint64 code = requestCode(page, captcha, Mobile);
    ASSERT_GE(code, 0);
    EXPECT_EQ(sim->command(QStringLiteral("captcha"), {{QStringLiteral("account"), Mobile}})
                  .value(QStringLiteral("type"))
                  .toInt(),
              3);
    ASSERT_EVENTUALLY(request->property("text").toString().endsWith(QLatin1Char('s')), Wait);
    EXPECT_FALSE(request->isEnabled());
    closeToasts(page);
    picture(settingsWindow(), QStringLiteral("profile-unbind-counting"), UserData);

    // A wrong code: the cloud's refusal, the dialog waits for another.
    type(captcha, QStringLiteral("captchaField"), QString::number(code + 1));
    EXPECT_EQ(errorAfter(page, [unbind] { click(unbind); }), VELKLinkCommonInterface::universalResponseDescription(1));
    EXPECT_EQ(received(0x00A7), unbinds + 1);
    EXPECT_TRUE(opened(unbinding));
    EXPECT_TRUE(unbind->isEnabled());

    type(captcha, QStringLiteral("captchaField"), QString::number(code).rightJustified(6, '0'));
    closeToasts(page);
    click(unbind);
    ASSERT_EVENTUALLY(!opened(unbinding), Wait);
    ASSERT_EVENTUALLY(lineText(page, "mobileLine").isEmpty(), Wait);
    EXPECT_EQ(cloudAccount(NewEmail).value(QStringLiteral("phone")).toString(), QString());
    picture(settingsWindow(), QStringLiteral("profile-mobile-unbound"), UserData);

    // Only the e-mail address is left: it can't be unbound.
    QObject *emailDialog = edit(page, "emailLine", "emailDialog", "editAccountDialog");
    ASSERT_TRUE(emailDialog);
    EXPECT_FALSE(item(emailDialog, QStringLiteral("unbindLink"))->isVisible());
    picture(settingsWindow(), QStringLiteral("profile-email-last"), UserData);
    click(item(emailDialog, QStringLiteral("rejectButton")));
    ASSERT_EVENTUALLY(!opened(emailDialog), Wait);

    // A new number: a malformed one is refused here, a good one is bound.
    ASSERT_EQ(edit(page, "mobileLine", "mobileDialog", "editAccountDialog"), dialog);
    EXPECT_EQ(item(dialog, QStringLiteral("accountText"))->property("text").toString(), QString());
    EXPECT_FALSE(item(dialog, QStringLiteral("unbindLink"))->isVisible());
    QObject *bindCaptcha = find(dialog, QStringLiteral("captcha"));
    // Opened again: the inputs start empty.
    EXPECT_EQ(find(dialog, QStringLiteral("newAccountField"))->property("text").toString(), QString());
    EXPECT_EQ(find(bindCaptcha, QStringLiteral("captchaField"))->property("text").toString(), QString());
    QQuickItem *save = item(dialog, QStringLiteral("acceptButton"));
    const int binds = received(0x00A6);
    type(dialog, QStringLiteral("newAccountField"), QStringLiteral("1380000"));
    type(bindCaptcha, QStringLiteral("captchaField"), QStringLiteral("123456"));
    EXPECT_EQ(errorAfter(page, [save] { click(save); }),
              translated("PersonalCenterController", "手机号码格式错误，请重新输入"));
    EXPECT_EQ(received(0x00A6), binds);
    type(dialog, QStringLiteral("newAccountField"), QString());
    EXPECT_EQ(errorAfter(page, [save] { click(save); }), translated("EditMobileDialog", "新手机号码不能为空"));
    picture(settingsWindow(), QStringLiteral("profile-mobile-empty"), UserData,
            toastAgain(page, "error", [] { return translated("EditMobileDialog", "新手机号码不能为空"); }));

    type(dialog, QStringLiteral("newAccountField"), NewMobile);
    type(bindCaptcha, QStringLiteral("captchaField"), QString());
    const qint64 bindCode = requestCode(page, bindCaptcha, NewMobile);
    ASSERT_GE(bindCode, 0);
    type(bindCaptcha, QStringLiteral("captchaField"), QString::number(bindCode).rightJustified(6, '0'));
    closeToasts(page);
    // While the answer is on its way a second click sends nothing.
    ASSERT_TRUE(sim->setFaults({{QStringLiteral("delay_ms"), 3000}}));
    click(save);
    EXPECT_FALSE(save->isEnabled());
    click(save);
    ASSERT_EVENTUALLY(!opened(dialog), Wait);
    ASSERT_TRUE(sim->setFaults({{QStringLiteral("delay_ms"), 0}}));
    EXPECT_TRUE(save->isEnabled());
    ASSERT_EVENTUALLY(lineText(page, "mobileLine") == NewMobile, Wait);
    EXPECT_EQ(cloudAccount(NewEmail).value(QStringLiteral("phone")).toString(), NewMobile);
    EXPECT_EQ(received(0x00A6), binds + 1);
}

// ---- Signing out (the last test of the run: the program ends) -------------------------------------------

TEST(PersonalCentre, SignOutAsksFirstAndRestartsAtTheSignInView)
{
    QQuickItem *page = openPage();
    ASSERT_TRUE(page);
    QQuickItem *logout = item(page, QStringLiteral("logoutButton"));
    QObject *confirm = find(page, QStringLiteral("logoutConfirmDialog"));
    ASSERT_TRUE(logout && confirm);
    EXPECT_TRUE(app->loginController()->autoLoginEnable());

    click(logout);
    ASSERT_EVENTUALLY(opened(confirm), Wait);
    EXPECT_FALSE(logout->isEnabled());
    EXPECT_EQ(confirm->property("title").toString(), translated("PersonalCenterView", "注销登录"));
    EXPECT_EQ(confirm->property("content").toString(), translated("PersonalCenterView", "您确定要注销登录吗?"));
    EXPECT_EQ(item(confirm, QStringLiteral("acceptButton"))->property("text").toString(),
              translated("Dialogs", "yes"));
    picture(settingsWindow(), QStringLiteral("profile-logout"), UserData);

    // "No": still signed in, the button back.
    click(item(confirm, QStringLiteral("rejectButton")));
    ASSERT_EVENTUALLY(!opened(confirm), Wait);
    EXPECT_TRUE(logout->isEnabled());
    EXPECT_TRUE(app->loginController()->logined());
    EXPECT_TRUE(app->loginController()->autoLoginEnable());
    EXPECT_FALSE(app->isExiting());
    EXPECT_TRUE(restarts.isEmpty());

    // The sign-out may be on the wire before the program is back from
    // handing it to the link (a busy machine): here it always is. The
    // program must still see it written and end then, not after its wait
    // for it (ten minutes in this run).
    std::atomic<bool> written{false};
    QObject watching;
    QObject::connect(
        VELKCloud::instance()->tcpClientInstance(), &VELKLinkClientTcp::messageWritten, &watching,
        [&written](const QByteArray &frame) { written = written || messageId(frame) == SignOutId; },
        Qt::DirectConnection);
    QObject::connect(
        VELKCloud::instance()->velkLinkUserInstance()->velkLinkUserManagerInstance(),
        &VELKLinkUserManager::invokeSendTcpMessage, &watching,
        [&written](const QByteArray &frame) {
            if (messageId(frame) != SignOutId) {
                return;
            }
            QElapsedTimer held;
            held.start();
            while (!written && held.elapsed() < Wait) {
                QThread::yieldCurrentThread();
            }
        },
        Qt::DirectConnection);

    // "Yes": automatic sign-in off, the stored token gone, and the program
    // starts again (at the sign-in view) with its own arguments. The splash
    // stands in for the windows from then on, until the new run has its
    // own.
    click(logout);
    ASSERT_EVENTUALLY(opened(confirm), Wait);
    click(item(confirm, QStringLiteral("acceptButton")));
    ASSERT_EVENTUALLY(!restarts.isEmpty(), Wait);
    EXPECT_EQ(restarts.size(), 1);
    EXPECT_EQ(restarts.first().second, app->restartArguments());
    EXPECT_FALSE(AppSettings::autoLogin());
    EXPECT_TRUE(AppSettings::token().isEmpty());
    EXPECT_EQ(AppSettings::account(), Email);
    ASSERT_EVENTUALLY(app->isExiting(), Wait);
    EXPECT_TRUE(app->splashWindow()->isVisible());
    ASSERT_EVENTUALLY(app->exitCode().has_value(), Wait);
    EXPECT_TRUE(written);
    EXPECT_EQ(app->exitCode(), std::optional<int>(0));
    EXPECT_TRUE(app->splashWindow()->isVisible());
}

// ---- A new password after signing out -------------------------------------------------------------------

// The restarted program opens at the sign-in view with the account
// remembered; its recovery window sets a new password with a code and
// signs in with it.
TEST(PersonalPassword, NewPasswordThroughTheRecoveryWindowAfterSigningOut)
{
    QQuickWindow *login = window(QStringLiteral("loginView"));
    ASSERT_TRUE(login);
    ASSERT_EVENTUALLY(login->isVisible() && app->serverConnected(), Wait);
    EXPECT_EQ(find(login, QStringLiteral("accountField"))->property("text").toString(),
              QString::fromLatin1(Account));
    EXPECT_EQ(find(login, QStringLiteral("passwordField"))->property("text").toString(), QString());
    EXPECT_FALSE(find(login, QStringLiteral("autoLoginCheckBox"))->property("checked").toBool());
    picture(login, QStringLiteral("signed-out-login"));

    click(item(login, QStringLiteral("forgotPasswordButton")));
    QQuickWindow *recovery = window(QStringLiteral("forgotPasswordView"));
    ASSERT_TRUE(recovery);
    ASSERT_EVENTUALLY(recovery->isVisible(), Wait);
    const QString password = QStringLiteral("Carol-Pass7");
    type(recovery, QStringLiteral("accountField"), QString::fromLatin1(Account));
    click(item(recovery, QStringLiteral("captchaButton")));
    qint64 code = -1;
    ASSERT_EVENTUALLY((code = sim->lastVerificationCode(QString::fromLatin1(Account))) >= 0, Wait);
    // A code for a new password (e-mail 132).
    EXPECT_EQ(sim->command(QStringLiteral("captcha"), {{QStringLiteral("account"), QString::fromLatin1(Account)}})
                  .value(QStringLiteral("type"))
                  .toInt(),
              132);
    type(recovery, QStringLiteral("captchaField"), QString::number(code).rightJustified(6, '0'));
    type(recovery, QStringLiteral("passwordField"), password);
    EXPECT_TRUE(passwordIs(QString::fromLatin1(Account), QString::fromLatin1(Password)));
    const int signIns = received(0x0092);
    click(item(recovery, QStringLiteral("submitButton")));
    ASSERT_EVENTUALLY(mainWindow() && mainWindow()->isVisible(), Wait);
    EXPECT_EQ(received(0x0092), signIns + 1);
    ASSERT_EVENTUALLY(item(mainWindow(), QStringLiteral("email"))->property("text").toString() ==
                          QString::fromLatin1(Account),
                      Wait);
    // The cloud holds the new password, no longer the old one.
    EXPECT_TRUE(passwordIs(QString::fromLatin1(Account), password));
    EXPECT_FALSE(passwordIs(QString::fromLatin1(Account), QString::fromLatin1(Password)));
    QQuickItem *page = openPage();
    ASSERT_TRUE(page);
    ASSERT_EVENTUALLY(lineText(page, "nicknameLine") == QStringLiteral("Carol"), Wait);
    picture(settingsWindow(), QStringLiteral("signed-in-again-profile"), UserData);
}

} // namespace
