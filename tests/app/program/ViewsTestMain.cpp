// main of the views tests: the process's one Application, built the way the
// program builds it, against the cloud simulator on a loopback port chosen
// before the Application exists (the library is configured before its first
// use; the simulator starts once the application object does, and the links
// connect as soon as it listens). A fresh HOME and TMPDIR, no secret store,
// the update check pointed at a closed port until a test serves a document.
//
// KESTROW_VIEWS_SCENARIO picks how the program starts:
//   manual        nothing stored: the sign-in view waits for the user
//   automatic     automatic sign-in on with the account's stored token
//   signed-out    what signing out leaves: the account remembered, automatic
//                 sign-in off, no token
//   unwritable-settings  as manual (the test puts a folder in the settings
//                 file's place)
//   video...      as automatic (the video view's runs), without the periodic
//                 refresh of the devices
//   video-without-devices  automatic sign-in of Account, which has no device
//   teams         automatic sign-in of Account with its token
//   teams-member  automatic sign-in of Inviter with its token, at the cloud
//                 simulator of the run that started this one (the port in
//                 KESTROW_VIEWS_CLOUD_PORT); this run starts none
//   keyring-locked  automatic sign-in on, Account's token in a GNOME keyring
//                 of the run's own (on a session bus of its own) whose
//                 collection is locked when the program starts
//   keyring-locked-late  as keyring-locked, the keyring stopped until the
//                 test lets it answer, after the program's answer time
// KESTROW_VIEWS_SIGN_OUT_WAIT (ms) replaces the program's wait for the
// sign-out to be written.
// KESTROW_VIEWS_TERMINALS names a JSON file whose array of terminals is
// added to the simulator's data; KESTROW_VIEWS_TEAMS one whose array of
// teams is. KESTROW_VIEWS_NO_NICKNAMES set: no account has a nickname, as
// every account has none until its user gives it one.
// The pictures of each process go to one contact sheet per language:
// <build>/screenshots/views-<sheet>-<language>.png, where the sheet is
// KESTROW_VIEWS_SHEET, or else the scenario.
#include "AppMessageManager.h"
#include "AppSettings.h"
#include "ApplicationTestSupport.h"
#include "VELKCloud.h"
#include "VELKLinkTerminalsManager.h"
#include "VELKLinkUser.h"
#include "ViewsTestSupport.h"
#include "stretched_wait.h"
#include "test_outcome.h"

#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <iterator>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace viewstest {

Application *app = nullptr;
CloudSimulator *sim = nullptr;
const char *const Account = "carol@example.com";
const char *const Password = "Carol-Pass3";
const char *const Inviter = "bob@example.com";
const char *const TokenAccount = "alice@example.com";
const char *const StoredToken = "a11ce0000000000000000000000000000000a11c";
QList<QPair<QString, QStringList>> restarts;
const char *const AccountToken = "ca201000000000000000000000000000000ca203";
const char *const InviterToken = "b0b00000000000000000000000000000000b0b02";
QString keyringMissing;
pid_t keyringStopped = 0;

namespace {

struct Shot
{
    QString name;
    QImage image;
};
QList<Shot> shots[2];

// The first line a shell command prints (empty when it prints none), or
// null when it fails.
QByteArray shellLine(const QByteArray &command)
{
    FILE *out = ::popen(command.constData(), "r");
    if (!out) {
        return {};
    }
    char line[512] = {};
    const bool got = std::fgets(line, sizeof line, out) != nullptr;
    if (::pclose(out) != 0) {
        return {};
    }
    return got ? QByteArray(line).trimmed() : QByteArray("");
}

QByteArray quoted(const QString &text)
{
    return "'" + text.toLocal8Bit().replace('\'', "'\\''") + "'";
}

// A session bus and a GNOME keyring of the run's own, made before the
// Application exists (it reads the token at once, and picks its bus then),
// without Qt's process classes, which want the application object: the
// login keyring unlocked, Account's token filed as the program files it,
// then the collection locked. No display for what the bus starts: a prompt
// fails at once rather than wait for a person. Empty on success, else why
// not; `pids` gets what to end at exit.
QString startLockedKeyring(const QString &home, QList<pid_t> *pids)
{
    for (const char *tool : {"dbus-daemon", "gnome-keyring-daemon", "secret-tool", "gdbus"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            return QStringLiteral("%1 is not installed (scripts/install-deps)").arg(QLatin1String(tool));
        }
    }
    const QByteArray bus =
        shellLine("env -u DISPLAY -u WAYLAND_DISPLAY dbus-daemon --session --fork --print-address=1 "
                  "--print-pid=1 | tr '\\n' ' '");
    const QList<QByteArray> started = bus.split(' ');
    if (started.size() < 2) {
        return QStringLiteral("dbus-daemon did not start");
    }
    pids->append(pid_t(started.at(1).toInt()));
    const QByteArray address = started.at(0);
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    const QByteArray env =
        "env -u DISPLAY -u WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS=" + quoted(QString::fromLatin1(address)) +
        " XDG_DATA_HOME=" + quoted(home + QStringLiteral("/keyrings")) + " ";
    const QByteArray keyring = shellLine(
        "printf kestrow-views-keyring | " + env +
        "gnome-keyring-daemon --foreground --components=secrets --unlock >/dev/null 2>&1 & echo $!");
    if (keyring.isEmpty()) {
        return QStringLiteral("gnome-keyring-daemon did not start");
    }
    pids->append(pid_t(keyring.toInt()));
    bool owned = false;
    for (int i = 0; i < 150 && !owned; ++i) {
        owned =
            shellLine(env +
                      "gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
                      "--method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets")
                .contains("true");
        if (!owned) {
            ::usleep(100000);
        }
    }
    if (!owned) {
        return QStringLiteral("the keyring never owned org.freedesktop.secrets");
    }
    const QByteArray token = QByteArray::fromHex(viewstest::AccountToken).toBase64();
    if (shellLine("printf %s " + token + " | " + env +
                  "secret-tool store --label=KestrowTransmission server KestrowTransmission user auToken "
                  "type base64")
            .isNull()) {
        return QStringLiteral("the token could not be filed in the keyring");
    }
    if (shellLine(env + "gdbus call --session --dest org.freedesktop.secrets --object-path "
                        "/org/freedesktop/secrets --method org.freedesktop.Secret.Service.Lock "
                        "\"['/org/freedesktop/secrets/collection/login']\"")
            .isNull()) {
        return QStringLiteral("the keyring could not be locked");
    }
    return {};
}

} // namespace

void picture(QQuickWindow *window, const QString &name, const QStringList &skip,
             const std::function<void()> &redo)
{
    ASSERT_TRUE(window) << name.toStdString();
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        return; // pictures need a window system
    }
    const QString folder = QStringLiteral(KESTROW_BINARY_DIR "/screenshots/views");
    QDir().mkpath(folder);
    int index = 0;
    for (const auto language : {I18n::CHINESE, I18n::ENGLISH}) {
        app->i18n()->setLanguage(language);
        if (redo) {
            redo();
        }
        ASSERT_TRUE(kestrow_test::waitFor([window] { return window->isExposed(); }, Wait))
            << name.toStdString();
        QTest::qWait(50); // animations of opening pop-ups
        QCoreApplication::processEvents();
        const QImage image = window->grabWindow();
        ASSERT_FALSE(image.isNull()) << name.toStdString();
        const QString code = language == I18n::CHINESE ? QStringLiteral("zh_CN") : QStringLiteral("en_US");
        image.save(QStringLiteral("%1/%2-%3.png").arg(folder, name, code));
        shots[index++].append({name, image});
        if (language == I18n::ENGLISH) {
            const QStringList left = chinese(visibleTexts(window, skip));
            EXPECT_TRUE(left.isEmpty()) << "in English, " << name.toStdString()
                                        << " still shows: " << left.join(QStringLiteral(" | ")).toStdString();
        }
    }
    app->i18n()->setLanguage(I18n::CHINESE);
}

} // namespace viewstest

namespace {

// The session bus and keyring a run started, ended as main returns, or
// where a signal ends the run before (a qFatal's abort: no display, no
// cloud simulator; a crash; the launcher or ctest stopping it) from the
// signal's handler, where kill() may be called. Orphaned, they would
// outlive the run. Only SIGKILL (the launcher's, past a test's time limit)
// gets past it.
pid_t helperPids[2];
volatile std::sig_atomic_t helperCount = 0;
constexpr int EndingSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTERM, SIGINT, SIGHUP};

void endHelpers()
{
    for (int i = 0; i < helperCount; ++i) {
        ::kill(helperPids[i], SIGTERM);
        ::kill(helperPids[i], SIGCONT); // a stopped keyring ends as well
    }
    helperCount = 0;
}

void endHelpersAndDie(int signal)
{
    endHelpers();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void endAtExitOrDeath(const QList<pid_t> &pids)
{
    int count = 0;
    for (const pid_t pid : pids) {
        if (count < int(std::size(helperPids))) {
            helperPids[count++] = pid;
        }
    }
    helperCount = count;
    for (const int signal : EndingSignals) {
        std::signal(signal, endHelpersAndDie);
    }
}

// A loopback port free for both TCP and UDP right now.
quint16 freePort()
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int tcp = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        socklen_t length = sizeof address;
        if (tcp < 0 || ::bind(tcp, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            ::getsockname(tcp, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
            qFatal("no loopback port");
        }
        ::close(tcp);
        const int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
        const bool free = ::bind(udp, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        ::close(udp);
        if (free) {
            return ntohs(address.sin_port);
        }
    }
    qFatal("no loopback port free for TCP and UDP");
}

// The demo data with a team of the inviter's that the test account is not in,
// stored tokens of the test account and the inviter, one more terminal that
// belongs to nobody, and the terminals of KESTROW_VIEWS_TERMINALS.
QString writeData(const QString &folder)
{
    QFile demo(CloudSimulator::demoDataPath());
    if (!demo.open(QIODevice::ReadOnly)) {
        qFatal("cannot read the demo data");
    }
    QJsonObject data = QJsonDocument::fromJson(demo.readAll()).object();
    QJsonArray accounts = data.value(QStringLiteral("accounts")).toArray();
    for (int i = 0; i < accounts.size(); ++i) {
        QJsonObject account = accounts[i].toObject();
        const QString name = account.value(QStringLiteral("email")).toString();
        const char *token = name == QLatin1String(viewstest::Account)   ? viewstest::AccountToken
                            : name == QLatin1String(viewstest::Inviter) ? viewstest::InviterToken
                                                                         : nullptr;
        if (token) {
            account.insert(QStringLiteral("tokens"), QJsonArray{QString::fromLatin1(token)});
        }
        if (qEnvironmentVariableIsSet("KESTROW_VIEWS_NO_NICKNAMES")) {
            account.insert(QStringLiteral("nickname"), QString());
        }
        accounts[i] = account;
    }
    data.insert(QStringLiteral("accounts"), accounts);
    QJsonArray terminals = data.value(QStringLiteral("terminals")).toArray();
    terminals.append(QJsonObject{{QStringLiteral("cid"), QStringLiteral("T-VIEWS-FREE-0000002")},
                                 {QStringLiteral("remark"), QStringLiteral("Hexa")},
                                 {QStringLiteral("brand"), QStringLiteral("Kestrow")},
                                 {QStringLiteral("model"), QStringLiteral("KX-2")},
                                 {QStringLiteral("online"), false}});
    data.insert(QStringLiteral("terminals"), terminals);
    data.insert(QStringLiteral("teams"),
                QJsonArray{QJsonObject{{QStringLiteral("cid"), QStringLiteral("G-VIEWS-TEAM-0000001")},
                                       {QStringLiteral("name"), QStringLiteral("Survey")},
                                       {QStringLiteral("owner"), QString::fromLatin1(viewstest::Inviter)}}});
    const QString more = qEnvironmentVariable("KESTROW_VIEWS_TERMINALS");
    if (!more.isEmpty()) {
        QFile file(more);
        if (!file.open(QIODevice::ReadOnly)) {
            qFatal("cannot read %s", qPrintable(more));
        }
        QJsonArray terminals = data.value(QStringLiteral("terminals")).toArray();
        for (const QJsonValue &terminal : QJsonDocument::fromJson(file.readAll()).array()) {
            terminals.append(terminal);
        }
        data.insert(QStringLiteral("terminals"), terminals);
    }
    const QString teams = qEnvironmentVariable("KESTROW_VIEWS_TEAMS");
    if (!teams.isEmpty()) {
        QFile file(teams);
        if (!file.open(QIODevice::ReadOnly)) {
            qFatal("cannot read %s", qPrintable(teams));
        }
        QJsonArray all = data.value(QStringLiteral("teams")).toArray();
        for (const QJsonValue &team : QJsonDocument::fromJson(file.readAll()).array()) {
            all.append(team);
        }
        data.insert(QStringLiteral("teams"), all);
    }
    const QString path = folder + QStringLiteral("/views-data.json");
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(QJsonDocument(data).toJson()) <= 0) {
        qFatal("cannot write the test data");
    }
    return path;
}

// One contact sheet per language: the pictures in rows, each with its name.
void writeSheets(const QString &scenario)
{
    const QString folder = QStringLiteral(KESTROW_BINARY_DIR "/screenshots");
    for (int language = 0; language < 2; ++language) {
        const QList<viewstest::Shot> &list = viewstest::shots[language];
        if (list.isEmpty()) {
            continue;
        }
        const int columns = 4;
        const int caption = 24;
        int cellWidth = 0;
        int cellHeight = 0;
        for (const auto &shot : list) {
            cellWidth = std::max(cellWidth, shot.image.width());
            cellHeight = std::max(cellHeight, shot.image.height());
        }
        const int rows = (list.size() + columns - 1) / columns;
        QImage sheet((cellWidth + 16) * columns, (cellHeight + caption + 16) * rows, QImage::Format_ARGB32);
        sheet.fill(QColor(0xd8, 0xd8, 0xd8));
        QPainter painter(&sheet);
        for (int i = 0; i < list.size(); ++i) {
            const int x = (i % columns) * (cellWidth + 16) + 8;
            const int y = (i / columns) * (cellHeight + caption + 16) + 8;
            painter.drawText(QRect(x, y, cellWidth, caption), Qt::AlignLeft | Qt::AlignVCenter, list[i].name);
            painter.drawImage(x, y + caption, list[i].image);
        }
        painter.end();
        sheet.save(
            QStringLiteral("%1/views-%2-%3.png")
                .arg(folder, scenario, language == 0 ? QStringLiteral("zh_CN") : QStringLiteral("en_US")));
    }
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/kestrow-views-test-XXXXXX"));
    apptest::useFreshHome(home);
    qputenv("QT_SCALE_FACTOR", "1");
    qputenv("QT_AUTO_SCREEN_SCALE_FACTOR", "0");
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    const QString scenario = qEnvironmentVariable("KESTROW_VIEWS_SCENARIO", QStringLiteral("manual"));
    QList<pid_t> keyringProcesses;

    const bool member = scenario == QLatin1String("teams-member");
    const quint16 port = member ? quint16(qEnvironmentVariableIntValue("KESTROW_VIEWS_CLOUD_PORT")) : freePort();
    VELKCloud::Config config;
    config.appKey = QStringLiteral("QZ7TX2LW5NB0R8YH3MVE");
    config.tcpHost = config.udpHost = QStringLiteral("127.0.0.1");
    config.tcpPort = config.udpPort = port;
    VELKCloud::setGlobalConfig(config);
    VELKCloud::LinkTimings timings;
    // Heartbeats far apart: the cloud that answers late (the sign-in time-out
    // test) must not count as offline, which ends the program.
    timings.heartbeatInterval = 10000;
    timings.tcpRetryStep = 100;
    timings.udpKeyExchangeMinimum = 400;
    VELKCloud::setLinkTimings(timings);
    qInstallMessageHandler(appMessageHandler);

    AppSettings::setLanguage(QStringLiteral("Chinese"));
    AppSettings::setUpdateUrl(QStringLiteral("http://127.0.0.1:9/kestrowtransmission/update.json"));
    if (scenario == QLatin1String("video-without-devices")) {
        // The test account has no device of its own and is in no team.
        AppSettings::setAccount(QString::fromLatin1(viewstest::Account));
        AppSettings::setAutoLogin(true);
        AppSettings::setToken(QByteArray::fromHex(viewstest::AccountToken));
    } else if (scenario == QLatin1String("automatic") || scenario.startsWith(QLatin1String("video"))) {
        // What an earlier sign-in with automatic sign-in on left: the account
        // and the token the cloud gave (the demo data's stored token), kept
        // in the settings file for want of a secret store.
        AppSettings::setAccount(QString::fromLatin1(viewstest::TokenAccount));
        AppSettings::setAutoLogin(true);
        AppSettings::setToken(QByteArray::fromHex(viewstest::StoredToken));
    } else if (scenario == QLatin1String("signed-out")) {
        AppSettings::setAccount(QString::fromLatin1(viewstest::Account));
        AppSettings::setAutoLogin(false);
    } else if (scenario.startsWith(QLatin1String("keyring-locked"))) {
        // What an earlier sign-in with automatic sign-in on left where a
        // keyring exists: the switch and the account in the file, the token
        // in the keyring.
        AppSettings::setAccount(QString::fromLatin1(viewstest::Account));
        AppSettings::setAutoLogin(true);
        viewstest::keyringMissing = viewstest::startLockedKeyring(home.path(), &keyringProcesses);
        endAtExitOrDeath(keyringProcesses);
        if (scenario == QLatin1String("keyring-locked-late") && viewstest::keyringMissing.isEmpty() &&
            ::kill(keyringProcesses.at(1), SIGSTOP) == 0) {
            // Its first answers come after the program's answer time, as
            // on a machine too busy to let it answer sooner.
            viewstest::keyringStopped = keyringProcesses.at(1);
        }
    } else if (scenario.startsWith(QLatin1String("teams"))) {
        AppSettings::setAccount(QString::fromLatin1(member ? viewstest::Inviter : viewstest::Account));
        AppSettings::setAutoLogin(true);
        AppSettings::setToken(QByteArray::fromHex(member ? viewstest::InviterToken : viewstest::AccountToken));
    }

    ApplicationSetup setup;
    setup.exitGuard = 5000;
    if (const int wait = qEnvironmentVariableIntValue("KESTROW_VIEWS_SIGN_OUT_WAIT"); wait > 0) {
        setup.signOutWait = wait;
    }
    setup.loginTimings.autoLoginDelay = 500;
    setup.loginTimings.loginTimeout = 4000;
    setup.loginTimings.errorClearDelay = 600000; // the texts stay while the test looks
    // Without a bus the secret store's answer comes at once, but a loaded
    // machine can take longer than the program's five seconds to start
    // asking; no view here is about a secret store that does not answer. A
    // locked keyring's answer to a write is that time-out: it stays.
    if (!scenario.startsWith(QLatin1String("keyring-locked"))) {
        setup.loginTimings.tokenStore.answerTimeout = 60000;
    }
    setup.startProcess = [](const QString &program, const QStringList &arguments) {
        viewstest::restarts.append({program, arguments});
        return true;
    };
    setup.systemTrayAvailable = [] { return false; };

    Application application(argc, argv, setup);
    viewstest::app = &application;
    if (scenario.startsWith(QLatin1String("video"))) {
        // Which devices there are and which are online comes from the
        // cloud's answers at the sign-in and from its notices; the periodic
        // refresh, which would make up for a question never asked, is put
        // off beyond the run.
        VELKCloud::instance()->velkLinkUserInstance()->velkLinkDevicesManagerInstance()->setRefreshInterval(
            3600000);
    }

    CloudSimulator simulator;
    if (!member) {
        viewstest::sim = &simulator;
        if (!simulator.start({QStringLiteral("--port"), QString::number(port)}, writeData(home.path()))) {
            qFatal("cloud simulator: %s", qPrintable(simulator.errorString()));
        }
    }

    ::testing::InitGoogleTest(&argc, argv);
    const int result = testoutcome::runAllTests();
    writeSheets(qEnvironmentVariable("KESTROW_VIEWS_SHEET", scenario));
    endHelpers();
    return result;
}
