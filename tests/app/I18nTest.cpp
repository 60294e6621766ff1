// Languages: the choice at start-up (stored value and system locale, each
// case in a process of its own because the system locale is read once), the
// switch at run time for the program's and the library's texts, and the
// catalogues: every text the program must translate has its English, and
// both catalogues hold exactly the texts the sources ask for (lupdate).
#include "I18n.h"
#include "AppResources.h"
#include "AppSettings.h"
#include "ShellTestSupport.h"
#include "VELKCloud.h"
#include "VELKLinkCommonInterface.h"
#include "stretched_wait.h"

#include "qt_printers.h"
#include "test_outcome.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTranslator>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

namespace {

// Run in a child process: KESTROW_I18N_STORED (absent: no key) under the
// locale in LANG; prints what was applied and stored.
TEST(I18nChild, StartUp)
{
    // In an ordinary run of all tests this variable is absent, so the test leaves here before it
    // touches a setting. Only the child process that StartUpChoice starts goes further.
    if (!qEnvironmentVariableIsSet("KESTROW_I18N_CHILD")) {
        SKIP_RUNS_ELSEWHERE("runs as a child of I18nTest.StartUpChoice");
    }
    closedCloudUser();
    // Set but empty is not the same as absent: a variable with an empty value still counts as set,
    // so the row with "" stores an empty language, while the rows with a null stored value write
    // nothing.
    if (qEnvironmentVariableIsSet("KESTROW_I18N_STORED")) {
        AppSettings::setLanguage(qEnvironmentVariable("KESTROW_I18N_STORED"));
    }
    // The stored value has to be in place before this constructor, because the language is read
    // right after it with no further call in between.
    I18n i18n;
    // One line in a fixed form, which the parent looks for among the output of gtest. The language
    // name goes through toUtf8 because qPrintable converts to the encoding of the locale, and the
    // child may run under "C", which cannot hold Chinese characters.
    std::printf("RESULT applied=%d stored=%s text=%s\n", int(i18n.language()),
                qPrintable(AppSettings::language()), i18n.currentLanguageText().toUtf8().constData());
}

// Starts this same executable once per row with its own locale and stored value, and compares the
// RESULT line the child prints. The rows share no state, so their order does not matter.
TEST(I18nTest, StartUpChoice)
{
    struct Row
    {
        const char *locale;
        const char *stored; // null: absent
        const char *expected;
    };
    // A stored language wins over the locale: zh_CN with "English" gives 1, which is English. With
    // no key the locale decides, and "C" falls to English. A stored value that is neither name,
    // such as "French" or the empty one, gives English even under zh_CN, and the setting is
    // rewritten to "English".
    const Row rows[] = {
        {"en_US.UTF-8", nullptr, "RESULT applied=1 stored=English text=English"},
        {"zh_CN.UTF-8", nullptr, "RESULT applied=0 stored=Chinese text=简体中文"},
        {"C", nullptr, "RESULT applied=1 stored=English text=English"},
        {"en_US.UTF-8", "Chinese", "RESULT applied=0 stored=Chinese text=简体中文"},
        {"zh_CN.UTF-8", "English", "RESULT applied=1 stored=English text=English"},
        {"zh_CN.UTF-8", "French", "RESULT applied=1 stored=English text=English"},
        {"zh_CN.UTF-8", "", "RESULT applied=1 stored=English text=English"},
    };
    for (const Row &row : rows) {
        // The null test is needed because adding a null char pointer to a std::string is
        // undefined.
        SCOPED_TRACE(std::string(row.locale) + " / " + (row.stored ? row.stored : "(absent)"));
        // Copied afresh for each row, so the stored value put in for one row does not reach a
        // later row that wants the key absent.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KESTROW_I18N_CHILD"), QStringLiteral("1"));
        env.insert(QStringLiteral("LANG"), QString::fromLatin1(row.locale));
        // LC_ALL overrides LANG and the single LC_ variables, so a value inherited from the caller
        // cannot decide the outcome. LANGUAGE is removed below for the same reason: it is a list
        // of preferred languages that can outrank the locale.
        env.insert(QStringLiteral("LC_ALL"), QString::fromLatin1(row.locale));
        env.remove(QStringLiteral("LANGUAGE"));
        if (row.stored) {
            env.insert(QStringLiteral("KESTROW_I18N_STORED"), QString::fromUtf8(row.stored));
        }
        QProcess child;
        child.setProcessEnvironment(env);
        // The filter limits the child to the one test above; without it the child would run the
        // whole program, including this test, which would start children again.
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=I18nChild.*")});
        ASSERT_TRUE(kestrow_test::waitForFinished(child, 60000));
        const QByteArray out = child.readAllStandardOutput();
        EXPECT_EQ(child.exitCode(), 0) << out.toStdString() << child.readAllStandardError().toStdString();
        // The exit code alone proves too little, since a child whose test was skipped also ends
        // with 0. The RESULT line shows that the body ran.
        EXPECT_TRUE(out.contains(row.expected)) << out.toStdString();
    }
}

TEST(I18nTest, SwitchingAtRunTimeTranslatesProgramAndLibrary)
{
    closedCloudUser();
    // Stored before the object is made, so the test starts in Chinese whatever the locale of the
    // machine is.
    AppSettings::setLanguage(QStringLiteral("Chinese"));
    I18n i18n;
    ASSERT_EQ(i18n.language(), I18n::CHINESE);
    EXPECT_EQ(i18n.supportedLanguage(), (QStringList{QStringLiteral("简体中文"), QStringLiteral("English")}));

    // One list takes all three signals, which shows their order as well as their number; a
    // separate spy for each would show only the number.
    QStringList order;
    QObject::connect(&i18n, &I18n::languageChanged, [&] { order << QStringLiteral("language"); });
    QObject::connect(&i18n, &I18n::currentLanguageIndexChanged, [&] { order << QStringLiteral("index"); });
    QObject::connect(&i18n, &I18n::currentLanguageTextChanged, [&] { order << QStringLiteral("text"); });

    // Four calls that must do nothing: the language already applied, the index one past the two
    // entries (0 and 1), a negative index, and the end marker of the enumeration.
    i18n.setLanguage(I18n::CHINESE);
    i18n.setCurrentLanguageIndex(2);
    i18n.setCurrentLanguageIndex(-1);
    i18n.setLanguage(I18n::MAXLANGUAGE);
    EXPECT_TRUE(order.isEmpty()) << "the applied language and values outside the list change nothing";

    // The source text is itself Chinese, so one literal serves as the key of the lookup and as the
    // expected result while Chinese is applied.
    const char *connecting = "服务器连接中";
    EXPECT_EQ(QCoreApplication::translate("LoginController", connecting), QString::fromUtf8(connecting));
    EXPECT_EQ(VELKLinkCommonInterface::loginResultDescription(1), QStringLiteral("登录失败，账号或密码错误"));

    // Index 1 is the second entry of supportedLanguage, English. One change sends each of the
    // three signals once, in the order language, index, text, and also stores the new choice.
    i18n.setCurrentLanguageIndex(1);
    EXPECT_EQ(order,
              (QStringList{QStringLiteral("language"), QStringLiteral("index"), QStringLiteral("text")}));
    EXPECT_EQ(i18n.language(), I18n::ENGLISH);
    EXPECT_EQ(i18n.currentLanguageIndex(), 1);
    EXPECT_EQ(i18n.currentLanguageText(), QStringLiteral("English"));
    EXPECT_EQ(AppSettings::language(), QStringLiteral("English"));
    EXPECT_EQ(QCoreApplication::translate("LoginController", connecting),
              QStringLiteral("Connecting to the server"));
    EXPECT_EQ(QCoreApplication::translate("AppMessageManager", "已清空日志"),
              QStringLiteral("The log has been cleared"));
    // The same result code gave Chinese before the switch, so the library has to find its text at
    // the time of the call and follow the program's language.
    EXPECT_EQ(VELKLinkCommonInterface::loginResultDescription(1),
              QStringLiteral("Incorrect username or password"));

    // Emptied so that the size of 3 below counts only the signals of the way back. Returning to
    // Chinese must undo the English texts of both the program and the library.
    order.clear();
    i18n.setLanguage(I18n::CHINESE);
    EXPECT_EQ(order.size(), 3);
    EXPECT_EQ(i18n.currentLanguageText(), QStringLiteral("简体中文"));
    EXPECT_EQ(AppSettings::language(), QStringLiteral("Chinese"));
    EXPECT_EQ(QCoreApplication::translate("LoginController", connecting), QString::fromUtf8(connecting));
    EXPECT_EQ(VELKLinkCommonInterface::loginResultDescription(1), QStringLiteral("登录失败，账号或密码错误"));
}

// Qt's own texts follow the language as well: a relay passes a socket's
// error text on to the user (an RTSP or TCP relay on a port in use).
TEST(I18nTest, QtTextsFollowTheLanguage)
{
    closedCloudUser();
    AppSettings::setLanguage(QStringLiteral("English"));
    I18n i18n;
    // Listens on a port the system picks and holds it to the end of the test, so each later
    // attempt on that port fails with the same error.
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost));
    // Each call makes a new server and lets it fail again, so the error text comes from the
    // language applied at that moment. The check inside is an EXPECT because a gtest ASSERT cannot
    // be used in a function that returns a value.
    const auto portInUse = [&taken] {
        QTcpServer second;
        EXPECT_FALSE(second.listen(QHostAddress::LocalHost, taken.serverPort()));
        return second.errorString();
    };
    const QString english = QStringLiteral("The bound address is already in use");
    EXPECT_EQ(portInUse(), english);
    i18n.setLanguage(I18n::CHINESE);
    EXPECT_EQ(portInUse(), QStringLiteral("要启用的地址已经被使用"))
        << "Qt's Chinese catalogue comes with Debian's qttranslations5-l10n (scripts/install-deps)";
    // The way back shows that Qt's Chinese texts are taken out again and do not stay in force over
    // the English.
    i18n.setLanguage(I18n::ENGLISH);
    EXPECT_EQ(portInUse(), english);
}

// Every text the program's classes of this part show, with the English the
// catalogue must give for it.
struct Text
{
    // The context is part of the key: the same source under two contexts is two texts, each with
    // its own row, as "服务器连接中" has under LoginController and under QObject.
    const char *context;
    const char *source;
    const char *english;
    const char *chinese = nullptr; // null: the source itself
};
// Two tests use this table: one looks up each translation, the other compares the keys with what
// lupdate finds in the sources. A text added to the program therefore needs a row here and an
// entry in both catalogues. Numbered places may change order in a translation: "%1月%2日" becomes
// "%2/%1", so month 3 and day 14 read "14/3".
const Text ProgramTexts[] = {
    // The service channel's English sources, which the Chinese catalogue
    // turns into Chinese.
    {"QObject", "ok", "Ok", "无错误"},
    {"QObject", "timeout", "timeout", "操作超时"},
    {"QObject", "network error", "network error", "网络错误"},
    {"QObject", "service already closed", "service already closed", "服务已经断开"},
    {"QObject", "type cast error", "type cast error", "类型转换错误"},
    {"QObject", "message permission denied", "message permission denied", "消息权限不足"},
    {"AppMessageManager", "已清空日志", "The log has been cleared"},
    {"AppStartWin", "AppStartWin", "Kestrow Transmission"},
    {"AppStartWin", "Kestrow透传", "Kestrow Transmission"},
    {"AppStartWin", "启动中......", "Starting......"},
    {"Application", "账号重复登录", "Account signed in elsewhere"},
    {"Application", "账号重复登录,关闭本窗口后程序将回到登录界面！",
     "This account has signed in elsewhere. After you close this window the program returns to the sign-in "
     "view!"},
    {"Application", "登录已失效", "Signed out"},
    {"Application", "云端拒绝了重新登录：%1。关闭本窗口后程序将回到登录界面！",
     "The cloud refused to sign in again: %1. After you close this window the program returns to the sign-in "
     "view!"},
    {"Application", "退出设置未能保存：设置文件无法写入",
     "The exit setting could not be saved: the settings file cannot be written"},
    {"DeviceManagerController", "请输入CID", "Please enter the CID"},
    {"DeviceManagerController", "团队ID长度错误(20位)", "Wrong team ID length (20 characters)"},
    {"DeviceManagerController", "绑定类型不支持", "Binding type not supported"},
    {"DeviceManagerController", "操作超时", "Operation timed out"},
    {"LoginController", "服务器连接中", "Connecting to the server"},
    {"LoginController", "账号格式错误，必须为手机号码（仅支持中国大陆）或邮箱",
     "Wrong account format: enter a mobile number (mainland China only) or an e-mail address"},
    {"LoginController", "密码至少包含数字、字母大写、字母小写三种，且长度在8-16位之间",
     "The password must contain digits, upper-case and lower-case letters and be 8 to 16 characters long"},
    {"LoginController", "服务器响应超时,请稍后重试",
     "The server did not respond in time, please try again later"},
    {"LoginController", "自动登录超时，请手动登录", "Automatic sign-in timed out, please sign in manually"},
    {"LoginController", "自动登录未能保存：下次启动时需要重新登录",
     "Automatic sign-in could not be saved: you will have to sign in again at the next start"},
    {"LoginController", "系统密钥库已锁定：自动登录等待其解锁",
     "The system keyring is locked: automatic sign-in waits until it is unlocked"},
    {"LoginController", "系统密钥库不可用：自动登录等待其恢复",
     "The system keyring is unavailable: automatic sign-in waits for it"},
    {"LoginController", "系统密钥库不可用：自动登录的凭据暂存于仅本用户可读的设置文件中",
     "The system keyring is unavailable: the automatic sign-in credential is kept in the settings file, "
     "readable only by you, meanwhile"},
    {"I18n", "语言设置未能保存：设置文件无法写入",
     "The language could not be saved: the settings file cannot be written"},
    {"UpdateManager", "忽略此版本未能保存：设置文件无法写入",
     "Ignoring this version could not be saved: the settings file cannot be written"},
    {"RegisterAndFindBackPasswordController", "申请验证码", "Get code"},
    {"RegisterAndFindBackPasswordController", "注册账号", "Register an account"},
    {"RegisterAndFindBackPasswordController", "找回密码", "Recover password"},
    {"RegisterAndFindBackPasswordController", "账号不能为空", "The account must not be empty"},
    {"RegisterAndFindBackPasswordController", "邮箱地址格式不正确", "The e-mail address format is incorrect"},
    {"RegisterAndFindBackPasswordController", "手机号码长度有误（只支持中国大陆手机号码）",
     "Wrong mobile number length (mainland China numbers only)"},
    {"RegisterAndFindBackPasswordController", "手机号码格式不正确", "The mobile number format is incorrect"},
    {"RegisterAndFindBackPasswordController", "服务器连接中", "Connecting to the server"},
    {"RegisterAndFindBackPasswordController", "账号格式错误,必须为手机号码（仅支持中国大陆）或邮箱",
     "Wrong account format: enter a mobile number (mainland China only) or an e-mail address"},
    {"RegisterAndFindBackPasswordController", "密码至少包含数字、字母大写、字母小写三种，且长度在8-16位之间",
     "The password must contain digits, upper-case and lower-case letters and be 8 to 16 characters long"},
    {"RegisterAndFindBackPasswordController", "验证码格式错误", "Wrong verification code format"},
    {"RegisterAndFindBackPasswordController", "服务器响应超时,请稍后重试",
     "The server did not respond in time, please try again later"},
    {"TimeUtils", "%1年%2月%3日", "%1/%2/%3"},
    {"TimeUtils", "%1月%2日   %3:%4", "%2/%1   %3:%4"},
    {"TimeUtils", "%1 : %2", "%1 : %2"},
    {"QObject", "消息解析失败", "The message could not be parsed"},
    {"QObject", "匹配错误", "The reply does not match the request"},
    {"QObject", "操作超时", "Operation timed out"},
    {"QObject", "服务器连接中", "Connecting to the server"},
    {"QObject", "连接已经关闭，无法发送消息", "The connection is closed; the message cannot be sent"},
    {"QObject", "未知错误", "Unknown error"},
    {"DeviceController", "设备CID格式错误, 请重新输入", "Wrong device CID format, please enter it again"},
    {"DeviceController", "设备名称长度不符合,长度在1-24位之间", "The device name must be 1 to 24 bytes long"},
    {"DeviceController", "修改终端备注成功", "Device name changed"},
    {"DeviceController", "修改终端备注失败", "Failed to change the device name"},
    {"SignInStatusWindow", "已登录", "Signed in"},
    {"SignInStatusWindow", "正在登录…", "Signing in…"},
    {"SignInStatusWindow", "未登录", "Not signed in"},
    {"SignInStatusWindow", "显示", "Show"},
    {"SignInStatusWindow", "退出", "Quit"},
    {"TeamController", "团队名称不能为空", "The team name must not be empty"},
    {"TeamController", "团队名称长度不符合，应为%1-%2字节（一个汉字计3字节）",
     "The team name must be %1 to %2 bytes long (a Chinese character counts as 3)"},
    {"TeamController", "账号格式错误，请重新输入", "Wrong account format, please enter it again"},
    {"TeamController", "成员移除成功", "Member removed"},
    {"TeamController", "成员移除失败", "Failed to remove the member"},
    {"PersonalCenterController", "昵称不能为空", "The nickname must not be empty"},
    {"PersonalCenterController", "昵称长度超过限制,最长为%1", "The nickname is too long: at most %1 bytes"},
    {"PersonalCenterController", "修改用户信息成功", "User information changed"},
    {"PersonalCenterController", "修改用户信息失败", "Failed to change the user information"},
    {"PersonalCenterController", "邮箱格式错误，请重新输入",
     "Wrong e-mail address format, please enter it again"},
    {"PersonalCenterController", "手机号码格式错误，请重新输入",
     "Wrong mobile number format, please enter it again"},
    {"PersonalCenterController", "账号格式错误，请重新输入", "Wrong account format, please enter it again"},
};

TEST(I18nTest, EveryProgramTextHasItsEnglish)
{
    initAppResources();
    // The translators are loaded but not installed, so this test neither depends on the applied
    // language nor changes it for other tests.
    QTranslator english;
    QTranslator chinese;
    ASSERT_TRUE(english.load(QStringLiteral(":/i18n/kestrow_source_en_US.qm")));
    ASSERT_TRUE(chinese.load(QStringLiteral(":/i18n/kestrow_source_zh_CN.qm")));
    for (const Text &t : ProgramTexts) {
        SCOPED_TRACE(std::string(t.context) + ": " + t.source);
        // QTranslator::translate gives an empty string for a key it does not have, so a lost entry
        // fails here. QCoreApplication::translate would fall back to the source and hide the loss
        // in rows such as "timeout", where source and English are equal.
        EXPECT_EQ(english.translate(t.context, t.source), QString::fromUtf8(t.english));
        EXPECT_EQ(chinese.translate(t.context, t.source), QString::fromUtf8(t.chinese ? t.chinese : t.source));
    }
}

using Messages = QSet<QPair<QString, QString>>; // (context, source)

// Walks a .ts file once from start to end and collects its keys. A file that cannot be opened
// gives an empty set, which the caller has to notice. With a list passed in, it also names each
// message whose translation is unfinished or empty.
Messages readCatalogue(const QString &path, QStringList *untranslated = nullptr)
{
    Messages messages;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return messages;
    }
    QXmlStreamReader xml(&file);
    // Both values outlive the element they came from. The name stands once at the head of a
    // context and the source comes before its translation, so together they identify the message
    // when the translation is reached.
    QString context;
    QString source;
    while (!xml.atEnd()) {
        // False here mostly means that the end of an element was reached, so the loop goes on with
        // what follows it. Only atEnd stops the walk, and it is true after a parse error too.
        if (!xml.readNextStartElement()) {
            continue;
        }
        if (xml.name() == QLatin1String("name")) {
            context = xml.readElementText();
        } else if (xml.name() == QLatin1String("source")) {
            source = xml.readElementText();
            messages.insert({context, source});
        } else if (xml.name() == QLatin1String("translation")) {
            // The attribute must be read first, because readElementText moves the reader on to the
            // end tag, where the attributes are gone.
            const bool unfinished =
                xml.attributes().value(QLatin1String("type")) == QLatin1String("unfinished");
            if ((unfinished || xml.readElementText().isEmpty()) && untranslated) {
                // The source is in the set whatever state its translation is in, so an unfinished
                // message counts as present and is reported through this list alone.
                untranslated->append(context + QStringLiteral(": ") + source);
            }
        }
    }
    return messages;
}

TEST(I18nTest, CataloguesHoldExactlyTheTextsOfTheSources)
{
    // The path of the tool comes from the environment. Without it the test skips, and the
    // comparison with the sources is not made in that run.
    const QString lupdate = qEnvironmentVariable("KESTROW_LUPDATE");
    if (lupdate.isEmpty() || !QFile::exists(lupdate)) {
        GTEST_SKIP() << "lupdate not found (KESTROW_LUPDATE)";
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A new file in an empty directory: lupdate merges into a file that exists, and old entries in
    // it would blur what the sources ask for now.
    const QString found = dir.filePath(QStringLiteral("found.ts"));
    QProcess run;
    run.start(lupdate, {QStringLiteral("-silent"), QStringLiteral("-locations"), QStringLiteral("none"),
                        QStringLiteral(KESTROW_SOURCE_DIR "/app"), QStringLiteral("-ts"), found});
    ASSERT_TRUE(kestrow_test::waitForFinished(run, 60000));
    ASSERT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();
    // No list of untranslated texts is asked for here, since a file fresh from lupdate holds only
    // unfinished translations.
    const Messages inSources = readCatalogue(found);
    // Stops on a file that could not be read or holds nothing; otherwise each entry of both
    // catalogues would be reported as gone from the sources.
    ASSERT_FALSE(inSources.isEmpty());

    Messages listed;
    for (const Text &t : ProgramTexts) {
        listed.insert({QString::fromLatin1(t.context), QString::fromUtf8(t.source)});
    }
    // An EXPECT, so the catalogues are still compared when the table differs and one run shows all
    // the places to update.
    EXPECT_EQ(inSources, listed) << "the sources and the list of texts above differ";
    for (const char *locale : {"en_US", "zh_CN"}) {
        SCOPED_TRACE(locale);
        QStringList untranslated;
        const Messages catalogue = readCatalogue(
            QStringLiteral(KESTROW_SOURCE_DIR "/app/i18n/kestrow_source_%1.ts").arg(QLatin1String(locale)),
            &untranslated);
        // The difference is taken in both directions to give each text its own message. This one
        // catches a text added to the sources, the next one a text removed or reworded there.
        for (const auto &m : inSources - catalogue) {
            ADD_FAILURE() << "missing from the catalogue: " << m.first.toStdString() << ": "
                          << m.second.toStdString();
        }
        for (const auto &m : catalogue - inSources) {
            ADD_FAILURE() << "no longer in the sources: " << m.first.toStdString() << ": "
                          << m.second.toStdString();
        }
        // This holds for the Chinese catalogue too: a Chinese source still needs a finished entry
        // there, even though its translation is the same text.
        EXPECT_TRUE(untranslated.isEmpty()) << untranslated.join(QLatin1Char('\n')).toStdString();
    }
}

} // namespace
