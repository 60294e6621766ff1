#include "AppSettings.h"

#include "IniFileWriter.h"
#include "UnreadableCopies.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QLoggingCategory>
#include <QSettings>
#include <QStringList>

#include <sys/stat.h>

Q_LOGGING_CATEGORY(lcSettings, "App.Settings")

namespace {

// Qt reads what it can of a file it cannot parse and, at the next write,
// rewrites the file from that: whatever it could not read (the sign-in
// token, the remembered accounts) would be gone without a word. The file as
// it was is kept beside it first, once (every access until the next write
// finds the same file), readable by its owner only (it may hold the token).
// why: what could not be read.
void keepUnreadableFile(const QString &path, const QByteArray &content, const QString &why)
{
    const UnreadableCopies::Kept kept =
        UnreadableCopies::keep(path, content, UnreadableCopies::Naming::Numbered);
    if (kept.path.isEmpty()) {
        qCWarning(lcSettings).noquote()
            << QStringLiteral("The settings file %1 cannot be read whole (%2), and a copy could not be kept (%3)")
                   .arg(path, why, kept.error);
        return;
    }
    if (!kept.isNew) {
        return;
    }
    qCWarning(lcSettings).noquote()
        << QStringLiteral(
               "The settings file %1 cannot be read whole (%2): what could be read stays in use, and the "
               "file as it was is kept in %3")
               .arg(path, why, kept.path);
}

// The file's text as the program last saw it: read through open(), or
// written. A damaged text was kept aside when open() first read it, and a
// text the program wrote from what it could read is its own: neither is
// kept aside again.
struct Seen
{
    QString path;
    QByteArray text;
    bool valid = false;
};

Seen &lastSeen()
{
    static Seen seen;
    return seen;
}

// Which file a path names, to tell whether a write replaced it.
struct FileIdentity
{
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0;

    static FileIdentity of(const QString &path)
    {
        FileIdentity id;
        struct stat st = {};
        if (::stat(QFile::encodeName(path).constData(), &st) == 0) {
            id = {true, st.st_dev, st.st_ino, qint64(st.st_size),
                  qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
        }
        return id;
    }
    bool operator==(const FileIdentity &o) const
    {
        return exists == o.exists && device == o.device && inode == o.inode && size == o.size &&
               modifiedNs == o.modifiedNs;
    }
};

// Why the settings file at path cannot be written, as far as can be told.
QString whyNotWritten(const QString &path)
{
    const QFileInfo file(path);
    const QFileInfo folder(file.path());
    if (file.isDir()) {
        return QStringLiteral("a folder stands in its place");
    }
    if (!folder.exists()) {
        return QStringLiteral("its folder %1 could not be made").arg(folder.filePath());
    }
    if (!folder.isWritable()) {
        return QStringLiteral("its folder %1 is read-only").arg(folder.filePath());
    }
    if (file.exists() && !file.isWritable()) {
        return QStringLiteral("the file is read-only");
    }
    return QStringLiteral("the file system refused the write");
}

} // namespace

QString AppSettings::dataDirectoryPath()
{
    // Under the home folder on every system, like the library's device id: a
    // runtime folder (XDG_RUNTIME_DIR) is emptied at logout.
    return QDir::homePath() + QStringLiteral("/AppData/Local/VELK/KestrowTransmission/Data");
}

QString AppSettings::settingsFilePath()
{
    return dataDirectoryPath() + QStringLiteral("/KestrowTransmission.ini");
}

std::unique_ptr<QSettings> AppSettings::open()
{
    // Qt writes what an earlier access could not write at the next one
    // (its cache keeps it), making the folder as it does: made so, it is the
    // program's own too.
    const QStringList missing = missingFolders();
    auto settings = std::make_unique<QSettings>(settingsFilePath(), QSettings::IniFormat);
    // Qt parses a group's lines when one of its keys is first read: all of
    // them now, so that the status covers the whole file.
    settings->allKeys();
    // What the file holds when the access ends (as written, or as read) is
    // what the program has seen of it.
    QObject::connect(settings.get(), &QObject::destroyed, [missing] {
        ownerOnly(missing);
        noteSeen();
    });
    QFile file(settings->fileName());
    if (!file.open(QIODevice::ReadOnly)) {
        return settings;
    }
    const QByteArray text = file.readAll();
    const Seen &seen = lastSeen();
    if (seen.valid && seen.path == settings->fileName() && seen.text == text) {
        return settings;
    }
    // A file cut short inside a value is no format error to Qt: an unclosed
    // "@ByteArray(" (the sign-in token) reads as the text it is.
    QStringList why;
    why << (settings->status() == QSettings::FormatError ? QStringLiteral("lines it cannot parse")
                                                         : IniFileWriter::unreadableValues(text, *settings));
    // The token is written only while automatic sign-in is on, after its
    // switch: a token without it is a file cut between the two lines (they
    // stand next to each other), or a switch whose line was damaged. Read
    // as off, it would have the token removed at the next start.
    if (settings->contains(QLatin1String(AuTokenKey)) && !settings->contains(QLatin1String(AutoLoginKey))) {
        why << QStringLiteral("a sign-in token without its %1 line").arg(QLatin1String(AutoLoginKey));
    }
    why.removeAll(QString());
    if (!why.isEmpty()) {
        keepUnreadableFile(settings->fileName(), text, why.join(QStringLiteral("; ")));
    }
    return settings;
}

bool AppSettings::commit(QSettings &settings, const QString &what)
{
    makeFolder();
    const QString path = settings.fileName();
    const FileIdentity before = FileIdentity::of(path);
    settings.sync();
    bool failed = settings.status() == QSettings::AccessError;
    // Qt keeps the first error only: a file it could not parse hides the
    // failure of the write that follows, which then left the file as it was.
    if (!failed && settings.status() == QSettings::FormatError) {
        failed = FileIdentity::of(path) == before;
    }
    noteSeen();
    if (failed) {
        qCWarning(lcSettings).noquote()
            << QStringLiteral("The settings file %1 could not be written (%2): %3 is not kept")
                   .arg(path, whyNotWritten(path), what);
    }
    return !failed;
}

bool AppSettings::write(const char *key, const QVariant &value)
{
    const auto settings = open();
    settings->setValue(QLatin1String(key), value);
    return commit(*settings, QLatin1String(key));
}

bool AppSettings::exitToTray()
{
    return open()->value(QLatin1String(ExitToTrayKey)).toBool();
}

bool AppSettings::setExitToTray(bool exitToTray)
{
    return write(ExitToTrayKey, exitToTray);
}

bool AppSettings::isFirstExit()
{
    return open()->value(QLatin1String(ExitToTrayKey)).toString().isEmpty();
}

bool AppSettings::autoLogin()
{
    return open()->value(QLatin1String(AutoLoginKey), false).toBool();
}

bool AppSettings::setAutoLogin(bool autoLogin)
{
    return write(AutoLoginKey, autoLogin);
}

QString AppSettings::account()
{
    return open()->value(QLatin1String(AccountKey), QString()).toString();
}

bool AppSettings::setAccount(const QString &account)
{
    return write(AccountKey, account);
}

QString AppSettings::language()
{
    return open()
        ->value(QLatin1String(LanguageKey), QLocale::languageToString(QLocale::system().language()))
        .toString();
}

bool AppSettings::setLanguage(const QString &language)
{
    return write(LanguageKey, language);
}

QString AppSettings::ignoreVersion()
{
    return open()->value(QLatin1String(IgnoreVersionKey)).toString();
}

bool AppSettings::setIgnoreVersion(const QString &version)
{
    return write(IgnoreVersionKey, version);
}

QString AppSettings::updateUrl()
{
    const QString url = open()->value(QLatin1String(UpdateUrlKey)).toString();
    return url.isEmpty() ? QString::fromLatin1(DefaultUpdateUrl) : url;
}

bool AppSettings::setUpdateUrl(const QString &url)
{
    return write(UpdateUrlKey, url);
}

int AppSettings::windowsCount()
{
    return open()->value(QLatin1String(WindowsCountKey)).toInt();
}

bool AppSettings::setWindowsCount(int count)
{
    return write(WindowsCountKey, count);
}

QByteArray AppSettings::token()
{
    return open()->value(QLatin1String(AuTokenKey)).toByteArray();
}

bool AppSettings::hasToken()
{
    return open()->contains(QLatin1String(AuTokenKey));
}

bool AppSettings::setToken(const QByteArray &token, QString *error)
{
    makeFolder();
    // Written through a scratch copy, checked, and put in the file's place
    // as a new file for its owner only (it holds the token): whatever stood
    // there (a folder, a file that cannot be written) keeps its mode, and a
    // failure leaves the file as it was.
    IniFileWriter writer(settingsFilePath());
    // A QByteArray value is written as @ByteArray(...) with escapes: every
    // byte comes back as it went in.
    writer.settings()->setValue(QLatin1String(AuTokenKey), token);
    if (!writer.commit(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        if (error) {
            *error = writer.errorString();
        }
        return false;
    }
    noteSeen();
    return true;
}

bool AppSettings::removeToken(QString *error)
{
    if (!hasToken()) {
        return true;
    }
    IniFileWriter writer(settingsFilePath());
    writer.settings()->remove(QLatin1String(AuTokenKey));
    // The file keeps the mode it has.
    const QFileDevice::Permissions mode = QFile::permissions(settingsFilePath());
    if (!writer.commit(mode)) {
        if (error) {
            *error = writer.errorString();
        }
        return false;
    }
    noteSeen();
    return true;
}

QStringList AppSettings::missingFolders()
{
    QStringList missing;
    for (QString at = dataDirectoryPath(); !at.isEmpty() && !QFileInfo::exists(at);) {
        missing.prepend(at);
        const QString parent = QFileInfo(at).path();
        at = parent == at ? QString() : parent;
    }
    return missing;
}

void AppSettings::ownerOnly(const QStringList &made)
{
    // The folders the program made are its own: nobody else lists what
    // they keep. One that was there is the user's to set.
    for (const QString &folder : made) {
        if (QFileInfo(folder).isDir()) {
            QFile::setPermissions(folder,
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
    }
}

void AppSettings::makeFolder()
{
    const QStringList missing = missingFolders();
    if (!missing.isEmpty() && QDir().mkpath(dataDirectoryPath())) {
        ownerOnly(missing);
    }
}

void AppSettings::noteSeen()
{
    Seen &seen = lastSeen();
    seen.path = settingsFilePath();
    QFile file(seen.path);
    seen.valid = file.open(QIODevice::ReadOnly);
    seen.text = seen.valid ? file.readAll() : QByteArray();
}
