#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>

class QNetworkAccessManager;
class QNetworkReply;
class QSaveFile;
class QTimer;

// Fetches the version document and then the package of a newer version over
// HTTP(S) (QML type "UpdateController", uncreatable). One downloader serves
// one check and at most one download; the update manager makes a new one per
// check.
//
// Version document, a JSON object in UTF-8 (a missing key reads as empty):
//
//   "version"     string            newest version, numbers separated by "."
//   "url"         string            the package's address (relative: to the document's)
//   "sha256"      string            SHA-256 of the package, 64 hex digits
//   "ch-content"  array of strings  what is new, in Chinese
//   "en-content"  array of strings  what is new, in English
//
// "sha256" is optional for the check: a document without it still announces
// its version, but its package is never downloaded, so nothing unverified is
// ever offered or run.
//
// The package is written into a folder of the user's data folder that only
// the user may enter (downloadDirectoryPath). A file already there under the
// package's name is removed, never taken; the transfer goes to a temporary
// file that becomes the package only when the transfer ended without error,
// with HTTP status 200, with every byte the server announced, and with the
// document's SHA-256. Anything else ends in packageFailed and leaves no file.
// A transfer that receives nothing for transferTimeout ms is given up.
// GUI thread.
class Http2File : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool need2Update READ need2Update NOTIFY need2UpdateChange)
    // Per cent of the package received; 0 while the server announces no size.
    Q_PROPERTY(qint64 currentReadBytes READ currentReadBytes NOTIFY currentReadBytesChange)
    Q_PROPERTY(bool finishDownLoadFile READ finishDownLoadFile NOTIFY finishDownLoadFileChange)
public:
    static constexpr int DefaultTransferTimeout = 30000; // ms without a byte
    static constexpr qint64 MaxDocumentSize = 1 << 20;   // bytes

    explicit Http2File(QObject *parent = nullptr);
    ~Http2File() override;

    // Stores the running version and the document's address, then fetches
    // the document.
    Q_INVOKABLE void getUrlAndVersion(QString oldVersion, QString jsonFilePath);

    bool need2Update() const { return _need2Update; }
    qint64 currentReadBytes() const { return _currentReadBytes; }
    bool finishDownLoadFile() const { return _finishDownLoadFile; }

    // What the document said (empty until it has been read).
    QString newVersion() const { return _newVersion; }
    QUrl packageUrl() const { return _packageUrl; }
    QByteArray packageSha256() const { return _packageSha256; } // lower-case hex, or empty
    QStringList chineseLines() const { return _chineseLines; }
    QStringList englishLines() const { return _englishLines; }
    // The verified package; empty until a download has been verified.
    QString packagePath() const { return _finishDownLoadFile ? _packagePath : QString(); }
    // Bytes of the package received so far.
    qint64 packageBytes() const { return _packageBytes; }
    // True while the package at packagePath still has the document's SHA-256.
    bool packageIntact() const;

    void setTransferTimeout(int ms) { _transferTimeout = ms; }

    // The private folder packages are downloaded into.
    static QString downloadDirectoryPath();
    // True when `candidate` is a newer version than `current`: the first
    // three numbers compared in turn; a missing or non-numeric part is 0.
    static bool isNewerVersion(const QString &candidate, const QString &current);
    // Lower-case hex SHA-256 of a file's content; empty when it cannot be read.
    static QByteArray sha256Of(const QString &path);

signals:
    void need2UpdateChange();
    void currentReadBytesChange();
    // Emitted once, when the package has been downloaded and verified.
    void finishDownLoadFileChange();
    void updateProgress(qint64 bytesReceived, qint64 bytesTotal);
    // The check ended without a readable document (no other signal follows).
    void checkFailed(const QString &reason);
    // The download ended without a verified package (no other signal follows).
    void packageFailed(const QString &reason);

public slots:
    void start2DownLoad();
    void httpReadyRead();
    void httpFinshRead();
    void downLoadUpdatePackage();
    void updatePackageRead();
    void updatePackageReadFinshRead();
    // Stops a running download and removes what it wrote and the package.
    void downLoadFailed();
    void showDownLoadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void errorUrl4Json();

private:
    void parseVersionDocument();
    void failCheck(const QString &reason);
    void failPackage(const QString &reason);
    // Reports a failure found before any transfer began, from the event loop,
    // as a network failure would be.
    void failPackageLater(const QString &reason);
    bool prepareDownloadDirectory(QString *why) const;

    QNetworkAccessManager *_documentManager;
    QNetworkAccessManager *_packageManager;
    QPointer<QNetworkReply> _documentReply;
    QPointer<QNetworkReply> _packageReply;
    std::unique_ptr<QSaveFile> _packageFile;
    QTimer *_documentTimer;
    QTimer *_packageTimer;
    // Why this side aborted its own transfer (time-out, size, disk).
    QString _documentAbortReason;
    QString _packageAbortReason;
    QCryptographicHash _packageHash{QCryptographicHash::Sha256};
    qint64 _packageBytes = 0;

    QByteArray _document;
    QString _packageName;
    QString _packagePath;
    QString _newVersion;
    QUrl _packageUrl;
    QByteArray _packageSha256;
    QStringList _chineseLines;
    QStringList _englishLines;
    QString _oldVersion;
    QUrl _documentUrl;
    int _transferTimeout = DefaultTransferTimeout;

    bool _need2Update = false;
    qint64 _currentReadBytes = 0;
    bool _finishDownLoadFile = false;
};
