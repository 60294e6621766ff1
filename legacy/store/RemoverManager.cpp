/*
 * Keeps relay rows in two in-memory lists, data and video, next to the SQL table `remover`, and
 * hands incoming packets to the rows they match. Adding, editing, deleting and toggling a row run
 * the SQL statement first and touch the list or the row object after it succeeds, so a failed
 * statement leaves memory as it was. Packets are matched here and passed by signal to one Remover
 * per list, each living in its own thread; port changes go the same way and their results come
 * back as signals. close() ends both threads and has to run before the members are destroyed,
 * which the destructor sees to.
 */
#include "RemoverManager.h"

#include "Remover.h"
#include "RemoverInformation.h"
#include "VELKLinkTerminal.h"
#include "VELKLinkUser.h"

#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

Q_LOGGING_CATEGORY(lcRemover, "PX.Manager.remover")

// Every statement binds its values: nothing typed by the user becomes SQL.
const char *const InsertRow =
    "INSERT INTO remover(protocol, ip, port, cid, type, channel, note, uid, enable) "
    "VALUES(:protocol, :ip, :port, :cid, :type, :channel, :note, :uid, :enable)";
// Note and enable are not compared, so a row that differs from a stored one only in its note
// counts as equal. The uid is compared, so two users can each store the same target.
const char *const FindEqualRow =
    "SELECT id FROM remover WHERE protocol=:protocol AND ip=:ip AND port=:port AND "
    "cid=:cid AND type=:type AND channel=:channel AND uid=:uid LIMIT 1";
const char *const LastRowId = "SELECT id FROM remover ORDER BY id DESC LIMIT 1";
const char *const DeleteRow = "DELETE FROM remover WHERE id = :id AND uid = :uid";
const char *const UpdateRow =
    "UPDATE remover SET ip=:ip, port=:port, cid=:cid, type=:type, channel=:channel, "
    "note=:note, enable=:enable WHERE id=:id";
const char *const UpdateEnable = "UPDATE remover SET enable=:enable WHERE id=:id";

// Splits the text at its dots and refuses it when a part is empty: "10..0.1" gives "10", "", "0"
// and "1" and fails at the second part. An empty text splits into one empty part and fails too.
bool ipWellFormed(const QString &ip)
{
    const QStringList parts = ip.split(QLatin1Char('.'));
    for (const QString &part : parts) {
        if (part.isEmpty()) {
            return false;
        }
    }
    return true;
}

// Runs a prepared statement; a failure is logged after `what`.
bool run(QSqlQuery &query, const char *what)
{
    if (query.exec()) {
        return true;
    }
    qCWarning(lcRemover).noquote() << what << query.lastError().text();
    return false;
}

} // namespace

const char *const RemoverManager::ConnectionName = "kestrow-legacy-remover";

namespace {
// The false argument keeps Qt from opening a closed connection while looking it up; a statement on
// it then fails and run() logs the error.
QSqlDatabase database()
{
    return QSqlDatabase::database(QLatin1String(RemoverManager::ConnectionName), false);
}
} // namespace

// Each Remover is built without a parent, because Qt refuses to move an object that has one to
// another thread.
RemoverManager::RemoverManager(VELKLinkUser *user, QObject *parent)
    : QObject(parent), _user(user), _dataRemover(new Remover), _videoRemover(new Remover)
{
    // The lambda reads the list at each call, so the Remover gets the rows of that moment. It
    // holds `this`, so the threads must end before the manager does.
    _dataRemover->setRows([this] { return _dataRows; }, nullptr);
    _videoRemover->setRows([this] { return _videoRows; }, nullptr);
    _dataRemover->moveToThread(&_dataThread);
    _videoRemover->moveToThread(&_videoThread);
    // Having no parent to delete them, the forwarders are deleted when their threads finish; Qt
    // still carries out deletions deferred by finished().
    connect(&_dataThread, &QThread::finished, _dataRemover, &QObject::deleteLater);
    connect(&_videoThread, &QThread::finished, _videoRemover, &QObject::deleteLater);
    // The receiver lives in another thread, so a signal emitted in the manager's thread is queued
    // and the slot runs in the forwarder's event loop.
    connect(this, &RemoverManager::tramsmitData, _dataRemover, &Remover::tramsmit);
    connect(this, &RemoverManager::tramsmitVideo, _videoRemover, &Remover::tramsmit);
    connect(this, &RemoverManager::setDataRemoverUdpPort, _dataRemover, &Remover::setUdpPort);
    connect(this, &RemoverManager::setVideoRemoverUdpPort, _videoRemover, &Remover::setUdpPort);
    connect(_dataRemover, &Remover::udpPortChanged, this, &RemoverManager::dataRemoverPortChanged);
    connect(_videoRemover, &Remover::udpPortChanged, this, &RemoverManager::videoRemoverPortChanged);
    _dataThread.start();
    _videoThread.start();
}

RemoverManager::~RemoverManager()
{
    close();
}

// Asks each event loop to end and blocks until its thread has finished, data first, then video. A
// repeated call returns at once, which matters because QML may call this before the destructor
// does.
void RemoverManager::close()
{
    for (QThread *thread : {&_dataThread, &_videoThread}) {
        thread->quit();
        thread->wait();
    }
}

QString RemoverManager::userCid() const
{
    // Never a null text: it would be bound as NULL, which equals no row.
    const QString cid = _user ? _user->userCID() : QString();
    return cid.isNull() ? QString::fromLatin1("") : cid;
}

static QVariantList toVariants(const QList<RemoverInformation *> &rows)
{
    QVariantList list;
    for (RemoverInformation *row : rows) {
        list << QVariant::fromValue(row);
    }
    return list;
}

QVariantList RemoverManager::dataRemoversInfo() const
{
    return toVariants(_dataRows);
}

QVariantList RemoverManager::videoRemoversInfo() const
{
    return toVariants(_videoRows);
}

// Any type other than VideoTransmitType selects the data list; emitRowsChanged() and list() make
// the same choice, so the signal matches the list that changed.
QList<RemoverInformation *> RemoverManager::rows(int type) const
{
    return type == RemoverInformation::VideoTransmitType ? _videoRows : _dataRows;
}

void RemoverManager::emitRowsChanged(int type)
{
    if (type == RemoverInformation::VideoTransmitType) {
        emit videoRemoversInfoChanged();
    } else {
        emit dataRemoversInfoChanged();
    }
}

// Checks ip, port and duplicates, inserts, reads the new id back and lists the row last; an early
// stop returns false with the lists unchanged. A bad ip and a duplicate are also told by signal, a
// bad port is only logged.
bool RemoverManager::addRemover(const QString &protocol, const QString &ip, const QString &port, QString note,
                                const QString &deviceCid, int type, int videoQuality, uchar channel)
{
    if (!ipWellFormed(ip)) {
        qCWarning(lcRemover) << "ip格式输入有误, 忽略本次操作";
        emit errorIp(type, QStringLiteral("ip地址格式错误"));
        return false;
    }
    bool isNumber = false;
    // The conversion fails for an empty text, for "80a" and for "-1". The number serves the checks
    // alone: the port is stored as the text given.
    const uint portNumber = port.toUInt(&isNumber);
    if (!isNumber) {
        qCWarning(lcRemover) << "端口设置有误， 忽略本次操作";
        return false;
    }
    // The text "0" passes the number check above and is stopped here.
    if ((portNumber & 0xFFFF) == 0) {
        qCWarning(lcRemover) << "端口取值范围不在[0, 65535]区间内， 忽略本次操作";
        return false;
    }
    // Done before the insert, so that the stored row and the listed object carry the same note.
    if (note.isEmpty()) {
        note = deviceCid;
    }
    const QString uid = userCid();

    QSqlQuery duplicate(database());
    duplicate.prepare(QLatin1String(FindEqualRow));
    duplicate.bindValue(QStringLiteral(":protocol"), protocol);
    duplicate.bindValue(QStringLiteral(":ip"), ip);
    duplicate.bindValue(QStringLiteral(":port"), port);
    duplicate.bindValue(QStringLiteral(":cid"), deviceCid);
    duplicate.bindValue(QStringLiteral(":type"), type);
    duplicate.bindValue(QStringLiteral(":channel"), channel);
    duplicate.bindValue(QStringLiteral(":uid"), uid);
    if (!run(duplicate, "Cannot query remover index: ")) {
        return false;
    }
    // One hit is enough. The index sent is a fixed 0, not the position of the equal row.
    if (duplicate.next()) {
        emit sameTransmitContent(0, type, QStringLiteral("传输已经存在，请重新输入"));
        return false;
    }

    QSqlQuery insert(database());
    insert.prepare(QLatin1String(InsertRow));
    insert.bindValue(QStringLiteral(":protocol"), protocol);
    insert.bindValue(QStringLiteral(":ip"), ip);
    insert.bindValue(QStringLiteral(":port"), port);
    insert.bindValue(QStringLiteral(":cid"), deviceCid);
    insert.bindValue(QStringLiteral(":type"), type);
    insert.bindValue(QStringLiteral(":channel"), channel);
    insert.bindValue(QStringLiteral(":note"), note);
    insert.bindValue(QStringLiteral(":uid"), uid);
    insert.bindValue(QStringLiteral(":enable"), true);
    if (!run(insert, "Cannot create new remover: ")) {
        return false;
    }
    // Later edits, toggles and deletions find the stored row by this id, so the object is not
    // listed without it.
    QSqlQuery last(database());
    last.prepare(QLatin1String(LastRowId));
    if (!run(last, "Failed to get last insert id: ") || !last.next()) {
        return false;
    }

    auto *row = new RemoverInformation(_user, this);
    row->setId(last.value(0).toUInt());
    row->setType(type == RemoverInformation::VideoTransmitType ? RemoverInformation::VideoTransmitType
                                                               : RemoverInformation::DataTransmitType);
    row->setProtocol(protocol);
    row->setIp(ip);
    row->setPort(port);
    row->setNote(note);
    row->setChannel(channel);
    row->setVideoQuality(videoQuality);
    row->setEnable(true);
    row->setCid(deviceCid);
    // Comes after the setters, because list() reads the row's type and online state.
    list(row);
    return true;
}

void RemoverManager::list(RemoverInformation *row)
{
    QList<RemoverInformation *> &rows =
        row->type() == RemoverInformation::VideoTransmitType ? _videoRows : _dataRows;
    // The place is chosen once, when the row is listed: the newest online row comes first, an
    // offline one last.
    if (row->deviceIsOnline()) {
        rows.prepend(row);
    } else {
        rows.append(row);
    }
    emitRowsChanged(row->type());
}

// The index counts within the list of the given type: 2 with the video type means the third video
// row. The row keeps its list and position, and each outcome, a bad index included, is sent as
// editTrasmitSetting besides being returned.
bool RemoverManager::updateRemover(int index, int type, const QString &protocol, const QString &ip,
                                   const QString &port, const QString &note, const QString &deviceCid,
                                   uchar channel)
{
    QList<RemoverInformation *> &rows =
        type == RemoverInformation::VideoTransmitType ? _videoRows : _dataRows;
    if (index < 0 || index >= rows.size()) {
        emit editTrasmitSetting(false);
        return false;
    }
    RemoverInformation *row = rows.at(index);
    QSqlQuery update(database());
    update.prepare(QLatin1String(UpdateRow));
    update.bindValue(QStringLiteral(":ip"), ip);
    update.bindValue(QStringLiteral(":port"), port);
    update.bindValue(QStringLiteral(":cid"), deviceCid);
    update.bindValue(QStringLiteral(":type"), type);
    update.bindValue(QStringLiteral(":channel"), channel);
    update.bindValue(QStringLiteral(":note"), note);
    // An edit does not switch the row on or off, so its present state is written back.
    update.bindValue(QStringLiteral(":enable"), row->enable());
    update.bindValue(QStringLiteral(":id"), row->id());
    const bool success = run(update, "Failed to update remover: ");
    if (success) {
        row->setProtocol(protocol);
        row->setIp(ip);
        row->setPort(port);
        row->setNote(note);
        row->setChannel(channel);
        row->setCid(deviceCid);
        emitRowsChanged(type);
    }
    emit editTrasmitSetting(success);
    return success;
}

void RemoverManager::deleteRemoverByIndex(int index, int type)
{
    QList<RemoverInformation *> &rows =
        type == RemoverInformation::VideoTransmitType ? _videoRows : _dataRows;
    // A bad index ends silently here, while updateRemover() reports it by signal.
    if (index < 0 || index >= rows.size()) {
        return;
    }
    QSqlQuery remove(database());
    remove.prepare(QLatin1String(DeleteRow));
    remove.bindValue(QStringLiteral(":id"), rows.at(index)->id());
    remove.bindValue(QStringLiteral(":uid"), userCid());
    if (!run(remove, "Failed to delete remover: ")) {
        return;
    }
    // The row leaves the list before the signal, so that handlers reading the list no longer meet
    // it. Its destruction waits for the event loop, so code still using it in the current call can
    // finish.
    rows.takeAt(index)->deleteLater();
    emitRowsChanged(type);
}

// Toggles rather than sets: the opposite of the current flag is stored, and the object follows
// once that has succeeded, so the two stay equal.
void RemoverManager::setRemoverEnable(RemoverInformation *info)
{
    if (!info) {
        return;
    }
    QSqlQuery update(database());
    update.prepare(QLatin1String(UpdateEnable));
    update.bindValue(QStringLiteral(":enable"), !info->enable());
    update.bindValue(QStringLiteral(":id"), info->id());
    if (run(update, "Failed to update remover enable: ")) {
        info->setEnable(!info->enable());
    }
}

// Clears the transmit flag on each video row of this device channel. The enable flag, which
// handleVideoData() tests, is not set here.
void RemoverManager::videoClose(QByteArray cid, uchar channel)
{
    for (RemoverInformation *row : qAsConst(_videoRows)) {
        if (row->cid().toUtf8() == cid && row->channel() == channel) {
            row->setTransmitFlag(false);
        }
    }
}

void RemoverManager::setRemoverPort(ushort port, int type)
{
    if (type == RemoverInformation::VideoTransmitType) {
        emit setVideoRemoverUdpPort(port);
    } else {
        emit setDataRemoverUdpPort(port);
    }
}

// Emits once per matching enabled row, so two enabled rows with the same CID and different ports
// pass the same packet on twice. The CID arrives as bytes, hence the conversion before comparing.
void RemoverManager::handleMavlinkData(QByteArray cid, QByteArray data)
{
    for (RemoverInformation *row : qAsConst(_dataRows)) {
        if (row->enable() && row->cid().toUtf8() == cid) {
            emit tramsmitData(row, data, QStringLiteral("data"));
        }
    }
}

// Works like handleMavlinkData(), but the channel must match too, as one device can have several
// cameras.
void RemoverManager::handleVideoData(QByteArray cid, uchar channel, QByteArray data)
{
    for (RemoverInformation *row : qAsConst(_videoRows)) {
        if (row->enable() && row->cid().toUtf8() == cid && row->channel() == channel) {
            emit tramsmitVideo(row, data, QStringLiteral("video"));
        }
    }
}

void RemoverManager::dataEnabledChanged(QByteArray cid, bool enabled)
{
    for (RemoverInformation *row : qAsConst(_dataRows)) {
        if (row->cid().toUtf8() == cid) {
            row->setTransmitFlag(enabled);
        }
    }
}

void RemoverManager::removerUDPPortChanged(bool success, ushort port)
{
    emit dataRemoverPortChanged(success, port);
}

// The quality goes into the row object alone; none of the SQL statements above has a column for
// it.
void RemoverManager::videoQualityChanged(RemoverInformation *info, int quality)
{
    if (info) {
        info->setVideoQuality(quality);
    }
}

void RemoverManager::videoDeviceOnlineStatusChanged(QByteArray, bool online)
{
    emit cameraOffLine(!online);
}

// Going offline clears the transmit flags of the device's data rows; coming online sets nothing
// here, as that takes dataEnabledChanged() with true.
void RemoverManager::dataDeviceOnlineStatusChanged(QByteArray cid, bool online)
{
    if (!online) {
        dataEnabledChanged(cid, false);
    }
}
