/*
 * Drives an update from the version check to the handover through one Http2File at a time, whose
 * signals are wired up in resetDownloader(). checkForUpdate() replaces the downloader,
 * onCheckResult() copies the found version's texts, and downloadUpdatePackage() starts the
 * transfer. Once that is finished, handOver() verifies the package before it is opened;
 * installAccepted() goes the same way again. Downloading and installing therefore need an earlier
 * check. The steps share _isDownloading, which failure, cancelling, rejection and a new check all
 * clear.
 */
#include "UpdateManager.h"

#include "AppSettings.h"
#include "Http2File.h"
#include "I18n.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QUrl>

Q_DECLARE_LOGGING_CATEGORY(lcUpdate)

namespace {

bool startInstaller(const QString &path)
{
    return QProcess::startDetached(path, QStringList());
}

bool showPackageFolder(const QString &path)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

// Equal part by part: numbers by value (02 is 2), anything else as text.
bool sameVersion(const QString &a, const QString &b)
{
    // The number of parts counts too: "1.02.3" equals "1.2.3", but "1.2" and "1.2.0" differ
    // because they have two and three parts.
    const QStringList left = a.split(QLatin1Char('.'));
    const QStringList right = b.split(QLatin1Char('.'));
    if (left.size() != right.size()) {
        return false;
    }
    for (int i = 0; i < left.size(); ++i) {
        bool leftNumber = false;
        bool rightNumber = false;
        const qint64 l = left.at(i).toLongLong(&leftNumber);
        const qint64 r = right.at(i).toLongLong(&rightNumber);
        // Values are compared only when both parts parse as numbers; "2" against "2b" falls back
        // to text and differs.
        if (leftNumber && rightNumber ? l != r : left.at(i) != right.at(i)) {
            return false;
        }
    }
    return true;
}

} // namespace

UpdateManager::UpdateManager(QObject *parent, Timings timings)
    : QObject(parent), _timings(timings)
#ifdef Q_OS_WIN
      ,
      _installMode(RunInstaller)
#else
      ,
      _installMode(OfferPackage)
#endif
{
}

// The downloaders are children: a pending deferred deletion never runs once
// the event loop has ended, the parent's deletion does.
UpdateManager::~UpdateManager() = default;

void UpdateManager::setI18n(const I18n *i18n)
{
    // The QPointer turns null when the selector is destroyed, so the stored query then answers
    // false (Chinese) instead of reading a dead object.
    QPointer<const I18n> selector(i18n);
    _isEnglish = [selector] { return selector && selector->language() == I18n::ENGLISH; };
    if (i18n) {
        connect(i18n, &I18n::languageChanged, this, &UpdateManager::updateDescriptionLanguage);
    }
}

void UpdateManager::updateDescriptionLanguage()
{
    const QStringList lines = english() ? _englishLines : _chineseLines;
    // Before any version has been found both lists are empty, so a language change emits nothing.
    if (lines != _updateDescription) {
        _updateDescription = lines;
        emit updateDescriptionChanged();
    }
}

Http2File *UpdateManager::downloader() const
{
    return _downloader;
}

bool UpdateManager::english() const
{
    return _isEnglish && _isEnglish();
}

void UpdateManager::removeDownloadedInstallers()
{
    QDir folder(Http2File::downloadDirectoryPath());
    // Takes every file whatever its name, hidden and system ones included, so the folder must hold
    // nothing worth keeping. Subfolders are left alone.
    const QFileInfoList entries =
        folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        QFile::remove(entry.absoluteFilePath());
    }
}

void UpdateManager::checkForUpdate(QString currentVersion, QString configurationFile)
{
    // A new check withdraws an earlier "next time" choice.
    if (_nextTimeUpdate) {
        _nextTimeUpdate = false;
        emit nextTimeUpdateChanged(false);
    }
    resetDownloader();
    qCDebug(lcUpdate) << "check for update: current version" << currentVersion << "document"
                      << configurationFile;
    _downloader->getUrlAndVersion(currentVersion, configurationFile);
}

void UpdateManager::checkForUpdate(QString currentVersion)
{
    checkForUpdate(currentVersion, AppSettings::updateUrl());
}

void UpdateManager::resetDownloader()
{
    // Disconnected first, because deleteLater() leaves the old downloader alive until the event
    // loop runs and its late signals would be taken for the new check's. It is not deleted
    // directly, since this may run inside one of its own signals.
    if (_downloader) {
        _downloader->disconnect(this);
        _downloader->deleteLater();
        _downloader = nullptr;
    }
    // A new check abandons the download of the previous one.
    if (_isDownloading) {
        _isDownloading = false;
        emit isDownloadingChanged();
    }
    _downloader = new Http2File(this);
    _downloader->setTransferTimeout(_timings.transferTimeout);
    connect(_downloader, &Http2File::finishDownLoadFileChange, this, &UpdateManager::onDownloadFinished);
    connect(_downloader, &Http2File::need2UpdateChange, this, &UpdateManager::onCheckResult);
    connect(_downloader, &Http2File::updateProgress, this, &UpdateManager::progressValueChanged);
    connect(_downloader, &Http2File::checkFailed, this, &UpdateManager::checkFailed);
    connect(_downloader, &Http2File::packageFailed, this, &UpdateManager::onDownloadFailed);
}

void UpdateManager::onCheckResult()
{
    // The texts and version of an earlier find stay as they were when there is nothing newer.
    if (!_downloader->need2Update()) {
        emit needlessUpdate();
        return;
    }
    _chineseLines = _downloader->chineseLines();
    _englishLines = _downloader->englishLines();
    _updateDescription = english() ? _englishLines : _chineseLines;
    _newVersion = _downloader->newVersion();
    // All values are stored before the first signal, so a needToUpdate handler already reads the
    // new version and description.
    emit needToUpdate();
    emit updateDescriptionChanged();
    emit newVersionChanged();
}

void UpdateManager::downloadUpdatePackage()
{
    if (!_downloader) {
        qCDebug(lcUpdate) << "download refused: no update has been checked";
        emit downloadFailed(QStringLiteral("no update has been checked"));
        return;
    }
    // Set before the transfer starts, so that a failure reported during the call finds it true and
    // announces the change.
    _isDownloading = true;
    _downloader->downLoadUpdatePackage();
    emit isDownloadingChanged();
}

void UpdateManager::cancelDownloading()
{
    if (_downloader) {
        _downloader->downLoadFailed();
    }
    // Cleared before resetDownloader(), which would otherwise announce the same change again. The
    // fresh downloader has no check behind it.
    _isDownloading = false;
    emit isDownloadingChanged();
    resetDownloader();
}

void UpdateManager::onDownloadFinished()
{
    // Emitted before the package is verified, so downloadFailed can still follow.
    emit showConfirmWindow();
    if (!handOver()) {
        return;
    }
    // The program is expected to end here, so this mode announces neither downloadFinished nor a
    // change of isDownloading.
    if (_installMode == RunInstaller) {
        if (_shutdown) {
            _shutdown();
        }
        return;
    }
    endDownload();
}

void UpdateManager::onDownloadFailed(const QString &reason)
{
    // Remembered because a handover repeated by installAccepted() can fail after the download is
    // over; then only downloadFailed is emitted.
    const bool wasDownloading = _isDownloading;
    _isDownloading = false;
    emit downloadFailed(reason);
    if (wasDownloading) {
        emit isDownloadingChanged();
    }
}

bool UpdateManager::handOver()
{
    Http2File *downloader = _downloader;
    // Copied before any signal goes out, since a listener may start a new check that replaces the
    // downloader.
    const QString path = downloader->packagePath();
    if (!downloader->packageIntact()) {
        downloader->downLoadFailed();
        onDownloadFailed(QStringLiteral("the package %1 no longer has the version document's SHA-256; it is "
                                        "not used")
                             .arg(path));
        return false;
    }
    // Comes before the opening in both modes, so an installer that cannot be started is reported
    // after packageReady.
    emit packageReady(path);
    if (_installMode == RunInstaller) {
        const bool started = _openPackage ? _openPackage(path) : startInstaller(path);
        if (!started) {
            onDownloadFailed(QStringLiteral("cannot start the installer %1").arg(path));
            return false;
        }
        return true;
    }
    // The package is the user's now (packageReady): a desktop that cannot
    // show its folder does not undo that.
    const bool shown = _openPackage ? _openPackage(path) : showPackageFolder(path);
    if (!shown) {
        qCInfo(lcUpdate).noquote() << "The update package is at" << path;
    }
    return true;
}

void UpdateManager::endDownload()
{
    // Cleared before both signals, so listeners to either one read false.
    _isDownloading = false;
    emit downloadFinished();
    emit isDownloadingChanged();
}

void UpdateManager::installAccepted()
{
    if (!_downloader || _downloader->packagePath().isEmpty()) {
        qCDebug(lcUpdate) << "install refused: no package has been downloaded";
        return;
    }
    // The handover runs in both modes; the mode and the hook only decide whether a shutdown
    // follows.
    if (handOver() && _installMode == RunInstaller && _shutdown) {
        _shutdown();
    }
}

void UpdateManager::installRejected()
{
    // The downloader and its package path are kept, so installAccepted() can still be called
    // afterwards.
    _isDownloading = false;
    emit downloadFinished();
    emit isDownloadingChanged();
}

void UpdateManager::ignoreVersion(QString version)
{
    if (!AppSettings::setIgnoreVersion(version)) {
        emit settingNotKept(tr("忽略此版本未能保存：设置文件无法写入"));
    }
}

bool UpdateManager::isIgnoreVersion(QString version)
{
    const QString ignored = AppSettings::ignoreVersion();
    // The empty test is needed because sameVersion() would call two empty texts equal.
    return !ignored.isEmpty() && sameVersion(ignored, version);
}

void UpdateManager::setNextTimeUpdate(bool nextTimeUpdate)
{
    // Without this test, a handler that writes the same value back would set off the signal again.
    if (_nextTimeUpdate == nextTimeUpdate) {
        return;
    }
    _nextTimeUpdate = nextTimeUpdate;
    emit nextTimeUpdateChanged(nextTimeUpdate);
}
