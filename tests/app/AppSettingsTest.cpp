// The settings file: where it lies, its keys and their defaults, the team
// refresh settings written back at start-up, the remembered accounts (with
// Qt's model checker attached), the token's place when no secret store
// exists, the data folder's mode (the program's own when it makes it, the
// user's otherwise), and every write the file does not take reported.
#include "AppSettings.h"
#include "AccountManager.h"
#include "Configuration.h"
#include "stretched_wait.h"

#include "file_size_limit.h"
#include "no_temporary_folder.h"
#include "qt_log_capture.h"
#include "qt_printers.h"

#include <QAbstractItemModelTester>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QSaveFile>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QSize>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class AppSettingsTest : public ::testing::Test
{
protected:
    void SetUp() override { QDir(AppSettings::dataDirectoryPath()).removeRecursively(); }

    static QSettings raw() { return QSettings(AppSettings::settingsFilePath(), QSettings::IniFormat); }
    static void writeRaw(const QString &key, const QVariant &value)
    {
        QSettings s(AppSettings::settingsFilePath(), QSettings::IniFormat);
        s.setValue(key, value);
    }
};

// The names of the files that the events of mask (inotify) touched in
// folders since it was made, in order.
class FolderEvents
{
public:
    FolderEvents(const QStringList &folders, uint32_t mask) : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (m_fd < 0) {
            m_error = QString::fromLocal8Bit(strerror(errno));
            return;
        }
        for (const QString &folder : folders) {
            if (inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), mask) < 0) {
                m_error = folder + QStringLiteral(": ") + QString::fromLocal8Bit(strerror(errno));
            }
        }
    }
    ~FolderEvents()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    FolderEvents(const FolderEvents &) = delete;
    FolderEvents &operator=(const FolderEvents &) = delete;
    // Why no events can be seen; empty when they can.
    QString error() const { return m_error; }
    QStringList names()
    {
        alignas(inotify_event) char buffer[4096];
        for (ssize_t got; (got = ::read(m_fd, buffer, sizeof buffer)) > 0;) {
            for (char *at = buffer; at < buffer + got;) {
                const auto *event = reinterpret_cast<const inotify_event *>(at);
                if (event->len > 0) {
                    m_names.append(QFile::decodeName(event->name));
                }
                at += sizeof(inotify_event) + event->len;
            }
        }
        return m_names;
    }

private:
    int m_fd = -1;
    QString m_error;
    QStringList m_names;
};

TEST_F(AppSettingsTest, LiesInTheDataFolderUnderHome)
{
    EXPECT_EQ(AppSettings::dataDirectoryPath(),
              QDir::homePath() + QStringLiteral("/AppData/Local/VELK/KestrowTransmission/Data"));
    EXPECT_EQ(AppSettings::settingsFilePath(),
              AppSettings::dataDirectoryPath() + QStringLiteral("/KestrowTransmission.ini"));
}

TEST_F(AppSettingsTest, AFreshUserReadsTheDefaults)
{
    EXPECT_FALSE(AppSettings::exitToTray());
    EXPECT_TRUE(AppSettings::isFirstExit());
    EXPECT_FALSE(AppSettings::autoLogin());
    // No token means none: never the text "1" an absent key used to read as.
    EXPECT_TRUE(AppSettings::token().isEmpty());
    EXPECT_FALSE(AppSettings::hasToken());
    EXPECT_EQ(AppSettings::account(), QString());
    EXPECT_EQ(AppSettings::language(), QLocale::languageToString(QLocale::system().language()));
    EXPECT_EQ(AppSettings::ignoreVersion(), QString());
    EXPECT_EQ(AppSettings::windowsCount(), 0);

    AccountModel accounts;
    accounts.load();
    EXPECT_EQ(accounts.rowCount(), 0);
    Configuration configuration;
    configuration.load(AppSettings::open().get());
    EXPECT_EQ(configuration.team()->refreshRate(), 5000);
    EXPECT_TRUE(configuration.team()->refreshEnabled());
    // Reading creates nothing.
    EXPECT_FALSE(QFile::exists(AppSettings::settingsFilePath()));
}

TEST_F(AppSettingsTest, EachWriterUsesItsKey)
{
    struct Row
    {
        const char *key;
        std::function<void()> write;
        QVariant stored;
        std::function<bool()> readBack;
    };
    const Row rows[] = {
        {"General/exitToTray", [] { AppSettings::setExitToTray(true); }, true,
         [] { return AppSettings::exitToTray(); }},
        {"General/autoLogin", [] { AppSettings::setAutoLogin(true); }, true,
         [] { return AppSettings::autoLogin(); }},
        {"General/account", [] { AppSettings::setAccount(QStringLiteral("13800000001")); },
         QStringLiteral("13800000001"),
         [] { return AppSettings::account() == QStringLiteral("13800000001"); }},
        {"General/language", [] { AppSettings::setLanguage(QStringLiteral("English")); },
         QStringLiteral("English"), [] { return AppSettings::language() == QStringLiteral("English"); }},
        {"General/ignoreVersion", [] { AppSettings::setIgnoreVersion(QStringLiteral("2.3.0")); },
         QStringLiteral("2.3.0"), [] { return AppSettings::ignoreVersion() == QStringLiteral("2.3.0"); }},
        {"General/windowsCount", [] { AppSettings::setWindowsCount(4); }, 4,
         [] { return AppSettings::windowsCount() == 4; }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.key);
        row.write();
        EXPECT_EQ(raw().value(QLatin1String(row.key)), row.stored);
        EXPECT_TRUE(row.readBack());
    }
    // Every access opened the file anew: a second reader sees all of them.
    EXPECT_EQ(raw().allKeys().size(), int(std::size(rows)));
}

TEST_F(AppSettingsTest, ExitToTrayChoiceIsMadeOnceAnyTextIsStored)
{
    writeRaw(QStringLiteral("General/exitToTray"), QString());
    EXPECT_TRUE(AppSettings::isFirstExit());
    AppSettings::setExitToTray(false);
    EXPECT_FALSE(AppSettings::isFirstExit());
    EXPECT_FALSE(AppSettings::exitToTray());
}

TEST_F(AppSettingsTest, TeamRefreshIsReadAndWrittenBackAtStart)
{
    struct Row
    {
        QVariant rate;    // invalid: absent
        QVariant enabled; // invalid: absent
        int expectedRate;
        bool expectedEnabled;
    };
    const Row rows[] = {
        {{}, {}, 5000, true},
        {200, {}, 1000, true},
        {999, false, 1000, false},
        {1000, true, 1000, true},
        {7000, {}, 7000, true},
        {QStringLiteral("fast"), {}, 1000, true}, // not a number: 0, raised to 1000
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.rate.toString().toStdString());
        QFile::remove(AppSettings::settingsFilePath());
        if (row.rate.isValid()) {
            writeRaw(QStringLiteral("Team/refresh_rate"), row.rate);
        }
        if (row.enabled.isValid()) {
            writeRaw(QStringLiteral("Team/refresh_enabled"), row.enabled);
        }
        Configuration configuration;
        {
            auto settings = AppSettings::open();
            configuration.load(settings.get());
            configuration.save(settings.get());
        }
        EXPECT_EQ(configuration.team()->refreshRate(), row.expectedRate);
        EXPECT_EQ(configuration.team()->refreshEnabled(), row.expectedEnabled);
        EXPECT_EQ(raw().value(QStringLiteral("Team/refresh_rate")).toInt(), row.expectedRate);
        EXPECT_EQ(raw().value(QStringLiteral("Team/refresh_enabled")).toBool(), row.expectedEnabled);
    }
}

TEST_F(AppSettingsTest, TeamSettersTakeAnyValueAndSignalOnlyChanges)
{
    Configuration configuration;
    QSignalSpy rate(configuration.team(), &TeamConfiguration::refreshRateChanged);
    configuration.team()->setRefreshRate(10);
    configuration.team()->setRefreshRate(10);
    EXPECT_EQ(configuration.team()->refreshRate(), 10);
    EXPECT_EQ(rate.count(), 1);
    // Changed at run time, not kept.
    EXPECT_FALSE(QFile::exists(AppSettings::settingsFilePath()));

    QSignalSpy team(&configuration, &Configuration::teamChanged);
    TeamConfiguration other;
    configuration.setTeam(&other);
    configuration.setTeam(&other);
    EXPECT_EQ(team.count(), 1);
    configuration.setTeam(nullptr);
    configuration.load(AppSettings::open().get()); // no team: nothing to load into
}

TEST_F(AppSettingsTest, RememberedAccountsLoadSkippingEmptyEntries)
{
    writeRaw(QStringLiteral("Accounts/count"), 3);
    writeRaw(QStringLiteral("Accounts/account0"), QStringLiteral("a@example.com"));
    writeRaw(QStringLiteral("Accounts/account1"), QString());
    writeRaw(QStringLiteral("Accounts/account2"), QStringLiteral("13800000001"));
    writeRaw(QStringLiteral("Accounts/account3"), QStringLiteral("beyond-the-count@example.com"));
    AccountManager manager;
    QAbstractItemModelTester tester(manager.rememberAccounts(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    manager.load();
    EXPECT_EQ(manager.rememberAccounts()->accounts(),
              (QStringList{QStringLiteral("a@example.com"), QStringLiteral("13800000001")}));
    const QModelIndex first = manager.rememberAccounts()->index(0);
    EXPECT_EQ(first.data(AccountModel::AccountRole).toString(), QStringLiteral("a@example.com"));
    EXPECT_EQ(first.data(Qt::DisplayRole).toString(), QStringLiteral("a@example.com"));
    EXPECT_FALSE(first.data(Qt::DecorationRole).isValid());
    EXPECT_EQ(manager.rememberAccounts()->roleNames().value(AccountModel::AccountRole),
              QByteArray("account"));
}

QStringList names(int from, int to)
{
    QStringList list;
    for (int i = from; i <= to; ++i) {
        list.append(QStringLiteral("user%1@example.com").arg(i));
    }
    return list;
}

QStringList stored()
{
    AccountModel model;
    model.load();
    return model.accounts();
}

// A count read from the file bounds nothing: the entries that are there
// do, in index order, below the count.
TEST_F(AppSettingsTest, RememberedAccountsAreTheEntriesPresentWhateverTheCount)
{
    const struct
    {
        const char *what;
        QVariant count;
        QStringList expected;
    } rows[] = {
        {"the largest count",
         2147483647,
         {QStringLiteral("a@example.com"), QStringLiteral("13800000001"),
          QStringLiteral("beyond@example.com")}},
        {"a count below the entries", 2, {QStringLiteral("a@example.com"), QStringLiteral("13800000001")}},
        {"a negative count", -5, {}},
        {"a count that is no number", QStringLiteral("many"), {}},
        // Qt's own reading keeps the low 32 bits: 1, which would load one.
        {"a count beyond the int range", QStringLiteral("4294967297"), {}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        QFile::remove(AppSettings::settingsFilePath());
        writeRaw(QStringLiteral("Accounts/count"), row.count);
        // Stored out of order, with keys that are no entry of the list.
        writeRaw(QStringLiteral("Accounts/account7"), QStringLiteral("beyond@example.com"));
        writeRaw(QStringLiteral("Accounts/account1"), QStringLiteral("13800000001"));
        writeRaw(QStringLiteral("Accounts/account0"), QStringLiteral("a@example.com"));
        writeRaw(QStringLiteral("Accounts/account01"), QStringLiteral("padded@example.com"));
        writeRaw(QStringLiteral("Accounts/account-1"), QStringLiteral("negative@example.com"));
        writeRaw(QStringLiteral("Accounts/accountx"), QStringLiteral("x@example.com"));
        EXPECT_EQ(stored(), row.expected);
    }
}

// A settings file Qt cannot parse is rewritten from what could be read at
// the next write: the file as it was is kept beside it (owner-only, it may
// hold the sign-in token), once, and the log says where.
TEST_F(AppSettingsTest, AnUnreadableFileIsKeptAside)
{
    QByteArray random(512, '\0');
    for (int i = 0; i < random.size(); ++i) {
        random[i] = char((i * 7919 + 13) % 251);
    }
    const struct
    {
        const char *what;
        QByteArray content;
        bool kept;
    } rows[] = {
        {"a whole file", "[General]\nautoLogin=true\naccount=a@example.com\n", false},
        {"truncated in a group's name", "[General]\nautoLogin=true\nauToken=@ByteArray(abc)\n[Acc", true},
        {"truncated in a key", "[General]\nautoLogin=true\nauToken=@ByteArray(abc)\naccou", true},
        // Qt reports no error for these: it reads the value as the text it is.
        {"truncated in the token", "[General]\naccount=a@example.com\nauToken=@ByteArray(ab\\0c", true},
        {"truncated in a quoted token", "[General]\nauToken=\"@ByteArray(a,b\nautoLogin=true\n", true},
        {"truncated in a variant", "[General]\nwindowsCount=@Variant(\\0\\0\\0\\x2\\0\\0\\0", true},
        {"truncated in a plain value", "[General]\nautoLogin=true\nexitToTray=tr", true},
        {"a variant that does not decode", "[General]\nx=@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\nQHostAddre)\n", true},
        {"a form Qt does not write", "[General]\nx=@Bytes(abc)\n", true},
        {"random bytes", random, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        QDir(AppSettings::dataDirectoryPath()).removeRecursively();
        QDir().mkpath(AppSettings::dataDirectoryPath());
        QFile file(AppSettings::settingsFilePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(row.content);
        file.close();

        QtLogCapture warnings(QtWarningMsg);
        AppSettings::autoLogin();
        AppSettings::setExitToTray(true); // rewrites the file from what Qt read
        AppSettings::autoLogin();
        const QStringList kept = QDir(AppSettings::dataDirectoryPath())
                                     .entryList({QStringLiteral("KestrowTransmission.ini.*")}, QDir::Files);
        if (!row.kept) {
            EXPECT_TRUE(kept.isEmpty()) << kept.join(' ').toStdString();
            EXPECT_EQ(warnings.size(), 0);
            continue;
        }
        ASSERT_EQ(kept.size(), 1) << kept.join(' ').toStdString();
        QFile copy(QDir(AppSettings::dataDirectoryPath()).filePath(kept.first()));
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
        EXPECT_EQ(copy.readAll(), row.content);
        EXPECT_EQ(copy.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther |
                                        QFileDevice::WriteGroup | QFileDevice::WriteOther),
                  QFileDevice::Permissions());
        // Qt says what it could not load of a damaged variant; the program
        // says it once, with where the file went.
        const QStringList said = warnings.messages().filter(QStringLiteral("The settings file"));
        ASSERT_EQ(said.size(), 1) << warnings.messages().join('\n').toStdString();
        EXPECT_TRUE(said.first().contains(copy.fileName())) << said.first().toStdString();
        // The settings go on from what could be read.
        EXPECT_TRUE(AppSettings::exitToTray());
    }
}

// The settings of a user who signed in with automatic sign-in on, as the
// program writes them, cut short anywhere: every cut that leaves a line
// unfinished (inside the token's "@ByteArray(" among them) is kept aside
// and logged, naming the key but never the token. So is the cut between the
// token's line and the automatic sign-in line that follows it: the token
// would count as switched off. Any other cut at a line's end leaves a file
// that reads whole.
TEST_F(AppSettingsTest, AFileCutShortInsideALineIsKeptAside)
{
    const QByteArray tokens[] = {
        "Tk7Qm2ZpX9aLr4NcV8bw",                                         // written bare
        QByteArray::fromHex("00ff2c80c3293d5b5d40222c2000017f8081fe0a"), // quoted, with ")" among its bytes
    };
    for (const QByteArray &token : tokens) {
        SCOPED_TRACE(token.toHex().toStdString());
        QDir(AppSettings::dataDirectoryPath()).removeRecursively();
        AppSettings::setAccount(QStringLiteral("alice@example.com"));
        AppSettings::setAutoLogin(true);
        AppSettings::setToken(token);
        AppSettings::setLanguage(QStringLiteral("English"));
        AppSettings::setWindowsCount(4);
        QByteArray whole;
        {
            QFile file(AppSettings::settingsFilePath());
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            whole = file.readAll();
        }
        ASSERT_TRUE(whole.contains("auToken=")) << whole.constData();
        const QDir folder(AppSettings::dataDirectoryPath());
        const auto copies = [&folder] {
            return folder.entryList({QStringLiteral("KestrowTransmission.ini.*")}, QDir::Files);
        };
        EXPECT_TRUE(AppSettings::autoLogin());
        ASSERT_TRUE(copies().isEmpty()) << "the whole file is kept aside: " << copies().join(' ').toStdString();

        const int tokenAt = whole.indexOf("auToken=");
        const int tokenLineEnd = whole.indexOf('\n', tokenAt) + 1;
        ASSERT_TRUE(whole.mid(tokenLineEnd).startsWith("autoLogin=")) << whole.constData();
        for (int length = 1; length < whole.size(); ++length) {
            const QByteArray cut = whole.left(length);
            for (const QString &copy : copies()) {
                QFile::remove(folder.filePath(copy));
            }
            {
                QFile file(AppSettings::settingsFilePath());
                ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
                file.write(cut);
            }
            QtLogCapture warnings(QtWarningMsg);
            AppSettings::autoLogin();
            const bool lineCut = cut.at(length - 1) != '\n';
            const bool tokenAlone = length == tokenLineEnd;
            const QStringList kept = copies();
            if (!lineCut && !tokenAlone) {
                EXPECT_TRUE(kept.isEmpty()) << "cut at " << length;
                continue;
            }
            ASSERT_EQ(kept.size(), 1) << "cut at " << length << ":\n" << cut.constData();
            QFile copy(folder.filePath(kept.first()));
            ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
            EXPECT_EQ(copy.readAll(), cut) << "cut at " << length;
            ASSERT_EQ(warnings.size(), 1) << "cut at " << length;
            const QString warning = warnings.messages().first();
            EXPECT_TRUE(warning.contains(copy.fileName())) << warning.toStdString();
            if (length >= tokenAt + int(qstrlen("auToken=")) && cut.indexOf('\n', tokenAt) < 0) {
                EXPECT_TRUE(warning.contains(QLatin1String("auToken"))) << warning.toStdString();
            }
            if (tokenAlone) {
                EXPECT_TRUE(warning.contains(QLatin1String("General/autoLogin"))) << warning.toStdString();
            }
            EXPECT_FALSE(warning.toLatin1().contains(token.left(4))) << warning.toStdString();
        }
    }
}

// What Qt would not read back as the program wrote it, though it reports no
// error, in the settings of a user with automatic sign-in on: a zero byte
// at the start of the automatic sign-in line (Qt reads another key, and
// writes it back as "%00autoLogin"), a cut between the token's line and
// that one, a control character inside the token. Each file is kept aside
// as it was, token and all, and the log names the keys, never the token:
// the token, which automatic sign-in switched off would remove, is never
// gone without a word.
TEST_F(AppSettingsTest, AValueQtDoesNotReadBackAsWrittenIsKeptAsideAndNamed)
{
    const QByteArray token = "Tk7Qm2ZpX9aLr4NcV8bw";
    AppSettings::setAccount(QStringLiteral("alice@example.com"));
    AppSettings::setAutoLogin(true);
    ASSERT_TRUE(AppSettings::setToken(token));
    AppSettings::setLanguage(QStringLiteral("English"));
    QByteArray whole;
    {
        QFile file(AppSettings::settingsFilePath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        whole = file.readAll();
    }
    const int autoLoginAt = whole.indexOf("autoLogin=");
    const int tokenAt = whole.indexOf(token);
    ASSERT_GT(autoLoginAt, 0);
    ASSERT_GT(tokenAt, 0);

    const struct
    {
        const char *what;
        QByteArray content;
        bool autoLogin;
        QStringList named;
    } rows[] = {
        {"a zero byte at the start of the automatic sign-in line",
         QByteArray(whole).insert(autoLoginAt, '\0'),
         false,
         {QStringLiteral("General/\\x00autoLogin"), QStringLiteral("General/autoLogin line")}},
        {"a cut between the token's line and the automatic sign-in line",
         whole.left(autoLoginAt),
         false,
         {QStringLiteral("General/autoLogin line")}},
        {"a control character inside the token",
         QByteArray(whole).replace(tokenAt + 3, 1, "\x01"),
         true,
         {QStringLiteral("General/auToken")}},
    };
    const QDir folder(AppSettings::dataDirectoryPath());
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        for (const QString &copy :
             folder.entryList({QStringLiteral("KestrowTransmission.ini.*")}, QDir::Files)) {
            QFile::remove(folder.filePath(copy));
        }
        {
            QFile file(AppSettings::settingsFilePath());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(row.content);
        }
        QtLogCapture warnings(QtWarningMsg);
        EXPECT_EQ(AppSettings::autoLogin(), row.autoLogin);
        const QStringList kept = folder.entryList({QStringLiteral("KestrowTransmission.ini.*")}, QDir::Files);
        ASSERT_EQ(kept.size(), 1) << kept.join(' ').toStdString();
        QFile copy(folder.filePath(kept.first()));
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
        EXPECT_EQ(copy.readAll(), row.content);
        ASSERT_EQ(warnings.size(), 1) << warnings.messages().join('\n').toStdString();
        const QString warning = warnings.messages().first();
        EXPECT_TRUE(warning.contains(copy.fileName())) << warning.toStdString();
        for (const QString &name : row.named) {
            EXPECT_TRUE(warning.contains(name)) << name.toStdString() << " in " << warning.toStdString();
        }
        EXPECT_FALSE(warning.toLatin1().contains(token.left(4))) << warning.toStdString();
    }
}

// A file that stays unreadable is found so at every opening, and kept once:
// the copy made of it last holds it, and the copies of earlier damage are
// not read again each time.
TEST_F(AppSettingsTest, AFileThatStaysUnreadableIsNotComparedWithEveryOlderCopy)
{
    const QDir folder(AppSettings::dataDirectoryPath());
    ASSERT_TRUE(QDir().mkpath(folder.path()));
    const auto put = [](const QString &path, const QByteArray &text) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    };
    // Earlier damage, of the very size of this one: only reading tells them
    // apart.
    const QByteArray damaged = "[%General]\nautoLogin=true\nauToken=@ByteArray(abc";
    put(folder.filePath(QStringLiteral("KestrowTransmission.ini.unreadable")),
        QByteArray(damaged).replace("abc", "xyz"));
    put(folder.filePath(QStringLiteral("KestrowTransmission.ini.unreadable.1")),
        QByteArray(damaged).replace("true", "tru!"));
    put(AppSettings::settingsFilePath(), damaged);
    {
        QtLogCapture warnings(QtWarningMsg);
        EXPECT_TRUE(AppSettings::autoLogin());
        ASSERT_EQ(warnings.size(), 1);
        EXPECT_TRUE(
            warnings.messages().first().contains(QLatin1String("KestrowTransmission.ini.unreadable.2")))
            << warnings.messages().first().toStdString();
    }

    FolderEvents opens({folder.path()}, IN_OPEN);
    if (!opens.error().isEmpty()) {
        GTEST_SKIP() << "no inotify watch to see which files are opened: " << opens.error().toStdString();
    }
    QtLogCapture warnings(QtWarningMsg);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(AppSettings::autoLogin());
        EXPECT_EQ(AppSettings::account(), QString());
    }
    EXPECT_EQ(warnings.size(), 0) << warnings.messages().join('\n').toStdString();
    // The watch sees an opening of the folder's files.
    QFile(AppSettings::settingsFilePath()).open(QIODevice::ReadOnly);
    const QStringList opened = opens.names();
    EXPECT_TRUE(opened.contains(QStringLiteral("KestrowTransmission.ini"))) << opened.join(' ').toStdString();
    EXPECT_FALSE(opened.contains(QStringLiteral("KestrowTransmission.ini.unreadable")))
        << opened.join(' ').toStdString();
    EXPECT_FALSE(opened.contains(QStringLiteral("KestrowTransmission.ini.unreadable.1")))
        << opened.join(' ').toStdString();
    EXPECT_EQ(folder.entryList({QStringLiteral("KestrowTransmission.ini.*")}, QDir::Files).size(), 3);
}

// A change of the file is read, screened and parsed once, whatever is read
// after it (a start reads about thirty values): a file of 400,000 keys read
// whole at each value kept the window away for half a minute. What Qt
// parses is counted by the copies it is given (beside the file or in the
// temporary folder), one for each parse: a file Qt could be given as it
// stands was parsed without one before, which the count does not see. A
// change made meanwhile, of the same size and within the same second, in
// place or by a file put in its place, is read at the next look.
TEST_F(AppSettingsTest, AChangeOfTheFileIsParsedOnceForTheReadsAfterIt)
{
    const QByteArray plain = "[%General]\nautoLogin=true\naccount=alice@example.com\nlanguage=English\n"
                             "windowsCount=4\n[Accounts]\ncount=1\naccount0=alice@example.com\n";
    const struct
    {
        const char *what;
        QByteArray text;
    } rows[] = {
        {"a file Qt reads as it stands", plain},
        {"a file with a key written twice", plain + "[General]\nGeneral\\windowsCount=4\n"},
    };
    const auto readAll = [](const QString &account) {
        EXPECT_TRUE(AppSettings::autoLogin());
        EXPECT_EQ(AppSettings::account(), account);
        EXPECT_EQ(AppSettings::language(), QStringLiteral("English"));
        EXPECT_FALSE(AppSettings::exitToTray());
        EXPECT_TRUE(AppSettings::isFirstExit());
        EXPECT_EQ(AppSettings::windowsCount(), 4);
        EXPECT_EQ(AppSettings::updateUrl(), QLatin1String(AppSettings::DefaultUpdateUrl));
        EXPECT_EQ(AppSettings::ignoreVersion(), QString());
        EXPECT_EQ(AppSettings::token(), QByteArray());
        EXPECT_FALSE(AppSettings::hasToken());
        AccountModel accounts;
        accounts.load();
        EXPECT_EQ(accounts.accounts(), QStringList{QStringLiteral("alice@example.com")});
    };
    const QDir folder(AppSettings::dataDirectoryPath());
    const QString path = AppSettings::settingsFilePath();
    for (const auto &row : rows) {
        for (const bool replaced : {false, true}) {
            SCOPED_TRACE(row.what);
            SCOPED_TRACE(replaced ? "changed by a file put in its place" : "changed in place");
            QDir(folder.path()).removeRecursively();
            ASSERT_TRUE(QDir().mkpath(folder.path()));
            {
                QFile file(path);
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                file.write(row.text);
            }
            FolderEvents events({folder.path(), QDir::tempPath()}, IN_CREATE);
            if (!events.error().isEmpty()) {
                GTEST_SKIP() << "no inotify watch to see which copies are made: "
                             << events.error().toStdString();
            }
            // A copy of its own for each parse.
            const auto parses = [&events] {
                QStringList copies = events.names().filter(
                    QRegularExpression(QStringLiteral("^KestrowTransmission\\.ini\\.screened-")));
                copies.removeDuplicates();
                return copies.size();
            };
            readAll(QStringLiteral("alice@example.com"));
            EXPECT_LE(parses(), 1) << events.names().join(' ').toStdString();

            // Another account of the same length, at once.
            const QByteArray changed = QByteArray(row.text).replace("alice@example.com", "bobby@example.com");
            if (replaced) {
                QSaveFile file(path);
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                file.write(changed);
                ASSERT_TRUE(file.commit());
            } else {
                QFile file(path);
                ASSERT_TRUE(file.open(QIODevice::ReadWrite));
                file.write(changed);
            }
            EXPECT_EQ(AppSettings::account(), QStringLiteral("bobby@example.com"));
            EXPECT_LE(parses(), 2) << events.names().join(' ').toStdString();
        }
    }
}

// A value the file holds already (as the start sets the window count and
// the language every time) is not written again: each write rewrites the
// whole file. The file stays as it is, the setter says it is kept; another
// value is written.
TEST_F(AppSettingsTest, AValueTheFileHoldsAlreadyIsNotWrittenAgain)
{
    writeRaw(QStringLiteral("General/windowsCount"), 1);
    writeRaw(QStringLiteral("General/language"), QStringLiteral("English"));
    writeRaw(QStringLiteral("General/exitToTray"), false);
    writeRaw(QStringLiteral("Team/refresh_rate"), 5000);
    writeRaw(QStringLiteral("Team/refresh_enabled"), true);
    const QString path = AppSettings::settingsFilePath();
    const auto status = [&path] {
        struct stat st
        {
        };
        EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
        return std::make_pair(quint64(st.st_ino), qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec);
    };
    const auto before = status();
    EXPECT_TRUE(AppSettings::setWindowsCount(1));
    EXPECT_TRUE(AppSettings::setLanguage(QStringLiteral("English")));
    EXPECT_TRUE(AppSettings::setExitToTray(false));
    EXPECT_TRUE(AppSettings::holds(QStringLiteral("Team/refresh_rate"), 5000));
    EXPECT_TRUE(AppSettings::holds(QStringLiteral("Team/refresh_enabled"), true));
    EXPECT_FALSE(AppSettings::holds(QStringLiteral("Team/refresh_enabled"), false));
    EXPECT_FALSE(AppSettings::holds(QStringLiteral("Team/absent"), QString()));
    EXPECT_EQ(status(), before);

    EXPECT_TRUE(AppSettings::setWindowsCount(4));
    EXPECT_NE(status(), before);
    EXPECT_EQ(raw().value(QStringLiteral("General/windowsCount")).toInt(), 4);
    EXPECT_EQ(AppSettings::windowsCount(), 4);
}

// The writes of a start are held and made in one change: each change
// rewrites the whole file. A held value reads as set while the file still
// holds the one before; a change made meanwhile carries it; one the file
// holds already is not held; what the file does not take is said by key
// and stands for the run.
TEST_F(AppSettingsTest, WritesHeldAreMadeInOneChange)
{
    const QString path = AppSettings::settingsFilePath();
    const QByteArray before = "[%General]\naccount=a@example.com\nwindowsCount=4\nlanguage=Chinese\n";
    const struct
    {
        const char *what;
        QByteArray file;      // empty: a folder stands in the file's place
        bool changeMeanwhile; // the team refresh settings changed while held
        int writesWhileHeld;  // rewrites of the file before writeHeld()
        int writes;           // ... and after it
        bool kept;            // what writeHeld() says
    } rows[] = {
        {"values the file does not hold", before, false, 0, 1, true},
        {"a change meanwhile carries them", before, true, 1, 1, true},
        {"values the file holds already", "[%General]\nwindowsCount=1\nlanguage=English\n", false, 0, 0,
         true},
        {"a file that cannot be written", QByteArray(), false, 0, 0, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        QDir(AppSettings::dataDirectoryPath()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(AppSettings::dataDirectoryPath()));
        if (row.file.isEmpty()) {
            ASSERT_TRUE(QDir().mkpath(path));
        } else {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(row.file);
        }
        FolderEvents events({AppSettings::dataDirectoryPath()}, IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE);
        if (!events.error().isEmpty()) {
            GTEST_SKIP() << "no inotify watch to see the file's writes: " << events.error().toStdString();
        }
        const auto writes = [&events] {
            return events.names().count(QStringLiteral("KestrowTransmission.ini"));
        };
        QtLogCapture warnings(QtWarningMsg);
        AppSettings::holdWrites();
        EXPECT_TRUE(AppSettings::setWindowsCount(4));
        EXPECT_TRUE(AppSettings::setWindowsCount(1)) << "the value held last is the one written";
        EXPECT_TRUE(AppSettings::setLanguage(QStringLiteral("English")));
        EXPECT_EQ(AppSettings::windowsCount(), 1);
        EXPECT_EQ(AppSettings::language(), QStringLiteral("English"));
        if (row.changeMeanwhile) {
            EXPECT_TRUE(AppSettings::change(
                QStringLiteral("the team list refresh"),
                [](QSettings &settings) { settings.setValue(QStringLiteral("Team/refresh_rate"), 7000); },
                {QStringLiteral("Team/refresh_rate")}));
        }
        EXPECT_EQ(writes(), row.writesWhileHeld);
        EXPECT_EQ(AppSettings::writeHeld(), row.kept);
        EXPECT_EQ(writes(), row.writes);
        // Held no more.
        EXPECT_EQ(AppSettings::windowsCount(), 1);
        EXPECT_EQ(AppSettings::language(), QStringLiteral("English"));
        if (!row.kept) {
            const QStringList said = warnings.messages().filter(QStringLiteral("could not be written"));
            ASSERT_EQ(said.size(), 1) << warnings.messages().join('\n').toStdString();
            EXPECT_TRUE(said.first().contains(
                QStringLiteral("each of General/language, General/windowsCount is not kept")))
                << said.first().toStdString();
            EXPECT_TRUE(QFileInfo(path).isDir());
            // Kept once there is room: they stand no more.
            ASSERT_TRUE(QDir(path).removeRecursively());
            EXPECT_TRUE(AppSettings::setWindowsCount(1));
            EXPECT_TRUE(AppSettings::setLanguage(QStringLiteral("English")));
            EXPECT_EQ(raw().value(QStringLiteral("General/windowsCount")).toString(), QStringLiteral("1"));
            continue;
        }
        EXPECT_EQ(warnings.size(), 0) << warnings.messages().join('\n').toStdString();
        EXPECT_EQ(raw().value(QStringLiteral("General/windowsCount")).toString(), QStringLiteral("1"));
        EXPECT_EQ(raw().value(QStringLiteral("General/language")).toString(), QStringLiteral("English"));
        if (row.file == before) {
            EXPECT_EQ(raw().value(QStringLiteral("General/account")).toString(),
                      QStringLiteral("a@example.com"));
        }
        if (row.changeMeanwhile) {
            EXPECT_EQ(raw().value(QStringLiteral("Team/refresh_rate")).toString(), QStringLiteral("7000"));
        }
        // Writes are made at once again.
        EXPECT_TRUE(AppSettings::setWindowsCount(8));
        EXPECT_EQ(raw().value(QStringLiteral("General/windowsCount")).toString(), QStringLiteral("8"));
    }
}

// A file that holds what Qt must not parse is given to Qt as a copy
// without it. Where the temporary folder takes no file, the copy goes
// beside the file: the settings are the user's, and the team refresh
// settings the start writes back are the user's too (they were the
// defaults of an empty reading, written over the user's). Where no copy can
// be written at all, the settings read as the defaults, and nothing is
// written over the file from them, also once there is room again; the log
// says so.
TEST_F(AppSettingsTest, AFileQtCannotBeGivenAsItStandsIsNeverWrittenOverFromNothing)
{
    const QByteArray text = "[%General]\nautoLogin=true\naccount=alice@example.com\nwindowsCount=4\n"
                            "[Team]\nrefresh_rate=7000\nrefresh_enabled=false\n"
                            "[General]\nGeneral\\windowsCount=4\n";
    const NoTemporaryFolder noTemporaryFolder(QDir::homePath());
    ASSERT_TRUE(noTemporaryFolder.ok());
    for (const bool room : {true, false}) {
        SCOPED_TRACE(room ? "room beside the file" : "room nowhere");
        const QDir folder(AppSettings::dataDirectoryPath());
        QDir(folder.path()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder.path()));
        {
            QFile file(AppSettings::settingsFilePath());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(text);
        }
        std::unique_ptr<FileSizeLimit> full;
        if (!room) {
            full = std::make_unique<FileSizeLimit>(rlim_t(16));
            ASSERT_TRUE(full->ok());
        }
        QtLogCapture warnings(QtWarningMsg);
        // As at a start: the values and the team refresh settings read,
        // then (with room again) written back, and a choice of the user.
        const bool autoLogin = AppSettings::autoLogin();
        const QString account = AppSettings::account();
        Configuration configuration;
        configuration.load(AppSettings::open().get());
        full.reset();
        const bool written = AppSettings::change(QStringLiteral("the team settings"),
                                                 [&](QSettings &settings) { configuration.save(&settings); });
        const bool accountKept = AppSettings::setAccount(QStringLiteral("bob@example.com"));

        QFile file(AppSettings::settingsFilePath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray after = file.readAll();
        if (room) {
            EXPECT_TRUE(autoLogin);
            EXPECT_EQ(account, QStringLiteral("alice@example.com"));
            EXPECT_EQ(configuration.team()->refreshRate(), 7000);
            EXPECT_FALSE(configuration.team()->refreshEnabled());
            EXPECT_TRUE(written);
            EXPECT_TRUE(accountKept);
            EXPECT_TRUE(after.contains("refresh_rate=7000\n")) << after.constData();
            EXPECT_TRUE(after.contains("refresh_enabled=false\n")) << after.constData();
            EXPECT_TRUE(after.contains("autoLogin=true\n")) << after.constData();
            EXPECT_TRUE(after.contains("account=bob@example.com\n")) << after.constData();
            continue;
        }
        EXPECT_FALSE(autoLogin);
        EXPECT_EQ(configuration.team()->refreshRate(), TeamConfiguration::DefaultRefreshRate);
        EXPECT_FALSE(written);
        EXPECT_FALSE(accountKept);
        EXPECT_EQ(after, text);
        const QStringList notRead = warnings.messages().filter(QStringLiteral("could not be read:"));
        ASSERT_EQ(notRead.size(), 1) << warnings.messages().join('\n').toStdString();
        EXPECT_TRUE(notRead.first().contains(AppSettings::settingsFilePath()))
            << notRead.first().toStdString();
        EXPECT_EQ(warnings.messages().filter(QStringLiteral("is not kept")).size(), 2)
            << warnings.messages().join('\n').toStdString();
        // The account chosen stands for the run until a write of it lands.
        EXPECT_EQ(AppSettings::account(), QStringLiteral("bob@example.com"));
        ASSERT_TRUE(QFile::remove(AppSettings::settingsFilePath()));
        ASSERT_TRUE(AppSettings::setAccount(QStringLiteral("bob@example.com")));
    }
}

// Every form in which Qt writes what the program writes (texts, a text
// that begins with "@", switches, numbers, bytes, lists of texts, the empty
// list and no value) reads whole, as Qt reads it: nothing is kept aside, and
// a write of another key leaves it as it was.
TEST_F(AppSettingsTest, EveryValueTheProgramWritesReadsWhole)
{
    writeRaw(QStringLiteral("General/autoLogin"), true);
    writeRaw(QStringLiteral("General/auToken"), QByteArray::fromHex("00ff2c80c3293d5b5d40"));
    writeRaw(QStringLiteral("General/text"), QStringLiteral("@at the start"));
    writeRaw(QStringLiteral("General/zero"), QString::fromLatin1("a\0b", 3));
    writeRaw(QStringLiteral("General/windowsCount"), 4);
    writeRaw(QStringLiteral("General/list"), QStringList{QStringLiteral("a"), QStringLiteral("b,c")});
    writeRaw(QStringLiteral("General/atList"),
             QStringList{QStringLiteral("@a"), QStringLiteral("@Variant(x)")});
    writeRaw(QStringLiteral("General/emptyList"), QStringList());
    writeRaw(QStringLiteral("General/none"), QVariant());
    const auto check = [] {
        QtLogCapture warnings(QtWarningMsg);
        EXPECT_EQ(AppSettings::token(), QByteArray::fromHex("00ff2c80c3293d5b5d40"));
        EXPECT_EQ(AppSettings::windowsCount(), 4);
        const auto settings = AppSettings::open();
        EXPECT_EQ(settings->value(QStringLiteral("General/atList")).toStringList(),
                  (QStringList{QStringLiteral("@a"), QStringLiteral("@Variant(x)")}));
        for (const QString &key : {QStringLiteral("General/emptyList"), QStringLiteral("General/none")}) {
            SCOPED_TRACE(key.toStdString());
            EXPECT_TRUE(settings->contains(key));
            EXPECT_EQ(settings->value(key, QStringLiteral("absent")).toStringList(), QStringList());
        }
        EXPECT_EQ(warnings.size(), 0) << warnings.messages().join('\n').toStdString();
        EXPECT_TRUE(QDir(AppSettings::dataDirectoryPath())
                        .entryList({QStringLiteral("KestrowTransmission.ini.*")}, QDir::Files)
                        .isEmpty());
    };
    check();
    ASSERT_TRUE(AppSettings::setExitToTray(true));
    check();
    EXPECT_EQ(raw().value(QStringLiteral("General/emptyList")).toStringList(), QStringList());
    EXPECT_TRUE(raw().contains(QStringLiteral("General/none")));
}

// A value in a form the program never writes (Qt's variants, whatever
// escapes spell them, alone or as an item of a list) is damage, never given
// to Qt: one "@Variant(...)" asks it for more memory than there is as it
// parses the file, at every start. The file is kept aside as it was, the
// log names the key, the value reads as absent, and the rest as it stands;
// the next write leaves it out. A key written twice reads as its last line.
TEST_F(AppSettingsTest, ValuesInFormsTheProgramNeverWritesAreKeptAsideAndLeftOut)
{
    // A string list of 2,016,542,720 entries: Qt's reading of it throws
    // std::bad_alloc inside QSettings.
    const QByteArray huge = "@Variant(\\0\\0\\0\\vx2\\0\\0\\0\\x7f)";
    const struct
    {
        const char *what;
        QByteArray line;
        const char *named;
    } rows[] = {
        {"a string list of two billion entries", "refresh_rate=" + huge, "Team/refresh_rate"},
        {"the form spelled by a hex escape", "refresh_rate=\\x40Variant(\\0\\0\\0\\vx2\\0\\0\\0\\x7f)",
         "Team/refresh_rate"},
        {"by an octal escape, in quotes", "refresh_rate=\"\\100Variant(\\0\\0\\0\\vx2\\0\\0\\0\\x7f)\"",
         "Team/refresh_rate"},
        {"by a hex escape of 32 bits", "refresh_rate=\\x00010040Variant(\\0\\0\\0\\vx2\\0\\0\\0\\x7f)",
         "Team/refresh_rate"},
        {"after an escape that adds nothing", "refresh_rate=\\q" + huge, "Team/refresh_rate"},
        {"the second item of a list", "refresh_rate=5000, " + huge, "Team/refresh_rate"},
        {"after a line that ends in a lone carriage return", "x=1\rrefresh_rate=" + huge,
         "Team/refresh_rate"},
        {"an item of no value in a list", "refresh_enabled=true, @Invalid()", "Team/refresh_enabled"},
        {"a date", "refresh_rate=@DateTime(\\0\\0\\0\\x10\\0)", "Team/refresh_rate"},
        {"a rectangle", "refresh_rate=@Rect(1 2 3 4)", "Team/refresh_rate"},
        {"a form Qt does not know", "refresh_rate=@Bytes(5000)", "Team/refresh_rate"},
    };
    QDir folder(AppSettings::dataDirectoryPath());
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        folder.removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder.path()));
        const QByteArray text =
            "[%General]\nautoLogin=true\naccount=a@example.com\n[Team]\n" + row.line + "\n";
        {
            QFile file(AppSettings::settingsFilePath());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(text);
        }
        QtLogCapture warnings(QtWarningMsg);
        // The start's reading of the team settings, and its write back.
        Configuration configuration;
        configuration.load(AppSettings::open().get());
        EXPECT_EQ(configuration.team()->refreshRate(), TeamConfiguration::DefaultRefreshRate);
        EXPECT_TRUE(configuration.team()->refreshEnabled());
        EXPECT_TRUE(AppSettings::autoLogin());
        EXPECT_EQ(AppSettings::account(), QStringLiteral("a@example.com"));
        const QStringList kept = folder.entryList({QStringLiteral("KestrowTransmission.ini.*")}, QDir::Files);
        ASSERT_EQ(kept, QStringList{QStringLiteral("KestrowTransmission.ini.unreadable")});
        QFile copy(folder.filePath(kept.first()));
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
        EXPECT_EQ(copy.readAll(), text);
        const QStringList said = warnings.messages().filter(QStringLiteral("The settings file"));
        ASSERT_EQ(said.size(), 1) << warnings.messages().join('\n').toStdString();
        EXPECT_TRUE(said.first().contains(QLatin1String(row.named))) << said.first().toStdString();
        EXPECT_TRUE(said.first().contains(QLatin1String("never writes"))) << said.first().toStdString();

        ASSERT_TRUE(AppSettings::change(QStringLiteral("the team settings"),
                                        [&](QSettings &settings) { configuration.save(&settings); }));
        QFile file(AppSettings::settingsFilePath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray after = file.readAll();
        EXPECT_FALSE(after.contains("=@") || after.contains("\\x40") || after.contains("\\100"))
            << after.constData();
        EXPECT_TRUE(after.contains("refresh_rate=5000")) << after.constData();
        EXPECT_EQ(folder.entryList({QStringLiteral("KestrowTransmission.ini.*")}, QDir::Files), kept)
            << "one copy of one damage";
        EXPECT_EQ(warnings.messages().filter(QStringLiteral("cannot be read whole")).size(), 1)
            << warnings.messages().join('\n').toStdString();
    }

    // A key written twice, the second time in another section (Qt would
    // read the first, as its section sorts last): the last line counts, the
    // file is kept aside.
    folder.removeRecursively();
    ASSERT_TRUE(QDir().mkpath(folder.path()));
    {
        QFile file(AppSettings::settingsFilePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[%General]\nwindowsCount=4\n[Team]\nrefresh_rate=2000\n"
                   "[General]\nGeneral\\windowsCount=8\nTeam\\refresh_rate=3000\n");
    }
    QtLogCapture warnings(QtWarningMsg);
    EXPECT_EQ(AppSettings::windowsCount(), 8);
    Configuration configuration;
    configuration.load(AppSettings::open().get());
    EXPECT_EQ(configuration.team()->refreshRate(), 3000);
    ASSERT_EQ(warnings.messages().filter(QStringLiteral("The settings file")).size(), 1);
    EXPECT_TRUE(warnings.messages()
                    .filter(QStringLiteral("The settings file"))
                    .first()
                    .contains(QLatin1String("keys written more than once at General/windowsCount, "
                                            "Team/refresh_rate")))
        << warnings.messages().join('\n').toStdString();
}

TEST_F(AppSettingsTest, RememberedAccountsKeepTheTenMostRecent)
{
    AccountModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);

    EXPECT_FALSE(model.add(QString()));
    EXPECT_FALSE(QFile::exists(AppSettings::settingsFilePath()));

    for (const QString &account : names(1, 11)) {
        ASSERT_TRUE(model.add(account));
    }
    QStringList expected = names(2, 11);
    std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(model.accounts(), expected) << "the first one added is dropped";
    EXPECT_EQ(stored(), expected);

    // The account at row 3 moves to the top; the count stays.
    const QString fourth = model.accounts().at(3);
    EXPECT_TRUE(model.add(fourth));
    expected.move(3, 0);
    EXPECT_EQ(model.accounts(), expected);
    EXPECT_EQ(stored(), expected);

    // Row 0 again: nothing changes but the file is written again.
    writeRaw(QStringLiteral("Accounts/count"), 1);
    EXPECT_TRUE(model.add(fourth));
    EXPECT_EQ(model.accounts(), expected);
    EXPECT_EQ(stored(), expected);

    // A lower capacity trims nothing now; a new account still replaces one.
    model.setMaxRememberAccountCount(5);
    EXPECT_EQ(model.rowCount(), 10);
    EXPECT_TRUE(model.add(QStringLiteral("new@example.com")));
    EXPECT_EQ(model.rowCount(), 10);
    EXPECT_EQ(model.accounts().first(), QStringLiteral("new@example.com"));
    EXPECT_FALSE(model.accounts().contains(expected.last()));

    EXPECT_EQ(model.indexOf(QStringLiteral("new@example.com")), 0);
    EXPECT_EQ(model.indexOf(QStringLiteral("NEW@example.com")), -1) << "case-sensitive";
    EXPECT_FALSE(model.remove(-1));
    EXPECT_FALSE(model.remove(model.rowCount()));
    EXPECT_TRUE(model.remove(0));
    EXPECT_EQ(model.rowCount(), 9);
    EXPECT_EQ(stored().size(), 9) << "keys above the new count stay in the file and are ignored";
    EXPECT_EQ(raw().value(QStringLiteral("Accounts/count")).toInt(), 9);
    EXPECT_TRUE(raw().contains(QStringLiteral("Accounts/account9")));
}

// The data folder: made for its owner only when the program makes it (with
// the folders above it that it makes), and left as it is when it exists
// (a folder the user made, read-only or shared, is the user's to set).
TEST_F(AppSettingsTest, TheProgramSetsTheModeOnlyOfFoldersItMakes)
{
    const QFileDevice::Permissions all =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
        QFileDevice::WriteGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther |
        QFileDevice::ExeOther;
    const QFileDevice::Permissions ownerOnly =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    const QString folder = AppSettings::dataDirectoryPath();
    const QString velk = QFileInfo(QFileInfo(folder).path()).path(); // .../AppData/Local/VELK

    QDir(QDir::homePath() + QStringLiteral("/AppData")).removeRecursively();
    ASSERT_TRUE(AppSettings::setAutoLogin(true));
    EXPECT_EQ(QFile::permissions(folder) & all, ownerOnly);
    EXPECT_EQ(QFile::permissions(velk) & all, ownerOnly);

    const struct
    {
        const char *what;
        QFileDevice::Permissions mode;
    } rows[] = {
        {"read-only for its owner (0500)", QFileDevice::ReadOwner | QFileDevice::ExeOwner},
        {"shared with the group (0750)", ownerOnly | QFileDevice::ReadGroup | QFileDevice::ExeGroup},
        {"open to all (0755)", ownerOnly | QFileDevice::ReadGroup | QFileDevice::ExeGroup |
                                   QFileDevice::ReadOther | QFileDevice::ExeOther},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        QDir(QDir::homePath() + QStringLiteral("/AppData")).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(QFile::setPermissions(velk, all & ~(QFileDevice::WriteGroup | QFileDevice::WriteOther)));
        ASSERT_TRUE(QFile::setPermissions(folder, row.mode));
        const QFileDevice::Permissions velkMode = QFile::permissions(velk);
        AppSettings::setAutoLogin(true);
        AppSettings::setToken("Tk7Qm2ZpX9aLr4NcV8bw");
        AppSettings::setWindowsCount(4);
        AccountModel accounts;
        accounts.add(QStringLiteral("a@example.com"));
        AppSettings::removeToken();
        EXPECT_EQ(QFile::permissions(folder) & all, row.mode);
        EXPECT_EQ(QFile::permissions(velk), velkMode);
        QFile::setPermissions(folder, ownerOnly);
    }
}

// A write the file does not take is never lost without a word: the setter
// says so, and the log names the key, the file and why (never the value).
// Also where Qt could not parse the file first, which hides the failure of
// the write that follows from Qt's own status. Each row is a way the file
// cannot be written even for root (the tests may run as root, who writes a
// read-only file); one that cannot be made here is skipped, saying why.
TEST_F(AppSettingsTest, EveryWriteTheFileDoesNotTakeIsReported)
{
    const QString folder = AppSettings::dataDirectoryPath();
    const QString path = AppSettings::settingsFilePath();
    const auto chattr = [&folder](const char *flag) {
        QProcess run;
        run.start(QStringLiteral("chattr"), {QString::fromLatin1(flag), folder});
        return kestrow_test::waitForFinished(run, 10000) && run.exitStatus() == QProcess::NormalExit &&
               run.exitCode() == 0;
    };
    const auto put = [&path](const QByteArray &text) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
    };
    const struct
    {
        const char *what;
        std::function<QString()> block; // empty: done; else why the row cannot run here
        const char *why;                // what the warning says of the cause
    } rows[] = {
        {"a folder in the file's place",
         [&] { return QDir().mkpath(path) ? QString() : QStringLiteral("no folder could be made"); },
         "a folder stands in its place"},
        {"an immutable data folder",
         [&] {
             return put("[General]\naccount=a@example.com\n") && chattr("+i")
                        ? QString()
                        : QStringLiteral("chattr +i is not allowed here");
         },
         "is read-only"},
        {"an immutable data folder, and a file Qt cannot parse",
         [&] {
             return put("[General]\naccount=a@example.com\n[Acc") && chattr("+i")
                        ? QString()
                        : QStringLiteral("chattr +i is not allowed here");
         },
         "is read-only"},
    };
    const struct
    {
        const char *key;
        std::function<bool()> write;
    } writes[] = {
        {"General/autoLogin", [] { return AppSettings::setAutoLogin(true); }},
        {"General/exitToTray", [] { return AppSettings::setExitToTray(true); }},
        {"General/account", [] { return AppSettings::setAccount(QStringLiteral("b@example.com")); }},
        {"General/language", [] { return AppSettings::setLanguage(QStringLiteral("English")); }},
        {"General/ignoreVersion", [] { return AppSettings::setIgnoreVersion(QStringLiteral("2.3.0")); }},
        {"General/updateUrl",
         [] { return AppSettings::setUpdateUrl(QStringLiteral("http://127.0.0.1/u.json")); }},
        {"General/windowsCount", [] { return AppSettings::setWindowsCount(4); }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        QDir(AppSettings::dataDirectoryPath()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString cannot = row.block();
        auto unblock = qScopeGuard([&] { chattr("-i"); });
        if (!cannot.isEmpty()) {
            std::printf("[  SKIPPED ] row \"%s\": %s\n", row.what, qPrintable(cannot));
            continue;
        }
        AppSettings::autoLogin(); // the damaged file kept aside (it cannot be, here), as at a start
        for (const auto &write : writes) {
            SCOPED_TRACE(write.key);
            QtLogCapture warnings(QtWarningMsg);
            EXPECT_FALSE(write.write());
            const QStringList said = warnings.messages().filter(QStringLiteral("could not be written"));
            ASSERT_EQ(said.size(), 1) << warnings.messages().join('\n').toStdString();
            EXPECT_TRUE(said.first().contains(path)) << said.first().toStdString();
            EXPECT_TRUE(said.first().contains(QLatin1String(row.why))) << said.first().toStdString();
            EXPECT_TRUE(said.first().contains(QLatin1String(write.key) + QStringLiteral(" is not kept")))
                << said.first().toStdString();
        }
        {
            QtLogCapture warnings(QtWarningMsg);
            AccountModel accounts;
            accounts.add(QStringLiteral("a@example.com"));
            EXPECT_EQ(warnings.messages().filter(QStringLiteral("the remembered accounts")).size(), 1)
                << warnings.messages().join('\n').toStdString();
        }
        QString error;
        EXPECT_FALSE(AppSettings::setToken("Tk7Qm2ZpX9aLr4NcV8bw", &error));
        EXPECT_TRUE(error.contains(path)) << error.toStdString();
    }
}

// What stands in the file's place and is no file, once links are followed
// (a FIFO nobody writes into, which a reader would wait on for good; a
// device; a folder): the settings read as the defaults at once, the log
// says once what stands there, and no write (the account, the token) puts
// a file in its place: each is refused and said.
TEST_F(AppSettingsTest, WhatStandsInTheFilesPlaceAndIsNoFileReadsAsTheDefaults)
{
    const QString path = AppSettings::settingsFilePath();
    const struct
    {
        const char *what;
        std::function<bool()> make;
        const char *kind;
    } rows[] = {
        {"a FIFO", [&] { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; },
         "a FIFO (named pipe)"},
        {"a link to a device", [&] { return QFile::link(QStringLiteral("/dev/null"), path); },
         "a character device"},
        {"a folder", [&] { return QDir().mkpath(path); }, "a folder"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        QDir(AppSettings::dataDirectoryPath()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(AppSettings::dataDirectoryPath()));
        ASSERT_TRUE(row.make());
        const QString kind = QLatin1String(row.kind);
        {
            QtLogCapture warnings(QtWarningMsg);
            // (The getters read what the file holds, unless a write of this
            // run was not taken: that choice stands for the run.)
            AppSettings::read([](QSettings &settings) { EXPECT_TRUE(settings.allKeys().isEmpty()); });
            EXPECT_FALSE(AppSettings::hasToken());
            EXPECT_TRUE(AppSettings::token().isEmpty());
            ASSERT_EQ(warnings.size(), 1) << warnings.messages().join('\n').toStdString();
            EXPECT_EQ(warnings.messages().first(),
                      QStringLiteral(
                          "The settings file %1 could not be read: it is %2, not a file. The program goes "
                          "on with the default settings and writes nothing to the file, which stays as "
                          "it is")
                          .arg(path, kind));
        }
        {
            QtLogCapture warnings(QtWarningMsg);
            EXPECT_FALSE(AppSettings::setAccount(QStringLiteral("b@example.com")));
            AccountModel accounts;
            accounts.add(QStringLiteral("b@example.com"));
            QString error;
            EXPECT_FALSE(AppSettings::setToken("Tk7Qm2ZpX9aLr4NcV8bw", &error));
            EXPECT_TRUE(error.contains(path)) << error.toStdString();
            const QStringList said =
                warnings.messages().filter(kind + QStringLiteral(" stands in its place"));
            EXPECT_EQ(said.size(), 2) << warnings.messages().join('\n').toStdString();
            EXPECT_EQ(warnings.messages().filter(QStringLiteral("could not be read: ")).size(), 0)
                << "the reading is said once";
        }
        struct stat st;
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
        EXPECT_FALSE(S_ISREG(st.st_mode)) << "a file was put in its place";
        // Once a file can stand there, the choice made meanwhile is kept.
        QDir(AppSettings::dataDirectoryPath()).removeRecursively();
        EXPECT_TRUE(AppSettings::setAccount(QStringLiteral("b@example.com")));
        EXPECT_EQ(AppSettings::account(), QStringLiteral("b@example.com"));
    }
}

TEST_F(AppSettingsTest, TokenInTheFileIsBytesAndOwnerOnly)
{
    AppSettings::setAccount(QStringLiteral("a@example.com")); // a file made with the default mode first
    AppSettings::setAutoLogin(true);
    const QByteArray token = QByteArray::fromHex("00ff80c3a90a0d3d5b5d40222c2000017f8081feff");
    AppSettings::setToken(token);
    EXPECT_EQ(AppSettings::token(), token);
    EXPECT_TRUE(AppSettings::hasToken());
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    const QFileDevice::Permissions all =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
        QFileDevice::WriteGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther |
        QFileDevice::ExeOther;
    EXPECT_EQ(QFile::permissions(AppSettings::settingsFilePath()) & all, ownerOnly);
    EXPECT_EQ(QFile::permissions(AppSettings::dataDirectoryPath()) & all, ownerOnly | QFileDevice::ExeOwner);

    // Later writes of other keys rewrite the file and keep its mode.
    AppSettings::setWindowsCount(8);
    EXPECT_EQ(QFile::permissions(AppSettings::settingsFilePath()) & all, ownerOnly);
    EXPECT_EQ(AppSettings::token(), token);

    QFile file(AppSettings::settingsFilePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    EXPECT_TRUE(content.contains("auToken=\"@ByteArray(")) << content.toStdString();
    file.close();

    AppSettings::removeToken();
    EXPECT_FALSE(AppSettings::hasToken());
    EXPECT_EQ(AppSettings::account(), QStringLiteral("a@example.com"));
}

} // namespace
