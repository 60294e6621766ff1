// Fuzz target of the settings file as the program reads it at start-up: the
// remembered accounts, the team refresh settings (read and written back at
// once), and every value of the group "General" (automatic sign-in, token,
// language, tray, window count, update address, ignored version).
//
// Input: the whole settings file (INI text).
//
// Checked, besides no crash and no hang: QSettings reads nothing but texts
// and bytes (a form the program never writes is left out before it parses
// the file); the accounts loaded are entries that are there (no more of them
// than lines in the file, none empty); the team settings written back read
// back the same; a remembered account added afterwards is the first one at
// the next load.
#include "AccountManager.h"
#include "AppSettings.h"
#include "Configuration.h"
#include "ini_values.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace {

QTemporaryDir *root = nullptr;

QStringList loadAccounts()
{
    AccountManager manager;
    manager.load();
    return manager.rememberAccounts()->accounts();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    root = new QTemporaryDir;
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 1 << 16) {
        return 0;
    }
    // A home of its own for each input: QSettings keeps what it read of a
    // file until the file's size or time changes.
    static int run = 0;
    const QString homePath = root->filePath(QString::number(++run));
    qputenv("HOME", homePath.toLocal8Bit());
    QDir().mkpath(AppSettings::dataDirectoryPath());
    {
        QFile file(AppSettings::settingsFilePath());
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(reinterpret_cast<const char *>(data), qint64(size)) != qint64(size)) {
            std::abort();
        }
    }

    const QStringList accounts = loadAccounts();
    const int lines = QByteArray(reinterpret_cast<const char *>(data), int(size)).count('\n') + 1;
    if (accounts.size() > lines || accounts.contains(QString())) {
        std::abort();
    }

    // QSettings is given only what the program writes, in the program's
    // reading and in one of its own.
    bool onlyTexts = false;
    AppSettings::read([&](QSettings &settings) { onlyTexts = inivalues::onlyTextsAndBytes(settings); });
    if (!onlyTexts || !inivalues::onlyTextsAndBytes(*AppSettings::open())) {
        std::abort();
    }

    {
        // As at start-up: read, and written back at once.
        Configuration configuration;
        AppSettings::read([&](QSettings &settings) { configuration.load(&settings); });
        if (!AppSettings::change(QStringLiteral("the team settings"),
                                 [&](QSettings &settings) { configuration.save(&settings); })) {
            std::abort();
        }
        Configuration again;
        AppSettings::read([&](QSettings &settings) { again.load(&settings); });
        if (again.team()->refreshRate() != configuration.team()->refreshRate() ||
            again.team()->refreshEnabled() != configuration.team()->refreshEnabled() ||
            configuration.team()->refreshRate() < TeamConfiguration::MinimumStoredRefreshRate) {
            std::abort();
        }
    }

    AppSettings::autoLogin();
    AppSettings::hasToken();
    AppSettings::token();
    AppSettings::account();
    AppSettings::language();
    AppSettings::exitToTray();
    AppSettings::isFirstExit();
    AppSettings::windowsCount();
    AppSettings::updateUrl();
    AppSettings::ignoreVersion();

    {
        AccountManager manager;
        manager.load();
        manager.rememberAccounts()->add(QStringLiteral("fuzz@example.com"));
    }
    if (loadAccounts().value(0) != QStringLiteral("fuzz@example.com")) {
        std::abort();
    }

    QDir(homePath).removeRecursively();
    return 0;
}
