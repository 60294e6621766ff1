#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class Http2File;
class I18n;

// The update check's fixed times; tests shorten them.
struct UpdateTimings
{
    int transferTimeout = 30000; // ms a transfer may go without a byte
};

// The update check that the views drive (QML type "UpdateManager" of
// "PX.Managers", reached as PXApplication.updateManager): checks the update
// server for a newer version, shows what is new in the user's language,
// downloads the package with progress and hands it over, and remembers a
// version the user chose to ignore ("General/ignoreVersion").
//
// The version document's address is the setting "General/updateUrl". Each
// check uses a new Http2File and abandons any earlier check or download.
//
// A downloaded package is handed over only after its SHA-256 has matched the
// version document's, once after the transfer and again right before it is
// handed over. How it is handed over depends on the system:
//   RunInstaller  (Windows) the installer is started and the program shuts
//                 down (the shutdown hook, Application::beforeExit);
//   OfferPackage  (elsewhere) the package is announced (packageReady) and its
//                 folder opened for the user; nothing is run, the program
//                 goes on and the download is over (downloadFinished).
// A failed check emits checkFailed and changes nothing else; a failed download
// emits downloadFailed and ends the download (isDownloading false).
// GUI thread.
class UpdateManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QStringList updateDescription READ updateDescription NOTIFY updateDescriptionChanged)
    Q_PROPERTY(QString newVersion READ newVersion NOTIFY newVersionChanged)
    Q_PROPERTY(bool isDownloading READ isDownloading NOTIFY isDownloadingChanged)
    Q_PROPERTY(bool nextTimeUpdate READ nextTimeUpdate WRITE setNextTimeUpdate NOTIFY nextTimeUpdateChanged)
public:
    enum InstallMode
    {
        RunInstaller,
        OfferPackage
    };
    Q_ENUM(InstallMode)

    using Timings = UpdateTimings;

    // Hands a verified package to the system: starts it (RunInstaller) or
    // shows it to the user (OfferPackage). False when that failed.
    using PackageOpener = std::function<bool(const QString &packagePath)>;

    explicit UpdateManager(QObject *parent = nullptr, Timings timings = Timings());
    ~UpdateManager() override;

    QStringList updateDescription() const { return _updateDescription; }
    QString newVersion() const { return _newVersion; }
    bool isDownloading() const { return _isDownloading; }
    bool nextTimeUpdate() const { return _nextTimeUpdate; }

    // The description lines follow this selector's language (Chinese until
    // one is set).
    void setI18n(const I18n *i18n);
    // The same as a plain question: true for English lines.
    void setEnglishQuery(std::function<bool()> isEnglish) { _isEnglish = std::move(isEnglish); }
    // Called after an installer has been started (RunInstaller).
    void setShutdown(std::function<void()> shutdown) { _shutdown = std::move(shutdown); }
    void setPackageOpener(PackageOpener opener) { _openPackage = std::move(opener); }
    void setInstallMode(InstallMode mode) { _installMode = mode; }
    InstallMode installMode() const { return _installMode; }
    // The downloader of the last check (null before the first one).
    Http2File *downloader() const;

    // Removes every package an earlier run downloaded (at start-up).
    static void removeDownloadedInstallers();

    Q_INVOKABLE void checkForUpdate(QString currentVersion, QString configurationFile);
    // With the version document of the settings ("General/updateUrl").
    Q_INVOKABLE void checkForUpdate(QString currentVersion);
    Q_INVOKABLE void downloadUpdatePackage();
    Q_INVOKABLE void cancelDownloading();
    // Hands the downloaded package over again (see the class comment).
    Q_INVOKABLE void installAccepted();
    Q_INVOKABLE void installRejected();
    Q_INVOKABLE void ignoreVersion(QString version);
    Q_INVOKABLE bool isIgnoreVersion(QString version);

public slots:
    void setNextTimeUpdate(bool nextTimeUpdate);

signals:
    void downloadFinished();
    void needToUpdate();
    void needlessUpdate();
    void updateDescriptionChanged();
    void newVersionChanged();
    void progressValueChanged(qint64 bytesReceived, qint64 bytesTotal);
    void isDownloadingChanged();
    void showConfirmWindow();
    void nextTimeUpdateChanged(bool nextTimeUpdate);
    void checkFailed(const QString &reason);
    void downloadFailed(const QString &reason);
    // The ignored version could not be stored (logged): a text for the user.
    void settingNotKept(QString message);
    void packageReady(const QString &path);

private:
    void resetDownloader();
    void onCheckResult();
    void updateDescriptionLanguage();
    void onDownloadFinished();
    void onDownloadFailed(const QString &reason);
    // Verifies the downloaded package once more and hands it over; false
    // (after downloadFailed) when it was not handed over.
    bool handOver();
    void endDownload();
    bool english() const;

    QPointer<Http2File> _downloader;
    Timings _timings;
    QStringList _updateDescription;
    // The found version's lines in both languages: the description follows
    // a change of language.
    QStringList _chineseLines;
    QStringList _englishLines;
    QString _newVersion;
    bool _isDownloading = false;
    bool _nextTimeUpdate = false;

    std::function<bool()> _isEnglish;
    std::function<void()> _shutdown;
    PackageOpener _openPackage;
    InstallMode _installMode;
};
