/*
 * Fetches a JSON version document, decides whether it names a newer version, and on request
 * downloads the package it describes into a private folder. The check runs from start2DownLoad()
 * through httpReadyRead() and httpFinshRead() to parseVersionDocument(), which fills in the
 * package address and hash that downLoadUpdatePackage() needs, so a check has to succeed first.
 * Package bytes are hashed while they are written to a temporary file, and
 * updatePackageReadFinshRead() commits it only after status, size and hash agree. Each transfer
 * has its own reply pointer, silence timer and abort reason. A null reply pointer means that no
 * such transfer is running.
 */
#include "Http2File.h"

#include "AppSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QTimer>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

Q_LOGGING_CATEGORY(lcUpdate, "App.Update")

namespace {

constexpr int VersionParts = 3;

// A missing or non-numeric part counts as 0, so "1.2" equals "1.2.0" and the "3b" in "1.2.3b"
// reads as 0.
qint64 versionPart(const QStringList &parts, int index)
{
    if (index >= parts.size()) {
        return 0;
    }
    bool ok = false;
    const qint64 value = parts.at(index).toLongLong(&ok);
    return ok ? value : 0;
}

// Upper-case digits are refused here; parseVersionDocument() lowers the text first. Lower case
// matters because the value is later compared byte by byte with the output of toHex().
bool isSha256Hex(const QByteArray &text)
{
    if (text.size() != 64) {
        return false;
    }
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

// A bare file name that stays inside the folder it is joined to.
bool isPlainFileName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

// Returns an empty string for status 200 and also when the reply has no HTTP status at all. Other
// successful codes, such as 204, count as errors, since they do not bring the whole content.
QString statusError(QNetworkReply *reply)
{
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && status.toInt() != 200) {
        return QStringLiteral("HTTP status %1 from %2").arg(status.toInt()).arg(reply->url().toString());
    }
    return QString();
}

} // namespace

Http2File::Http2File(QObject *parent)
    : QObject(parent), _documentManager(new QNetworkAccessManager(this)),
      _packageManager(new QNetworkAccessManager(this)), _documentTimer(new QTimer(this)),
      _packageTimer(new QTimer(this))
{
    // A download server may hand the package over to a mirror; a redirect
    // from HTTPS to plain HTTP is refused. The package is checked by its
    // SHA-256 wherever it came from.
    _documentManager->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    _packageManager->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);

    // Single-shot timers that are restarted whenever data arrives: they limit the silence between
    // two arrivals, not the length of the transfer. A slow but steady download can therefore run
    // longer than _transferTimeout.
    _documentTimer->setSingleShot(true);
    _packageTimer->setSingleShot(true);
    // The reason is stored before abort(), because the abort finishes the reply and the finish
    // handler then reads it. Set afterwards, it would be lost behind the general error text of a
    // cancelled request.
    connect(_documentTimer, &QTimer::timeout, this, [this] {
        if (_documentReply) {
            _documentAbortReason = QStringLiteral("no data from %1 for %2 ms")
                                       .arg(_documentUrl.toString())
                                       .arg(_transferTimeout);
            _documentReply->abort();
        }
    });
    connect(_packageTimer, &QTimer::timeout, this, [this] {
        if (_packageReply) {
            _packageAbortReason =
                QStringLiteral("no data from %1 for %2 ms").arg(_packageUrl.toString()).arg(_transferTimeout);
            _packageReply->abort();
        }
    });
}

Http2File::~Http2File()
{
    // A running transfer ends here without a word; a verified package stays
    // for the user (it is removed at the next start).
    for (QNetworkReply *reply : {_documentReply.data(), _packageReply.data()}) {
        if (reply) {
            // Disconnected before the abort, so that the finished signal does not run a handler on
            // an object that is being destroyed.
            reply->disconnect(this);
            reply->abort();
        }
    }
    _packageFile.reset(); // discards an uncommitted download
    qCDebug(lcUpdate) << "Http2File::~Http2File"
                      << "Brellic downloader";
}

QString Http2File::downloadDirectoryPath()
{
    return AppSettings::dataDirectoryPath() + QStringLiteral("/Update");
}

// Compares the parts as numbers, from the left; the first difference decides. 1.10.0 is newer than
// 1.9.5 because 10 > 9, where a text comparison would say the opposite. Equal versions give false,
// and a fourth part is ignored.
bool Http2File::isNewerVersion(const QString &candidate, const QString &current)
{
    const QStringList next = candidate.split(QLatin1Char('.'));
    const QStringList now = current.split(QLatin1Char('.'));
    for (int i = 0; i < VersionParts; ++i) {
        const qint64 a = versionPart(next, i);
        const qint64 b = versionPart(now, i);
        if (a != b) {
            return a > b;
        }
    }
    return false;
}

// Returns lower-case hex, or an empty array if the file cannot be opened or read. Callers have to
// tell that empty result from a real hash.
QByteArray Http2File::sha256Of(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QByteArray();
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file)) {
        return QByteArray();
    }
    return hash.result().toHex();
}

// Hashes the file on disk anew at each call, so a change made after the download is noticed. The
// test for an empty expected hash keeps a failed read, which also gives an empty array, from
// counting as a match. The file is read only if a download has finished.
bool Http2File::packageIntact() const
{
    return _finishDownLoadFile && !_packageSha256.isEmpty() && sha256Of(_packagePath) == _packageSha256;
}

void Http2File::getUrlAndVersion(QString oldVersion, QString jsonFilePath)
{
    _oldVersion = oldVersion;
    _documentUrl = QUrl(jsonFilePath);
    start2DownLoad();
}

void Http2File::start2DownLoad()
{
    if (_documentReply) {
        return; // one check per downloader
    }
    // An address without a scheme is relative and refused. The failure is emitted before this call
    // returns, unlike those of downLoadUpdatePackage(), so checkFailed must be connected
    // beforehand.
    if (!_documentUrl.isValid() || _documentUrl.isRelative()) {
        qCDebug(lcUpdate) << "链接出错，无法链接上远程主机！";
        failCheck(QStringLiteral("not an address: %1").arg(_documentUrl.toString()));
        return;
    }
    _document.clear();
    _documentAbortReason.clear();
    QNetworkRequest request(_documentUrl);
    _documentReply = _documentManager->get(request);
    connect(_documentReply, &QNetworkReply::readyRead, this, &Http2File::httpReadyRead);
    connect(_documentReply, &QNetworkReply::finished, this, &Http2File::httpFinshRead);
    connect(_documentReply, &QNetworkReply::errorOccurred, this, &Http2File::errorUrl4Json);
    _documentTimer->start(_transferTimeout);
}

// Collects the document in memory and restarts the silence timer. The limit is tested after each
// append, so the buffer can pass MaxDocumentSize by part of one chunk before the transfer is
// aborted.
void Http2File::httpReadyRead()
{
    if (!_documentReply) {
        return;
    }
    qCDebug(lcUpdate) << "Json文件下载中！";
    _documentTimer->start(_transferTimeout);
    _document += _documentReply->readAll();
    if (_document.size() > MaxDocumentSize) {
        _documentAbortReason =
            QStringLiteral("the version document is larger than %1 bytes").arg(MaxDocumentSize);
        _documentReply->abort(); // finishes the reply (httpFinshRead)
    }
}

void Http2File::errorUrl4Json()
{
    if (_documentReply) {
        qCDebug(lcUpdate) << "error Info:" << _documentReply->errorString();
    }
}

void Http2File::httpFinshRead()
{
    QNetworkReply *reply = _documentReply;
    if (!reply) {
        return;
    }
    // The pointer is cleared before any signal goes out, so a slot may start another check at
    // once. The reply itself is deleted later because this code runs inside one of its signals.
    _documentReply = nullptr;
    _documentTimer->stop();
    reply->deleteLater();
    qCDebug(lcUpdate) << "Json文件已经下载完！";

    // The first reason found wins: our own abort, then the network error, then the HTTP status. An
    // abort also sets a network error, which would hide the time-out or size message if it were
    // asked first.
    QString why = _documentAbortReason;
    if (why.isEmpty() && reply->error() != QNetworkReply::NoError) {
        why = reply->errorString();
    }
    if (why.isEmpty()) {
        why = statusError(reply);
    }
    if (!why.isEmpty()) {
        failCheck(why);
        return;
    }
    // Bytes that arrived after the last readyRead are still in the reply and would otherwise be
    // missing from the JSON.
    _document += reply->readAll();
    parseVersionDocument();
}

void Http2File::parseVersionDocument()
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(_document, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        qCDebug(lcUpdate) << "json 解析出错";
        failCheck(error.error != QJsonParseError::NoError
                      ? QStringLiteral("the version document is not JSON: %1 at byte %2")
                            .arg(error.errorString())
                            .arg(error.offset)
                      : QStringLiteral("the version document is not a JSON object"));
        return;
    }
    const QJsonObject object = document.object();
    // A missing or non-string version becomes an empty string, which compares as 0.0.0 and so is
    // never newer than a version with only non-negative parts.
    _newVersion = object.value(QLatin1String("version")).toString();
    const QString url = object.value(QLatin1String("url")).toString();
    // A relative url is resolved against the document's address: a document at /app/version.json
    // that names pkg/setup.bin gives /app/pkg/setup.bin. An absolute url is taken as it is.
    _packageUrl = url.isEmpty() ? QUrl() : _documentUrl.resolved(QUrl(url));
    // Blanks around the hash and upper-case digits are accepted. Anything else that is malformed
    // is stored as empty; the check still succeeds, but downLoadUpdatePackage() will refuse the
    // package.
    const QByteArray sha = object.value(QLatin1String("sha256")).toString().trimmed().toLatin1().toLower();
    _packageSha256 = isSha256Hex(sha) ? sha : QByteArray();
    if (_packageSha256.isEmpty() && !sha.isEmpty()) {
        qCWarning(lcUpdate).noquote() << "The version document's sha256 is not 64 hex digits; its package "
                                         "will not be downloaded";
    }
    for (const QJsonValue &line : object.value(QLatin1String("ch-content")).toArray()) {
        _chineseLines.append(line.toString());
    }
    for (const QJsonValue &line : object.value(QLatin1String("en-content")).toArray()) {
        _englishLines.append(line.toString());
    }
    // Comes last, so that a slot on need2UpdateChange finds the package address, hash and text
    // lines already filled in. The signal is emitted for every parsed document, also when no
    // update is needed.
    _need2Update = isNewerVersion(_newVersion, _oldVersion);
    emit need2UpdateChange();
}

void Http2File::failCheck(const QString &reason)
{
    qCDebug(lcUpdate).noquote() << "Update check failed:" << reason;
    emit checkFailed(reason);
}

// Makes the download folder private to the user and proves it. On false, *why holds the reason; on
// true it is left alone. The link test comes first because exists() follows links and would accept
// a link to some other folder.
bool Http2File::prepareDownloadDirectory(QString *why) const
{
    const QString folder = downloadDirectoryPath();
    const QFileInfo info(folder);
    if (info.isSymLink()) {
        *why = QStringLiteral("%1 is a symbolic link").arg(folder);
        return false;
    }
    if (!info.exists() && !QDir().mkpath(folder)) {
        *why = QStringLiteral("cannot create %1").arg(folder);
        return false;
    }
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
#ifdef Q_OS_UNIX
    struct stat st
    {
    };
    // Judges what is really on disk, whatever setPermissions() achieved: a real folder, owned by
    // the effective user, with no rights for group or others. Mode 0750 & 077 leaves 050 and is
    // refused; 0700 leaves 0. lstat() looks at a link itself, not at its target.
    if (::lstat(QFile::encodeName(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        *why = QStringLiteral("%1 is not a folder only this user may enter").arg(folder);
        return false;
    }
#endif
    return true;
}

// Checks everything the download needs before the request goes out: address, file name, hash,
// folder, and a file that can be written. Each refusal is reported through failPackageLater(), so
// packageFailed never arrives while the caller is still inside this method.
void Http2File::downLoadUpdatePackage()
{
    if (_packageReply) {
        return; // already downloading
    }
    // The state of an earlier download is dropped before the first check. With _packagePath empty,
    // an early refusal gives downLoadFailed() no file to delete.
    _finishDownLoadFile = false;
    _currentReadBytes = 0;
    _packageName.clear();
    _packagePath.clear();
    if (!_packageUrl.isValid() || _packageUrl.isEmpty()) {
        failPackageLater(QStringLiteral("the version document names no package"));
        return;
    }
    const QString name = _packageUrl.fileName();
    // The name comes from the document and is joined to a local folder, so it must not lead out of
    // it. An address that ends in a slash yields an empty name and is refused too.
    if (!isPlainFileName(name)) {
        failPackageLater(QStringLiteral("the package address %1 names no file").arg(_packageUrl.toString()));
        return;
    }
    if (_packageSha256.isEmpty()) {
        failPackageLater(QStringLiteral("the version document gives no SHA-256 for its package"));
        return;
    }
    QString why;
    if (!prepareDownloadDirectory(&why)) {
        failPackageLater(why);
        return;
    }
    _packageName = name;
    _packagePath = downloadDirectoryPath() + QLatin1Char('/') + name;

    // Whatever lies under the package's name is not this download's: it goes.
    const QFileInfo existing(_packagePath);
    // A link whose target is missing does not count as existing, hence the separate test. Removing
    // a link deletes the link and leaves its target.
    if ((existing.exists() || existing.isSymLink()) && !QFile::remove(_packagePath)) {
        failPackageLater(QStringLiteral("cannot remove the earlier file %1").arg(_packagePath));
        return;
    }
    // The bytes go to a temporary file beside it, which becomes the package
    // only once verified.
    _packageFile = std::make_unique<QSaveFile>(_packagePath);
    if (!_packageFile->open(QIODevice::WriteOnly)) {
        qCDebug(lcUpdate) << "文件打开失败！";
        // The error text is copied out before reset() destroys the file object that holds it.
        const QString error = _packageFile->errorString();
        _packageFile.reset();
        failPackageLater(QStringLiteral("cannot write %1: %2").arg(_packagePath, error));
        return;
    }
    // Hash and byte count must start from zero together with the new file, since all three are fed
    // the same bytes and compared at the end.
    _packageHash.reset();
    _packageBytes = 0;
    _packageAbortReason.clear();

    QNetworkRequest request(_packageUrl);
    // The bytes as stored, so that Content-Length counts what arrives.
    request.setRawHeader("Accept-Encoding", "identity");
    _packageReply = _packageManager->get(request);
    connect(_packageReply, &QNetworkReply::readyRead, this, &Http2File::updatePackageRead);
    connect(_packageReply, &QNetworkReply::finished, this, &Http2File::updatePackageReadFinshRead);
    connect(_packageReply, &QNetworkReply::downloadProgress, this, &Http2File::showDownLoadProgress);
    // Errors are judged once the transfer has finished
    // (updatePackageReadFinshRead), together with its status, size and hash.
    connect(_packageReply, &QNetworkReply::errorOccurred, this, [this](QNetworkReply::NetworkError code) {
        qCDebug(lcUpdate) << "package transfer error" << code;
    });
    _packageTimer->start(_transferTimeout);
}

// Every chunk goes to the count, the hash and the file alike, so the final digest describes what
// was written. A short write, as on a full disk, aborts the transfer with the reason stored first.
void Http2File::updatePackageRead()
{
    if (!_packageReply || !_packageFile) {
        return;
    }
    _packageTimer->start(_transferTimeout);
    const QByteArray data = _packageReply->readAll();
    _packageBytes += data.size();
    _packageHash.addData(data);
    if (_packageFile->write(data) != data.size()) {
        _packageAbortReason =
            QStringLiteral("cannot write %1: %2").arg(_packagePath, _packageFile->errorString());
        _packageReply->abort(); // finishes the reply (updatePackageReadFinshRead)
    }
}

// Progress also counts as a sign of life and restarts the silence timer. The percentage is rounded
// down: 999 of 1000 bytes gives 99. With an unknown or zero total it stays at 0, while
// updateProgress still passes on the raw numbers.
void Http2File::showDownLoadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    _packageTimer->start(_transferTimeout);
    // A server that announces no size reports a total of -1.
    _currentReadBytes = bytesTotal > 0 ? bytesReceived * 100 / bytesTotal : 0;
    emit currentReadBytesChange();
    emit updateProgress(bytesReceived, bytesTotal);
}

// Takes the tests in order of cause and keeps the first reason: abort, network error, status, last
// write, size, hash, save. Later steps run only while why is empty, so the file is committed only
// when everything before has passed.
void Http2File::updatePackageReadFinshRead()
{
    QNetworkReply *reply = _packageReply;
    if (!reply || !_packageFile) {
        return;
    }
    // Cleared first, so that downLoadFailed(), reached through failPackage(), does not abort a
    // reply that has already finished.
    _packageReply = nullptr;
    _packageTimer->stop();
    reply->deleteLater();

    QString why = _packageAbortReason;
    if (why.isEmpty() && reply->error() != QNetworkReply::NoError) {
        why = reply->errorString();
    }
    if (why.isEmpty()) {
        why = statusError(reply);
    }
    if (why.isEmpty()) {
        const QByteArray rest = reply->readAll();
        _packageBytes += rest.size();
        _packageHash.addData(rest);
        if (_packageFile->write(rest) != rest.size()) {
            why = QStringLiteral("cannot write %1: %2").arg(_packagePath, _packageFile->errorString());
        }
    }
    const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    // Catches a transfer that ended early, or brought too much, with a clearer message than a hash
    // mismatch. Without an announced length the hash alone decides.
    if (why.isEmpty() && announced.isValid() && announced.toLongLong() != _packageBytes) {
        why = QStringLiteral("the package ended after %1 of %2 bytes")
                  .arg(_packageBytes)
                  .arg(announced.toLongLong());
    }
    if (why.isEmpty()) {
        const QByteArray digest = _packageHash.result().toHex();
        if (digest != _packageSha256) {
            why = QStringLiteral("the package's SHA-256 is %1, the version document gives %2")
                      .arg(QString::fromLatin1(digest), QString::fromLatin1(_packageSha256));
        }
    }
    // QSaveFile's commit() does not report a failed flush of what its buffer
    // still holds (a full disk): the package would be saved cut short.
    if (why.isEmpty() && (!_packageFile->flush() || !_packageFile->commit())) {
        why = QStringLiteral("cannot save %1: %2").arg(_packagePath, _packageFile->errorString());
    }
    if (!why.isEmpty()) {
        failPackage(why);
        return;
    }
    _packageFile.reset();
    // Set before the signal, so that a slot may call packageIntact() straight away.
    _finishDownLoadFile = true;
    emit finishDownLoadFileChange();
}

// Brings the package side back to idle from any state: it stops a running transfer, drops the
// temporary file and deletes a package already saved under _packagePath. It emits no signal of its
// own.
void Http2File::downLoadFailed()
{
    _packageTimer->stop();
    if (QNetworkReply *reply = _packageReply) {
        // Pointer cleared and signals cut before abort(), or the finish handler would run in the
        // middle of this clean-up and report a second failure.
        _packageReply = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    if (_packageFile) {
        _packageFile->cancelWriting();
        _packageFile.reset(); // removes the temporary file
    }
    if (!_packagePath.isEmpty() && QFileInfo::exists(_packagePath)) {
        QFile::remove(_packagePath);
    }
    // finishDownLoadFileChange announces a finished download only: the
    // property falls back silently.
    _finishDownLoadFile = false;
}

// Cleans up before it emits, so that a slot on packageFailed finds no transfer running and can
// start a new download.
void Http2File::failPackage(const QString &reason)
{
    qCWarning(lcUpdate).noquote() << "Update download failed:" << reason;
    downLoadFailed();
    emit packageFailed(reason);
}

// Queued, so the failure is reported from the event loop after the caller has returned. The reason
// is captured by value because the caller's string is gone by then; with this object as context,
// the call is dropped if the object is destroyed first.
void Http2File::failPackageLater(const QString &reason)
{
    QMetaObject::invokeMethod(
        this, [this, reason] { failPackage(reason); }, Qt::QueuedConnection);
}
