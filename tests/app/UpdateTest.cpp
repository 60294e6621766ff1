// The update check and download against a local HTTP server
// (update_server.py, Python's http.server on a free loopback port): versions
// newer, equal and older, documents and transfers that fail, and a package
// that is handed over only with the version document's SHA-256. The
// package is never run: the opener and the shutdown are fakes that record.
#include "AppSettings.h"
#include "Http2File.h"
#include "UpdateManager.h"
#include "UpdateServer.h"
#include "file_size_limit.h"
#include "free_port.h"

#include "qt_printers.h"
#include "qt_wait.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

namespace {

// The upper bound on waits for a signal, not a delay: a wait ends as soon as its condition holds.
// It has to stay well above the manager's 2000 in SetUp(), or rows that stall would run out of
// waiting before checkFailed or downloadFailed arrives.
constexpr int Wait = 20000; // ms: generous, for a loaded machine
// The running version handed to each check. Versions in the rows below are picked relative to it,
// so changing it means going through their expected results again.
const QString Current = QStringLiteral("2.2.0");

QByteArray sha256Hex(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

// Fresh content per call, so a file left by an earlier test or row cannot pass for the current
// package: its SHA-256 would differ.
QByteArray randomBytes(int size)
{
    // Left uninitialized because the loop overwrites each byte before the array is returned.
    QByteArray data(size, Qt::Uninitialized);
    for (char &c : data) {
        // The bound is exclusive, so the values run from 0 to 255 and the packages contain zero
        // bytes and line ends as well as text.
        c = char(QRandomGenerator::global()->bounded(256));
    }
    return data;
}

// A port nothing listens on.
int closedPort()
{
    return testports::freePort();
}

// One HTTP server and one served folder are shared by the suite, while each test gets a new
// manager and an empty download folder. A typical test calls offer() to put a package and its
// document in the folder, checkNewer() to make the manager learn of it, then download(); the order
// matters, since a download with no check before it is refused. What the manager would open or
// shut down ends up in `opened` and `events`.
class UpdateTest : public ::testing::Test
{
protected:
    // Runs once, before the first test of the suite. The outcome is stored rather than reported
    // here, and SetUp() turns it into a skip or a failure for each test: a missing python3 goes to
    // skipReason, a missing folder or a server that did not start goes to startError.
    static void SetUpTestSuite()
    {
        // Created even when the folder turns out invalid, so the pointer is set whichever branch
        // follows and the tear-down has one object to delete.
        server = new UpdateServer;
        QString why;
        if (!root.isValid()) {
            startError = QStringLiteral("no temporary folder");
        } else if (!server->start(root.path(), &why)) {
            (server->unavailable() ? skipReason : startError) = why;
        }
    }
    static void TearDownTestSuite()
    {
        // The destructor kills the Python process and waits up to 5 seconds for it, so the server
        // is gone before the static `root` removes its folder at program exit.
        delete server;
        server = nullptr;
    }

    void SetUp() override
    {
        // Skipping comes first: without python3 the tests cannot run, which is no failure. A
        // server that is installed but does not start fails the test in the next step.
        if (!skipReason.isEmpty()) {
            GTEST_SKIP() << skipReason.toStdString();
        }
        ASSERT_TRUE(startError.isEmpty()) << "the update server did not start: " << startError.toStdString();
        // Several tests compare the folder's whole listing with an exact list, so packages of the
        // test before must be gone.
        QDir(Http2File::downloadDirectoryPath()).removeRecursively();
        // The short time-out lets the "stall" and "half/" addresses end in a failure within Wait.
        // A new manager also means that no version, document or install mode carries over from
        // another test.
        manager = std::make_unique<UpdateManager>(nullptr, UpdateManager::Timings{2000});
        // With OfferPackage a finished download calls the opener and the program goes on; with
        // RunInstaller the shutdown follows the opener. Tests that need the second mode set it
        // themselves.
        manager->setInstallMode(UpdateManager::OfferPackage);
        // Stands in for the desktop or the installer start. openerResult is read at the time of
        // the call, so a test can make a later hand-over fail by changing the member, with no need
        // to set a new opener.
        manager->setPackageOpener([this](const QString &path) {
            opened.append(path);
            events.append(QStringLiteral("open"));
            return openerResult;
        });
        // Shares `events` with the opener, which is what lets a test check that "open" comes
        // before "shutdown".
        manager->setShutdown([this] { events.append(QStringLiteral("shutdown")); });
        // Asked through the member as well, so a test can switch the language between two checks
        // of the same manager.
        manager->setEnglishQuery([this] { return english; });
    }

    // Puts a file in the served folder, replacing one of the same name. The file is closed when
    // the function returns, so its content is complete before a request can ask for it.
    static void writeFile(const QString &name, const QByteArray &data)
    {
        QFile file(root.filePath(name));
        // A failed ASSERT leaves this helper but not its caller: the test is marked as failed and
        // still runs on.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(data);
    }

    // Writes a version document; keys with an empty value are left out.
    static QString document(const QString &name, const QString &version, const QString &url = QString(),
                            const QByteArray &sha = QByteArray())
    {
        QJsonObject object;
        // The test is for null, not for empty: QString() leaves the key out, while an empty string
        // that is not null is written as an empty value. AnnouncesOnlyANewerVersion relies on the
        // difference to cover both cases.
        if (!version.isNull()) {
            object.insert(QStringLiteral("version"), version);
        }
        if (!url.isNull()) {
            object.insert(QStringLiteral("url"), url);
        }
        if (!sha.isNull()) {
            object.insert(QStringLiteral("sha256"), QString::fromLatin1(sha));
        }
        // Two lines per language, a number that FailedCheckAnnouncesNothingAndKeepsWhatWasKnown
        // counts on when it expects a description of size 2.
        object.insert(QStringLiteral("ch-content"),
                      QJsonArray{QStringLiteral("修复若干问题"), QStringLiteral("提升稳定性")});
        object.insert(QStringLiteral("en-content"),
                      QJsonArray{QStringLiteral("Fixes"), QStringLiteral("Stability")});
        writeFile(name, QJsonDocument(object).toJson());
        return server->url(name);
    }

    // A check of `documentUrl` that ends in needToUpdate; false otherwise.
    bool checkNewer(const QString &documentUrl)
    {
        // The spies are connected before the check starts, so a signal sent from within
        // checkForUpdate() is counted too.
        QSignalSpy need(manager.get(), &UpdateManager::needToUpdate);
        QSignalSpy needless(manager.get(), &UpdateManager::needlessUpdate);
        QSignalSpy failed(manager.get(), &UpdateManager::checkFailed);
        manager->checkForUpdate(Current, documentUrl);
        (void)kestrow_test::waitFor([&] { return need.count() + needless.count() + failed.count() > 0; }, Wait);
        // False covers an older version, a failed check and a wait that ran out alike. A test that
        // has to tell these apart needs spies of its own.
        return need.count() == 1;
    }

    // A package served as `name`, with a document announcing 3.0.0 that
    // points at `path` (default: the package) and gives `sha` (default: the
    // package's SHA-256).
    struct Package
    {
        // Kept in memory so that a test can compare the saved file with what was served.
        QByteArray data;
        QString documentUrl;
    };
    // `name` is the file in the served folder, `path` the address the document gives. With name
    // "chunkless.bin" and path "nolength/chunkless.bin", the bytes are written to chunkless.bin,
    // the document to doc-chunkless.bin.json, and its url ends in /nolength/chunkless.bin, so the
    // server can treat the same file in a special way.
    Package offer(const QString &name, int size = 300000, const QString &path = QString(),
                  const QByteArray &sha = QByteArray())
    {
        Package package{randomBytes(size), QString()};
        writeFile(name, package.data);
        package.documentUrl =
            document(QStringLiteral("doc-%1.json").arg(name), QStringLiteral("3.0.0"),
                     server->url(path.isNull() ? name : path), sha.isNull() ? sha256Hex(package.data) : sha);
        return package;
    }

    // Runs a download to its end: true when it was handed over
    // (packageReady), false when it failed (downloadFailed).
    bool download(QString *reason = nullptr)
    {
        // As in checkNewer(), the spies must exist before the call: a refused download reports its
        // failure before downloadUpdatePackage() returns.
        QSignalSpy ready(manager.get(), &UpdateManager::packageReady);
        QSignalSpy failed(manager.get(), &UpdateManager::downloadFailed);
        manager->downloadUpdatePackage();
        (void)kestrow_test::waitFor([&] { return ready.count() + failed.count() > 0; }, Wait);
        // `reason` is written only on a failure that was reported. It stays as it was after a
        // success or when the wait runs out, so a non-empty text proves that downloadFailed came.
        if (reason && failed.count() > 0) {
            *reason = failed.first().first().toString();
        }
        return ready.count() == 1;
    }

    static QStringList downloadFolderEntries()
    {
        // Hidden and system entries are included so that a partial file with a leading dot would
        // show up. A folder that does not exist gives an empty list too, which counts as nothing
        // left behind.
        return QDir(Http2File::downloadDirectoryPath())
            .entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    static QByteArray readFile(const QString &path)
    {
        QFile file(path);
        // A file that cannot be opened reads as empty, which makes a comparison with a package's
        // bytes fail instead of needing a separate check.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static QTemporaryDir root;
    static UpdateServer *server;
    // Filled once by SetUpTestSuite() and then read by each SetUp(); at most one of the two
    // strings is set.
    static QString skipReason;
    static QString startError;

    // Held by pointer so that SetUp() can build a new one per test and
    // CancelStopsTheTransferAndLeavesNothing can swap in one with another time-out.
    std::unique_ptr<UpdateManager> manager;
    // Paths given to the opener, in order. Tests with several rows clear it per row, since it
    // would otherwise show the hand-over of the row before.
    QStringList opened;
    QStringList events;
    bool openerResult = true;
    bool english = false;
};

QTemporaryDir UpdateTest::root;
UpdateServer *UpdateTest::server = nullptr;
QString UpdateTest::skipReason;
QString UpdateTest::startError;

TEST(UpdateVersionTest, NewerComparesThreeNumbersInTurn)
{
    struct Row
    {
        const char *candidate;
        bool newer;
    };
    // Against 2.2.0.
    const Row rows[] = {
        {"2.2.1", true},  {"2.3.0", true},   {"3.0.0", true},  {"2.10.0", true}, // numbers, not text
        {"3", true},      {"2.3", true},     {"2.2.0", false}, {"2.2", false},   {"2.2.0.9", false},
        {"1.9.9", false}, {"2.1.99", false}, {"", false},      {"x.y.z", false}, {"2.2.x", false},
    };
    for (const Row &row : rows) {
        // The candidate comes first and the running version second; swapped, the equal rows would
        // still pass and hide the mistake.
        EXPECT_EQ(Http2File::isNewerVersion(QLatin1String(row.candidate), Current), row.newer)
            << row.candidate;
    }
    // A running version with fewer parts: the missing ones are 0.
    EXPECT_TRUE(Http2File::isNewerVersion(QStringLiteral("2.0.1"), QStringLiteral("2")));
    EXPECT_FALSE(Http2File::isNewerVersion(QStringLiteral("2.0.0"), QStringLiteral("2")));
}

TEST(UpdateVersionTest, IgnoredVersionComparesPartByPart)
{
    UpdateManager manager;
    // Starts from a missing settings file, so that an ignored version stored earlier cannot answer
    // the first question.
    QFile::remove(AppSettings::settingsFilePath());
    EXPECT_FALSE(manager.isIgnoreVersion(QStringLiteral("2.2.1"))) << "nothing stored";
    manager.ignoreVersion(QStringLiteral("2.2.1"));
    EXPECT_EQ(AppSettings::ignoreVersion(), QStringLiteral("2.2.1"));
    EXPECT_TRUE(manager.isIgnoreVersion(QStringLiteral("2.2.1")));
    // Parts are compared as numbers: "02" is 2, so this is the same version as 2.2.1.
    EXPECT_TRUE(manager.isIgnoreVersion(QStringLiteral("2.02.1")));
    // Stricter than isNewerVersion(): the number of parts counts here, so four parts do not match
    // the three that were stored.
    EXPECT_FALSE(manager.isIgnoreVersion(QStringLiteral("2.2.1.0")));
    EXPECT_FALSE(manager.isIgnoreVersion(QStringLiteral("2.2.2")));
}

TEST(UpdateVersionTest, UpdateUrlIsASettingWithADefault)
{
    QFile::remove(AppSettings::settingsFilePath());
    EXPECT_EQ(AppSettings::updateUrl(), QLatin1String(AppSettings::DefaultUpdateUrl));
    EXPECT_TRUE(AppSettings::updateUrl().endsWith(QLatin1String("/kestrowtransmission/update.json")));
    AppSettings::setUpdateUrl(QStringLiteral("https://updates.example.org/k/update.json"));
    EXPECT_EQ(AppSettings::updateUrl(), QStringLiteral("https://updates.example.org/k/update.json"));
    // The address set above is in the settings file, and removing the file brings the default back
    // for tests that run later.
    QFile::remove(AppSettings::settingsFilePath());
}

TEST_F(UpdateTest, AnnouncesOnlyANewerVersion)
{
    struct Row
    {
        const char *version; // null: no "version" key
        bool newer;
    };
    const Row rows[] = {{"2.2.1", true}, {"2.10.0", true}, {"3", true}, {"2.2.0", false},
                        {"2.2", false},  {"1.9.9", false}, {"", false}, {nullptr, false}};
    // Numbers the documents, so that a row cannot be answered with the document of the row before
    // it.
    int n = 0;
    for (const Row &row : rows) {
        const QString url = document(QStringLiteral("versions-%1.json").arg(n++),
                                     row.version ? QString::fromUtf8(row.version) : QString());
        QSignalSpy need(manager.get(), &UpdateManager::needToUpdate);
        QSignalSpy needless(manager.get(), &UpdateManager::needlessUpdate);
        manager->checkForUpdate(Current, url);
        // A missing or empty version has to end in needlessUpdate: checkFailed is not among the
        // signals waited for, so a check that failed would run into the time limit here.
        ASSERT_EVENTUALLY(need.count() + needless.count() == 1, Wait)
            << (row.version ? row.version : "(none)");
        EXPECT_EQ(need.count(), row.newer ? 1 : 0) << (row.version ? row.version : "(none)");
    }
}

TEST_F(UpdateTest, NewVersionCarriesItsLinesInTheUsersLanguage)
{
    const QString url = document(QStringLiteral("lines.json"), QStringLiteral("2.3.0"));
    QSignalSpy description(manager.get(), &UpdateManager::updateDescriptionChanged);
    QSignalSpy version(manager.get(), &UpdateManager::newVersionChanged);
    ASSERT_TRUE(checkNewer(url));
    EXPECT_EQ(manager->newVersion(), QStringLiteral("2.3.0"));
    EXPECT_EQ(manager->updateDescription(),
              (QStringList{QStringLiteral("修复若干问题"), QStringLiteral("提升稳定性")}));
    // Counted before the second check below, which changes the description again.
    EXPECT_EQ(description.count(), 1);
    EXPECT_EQ(version.count(), 1);

    // The language is asked for as a check is handled, so the same document has to be checked once
    // more for the English lines to appear.
    english = true;
    ASSERT_TRUE(checkNewer(url));
    EXPECT_EQ(manager->updateDescription(),
              (QStringList{QStringLiteral("Fixes"), QStringLiteral("Stability")}));
}

TEST_F(UpdateTest, FailedCheckAnnouncesNothingAndKeepsWhatWasKnown)
{
    // Gives the manager something to lose: 2.5.0 and its two lines must survive each failure
    // below.
    ASSERT_TRUE(checkNewer(document(QStringLiteral("known.json"), QStringLiteral("2.5.0"))));
    // Both broken documents mention 9.0.0, which is newer than the known 2.5.0. Had the manager
    // taken a version from either, newVersion() would show it.
    writeFile(QStringLiteral("malformed.json"), "{\"version\": \"9.0.0\", ");
    writeFile(QStringLiteral("array.json"), "[\"9.0.0\"]");
    struct Row
    {
        const char *what;
        QString url;
    };
    // The failures happen at different stages: in reading the document, in the HTTP status, in an
    // answer that does not come, in the connection, and in the address itself, which has no scheme
    // or host.
    const Row rows[] = {
        {"malformed document", server->url(QStringLiteral("malformed.json"))},
        {"not an object", server->url(QStringLiteral("array.json"))},
        {"HTTP 404", server->url(QStringLiteral("missing.json"))},
        {"HTTP 500", server->url(QStringLiteral("status/500"))},
        {"no answer (time-out)", server->url(QStringLiteral("stall"))},
        {"connection refused", QStringLiteral("http://127.0.0.1:%1/update.json").arg(closedPort())},
        {"not an address", QStringLiteral("update.json")},
    };
    for (const Row &row : rows) {
        QSignalSpy need(manager.get(), &UpdateManager::needToUpdate);
        QSignalSpy needless(manager.get(), &UpdateManager::needlessUpdate);
        QSignalSpy failed(manager.get(), &UpdateManager::checkFailed);
        manager->checkForUpdate(Current, row.url);
        ASSERT_EVENTUALLY(failed.count() == 1, Wait) << row.what;
        // Lets signals still waiting in the event queue be delivered, so a late needToUpdate after
        // checkFailed would be seen.
        QCoreApplication::processEvents();
        EXPECT_EQ(need.count() + needless.count(), 0) << row.what;
        EXPECT_EQ(manager->newVersion(), QStringLiteral("2.5.0")) << row.what;
        EXPECT_EQ(manager->updateDescription().size(), 2) << row.what;
    }
}

TEST_F(UpdateTest, CheckClearsNextTimeUpdateFirst)
{
    // Set before the connections are made, so this change to true is not recorded and `order`
    // starts with what the check does.
    manager->setNextTimeUpdate(true);
    QStringList order;
    QObject::connect(manager.get(), &UpdateManager::nextTimeUpdateChanged,
                     [&](bool value) { order.append(QStringLiteral("nextTimeUpdate=%1").arg(value)); });
    QObject::connect(manager.get(), &UpdateManager::needToUpdate,
                     [&] { order.append(QStringLiteral("needToUpdate")); });
    ASSERT_TRUE(checkNewer(document(QStringLiteral("next.json"), QStringLiteral("2.2.1"))));
    // The flag must already be false when needToUpdate is sent, so that a receiver reading it at
    // that moment does not find the old value. The 0 is the bool false as arg() prints it.
    EXPECT_EQ(order, (QStringList{QStringLiteral("nextTimeUpdate=0"), QStringLiteral("needToUpdate")}));
    EXPECT_FALSE(manager->nextTimeUpdate());
}

TEST_F(UpdateTest, VerifiedPackageIsOfferedNotRun)
{
    const Package package = offer(QStringLiteral("kestrow_3.0.0_amd64.deb"));
    ASSERT_TRUE(checkNewer(package.documentUrl));
    // Connected after the check, so the counts below belong to the download alone.
    QSignalSpy progress(manager.get(), &UpdateManager::progressValueChanged);
    QSignalSpy confirm(manager.get(), &UpdateManager::showConfirmWindow);
    QSignalSpy finished(manager.get(), &UpdateManager::downloadFinished);
    QSignalSpy downloading(manager.get(), &UpdateManager::isDownloadingChanged);
    QString why;
    ASSERT_TRUE(download(&why)) << why.toStdString();

    // The saved name is the last part of the package's address.
    const QString path = Http2File::downloadDirectoryPath() + QStringLiteral("/kestrow_3.0.0_amd64.deb");
    EXPECT_EQ(opened, QStringList{path});
    EXPECT_EQ(events, QStringList{QStringLiteral("open")}) << "offered, and the program goes on";
    EXPECT_EQ(readFile(path), package.data);
    EXPECT_EQ(downloadFolderEntries(), QStringList{QStringLiteral("kestrow_3.0.0_amd64.deb")});
    // In Qt's permission flags 0x0070 are the group's bits and 0x0007 those of others; the result
    // 0 means that neither may read, write or enter.
    EXPECT_EQ(QFileInfo(Http2File::downloadDirectoryPath()).permissions() & 0x0077, 0)
        << "the download folder is the user's alone";
    EXPECT_FALSE(manager->isDownloading());
    // One change to true at the start and one back to false at the end.
    EXPECT_EQ(downloading.count(), 2);
    EXPECT_EQ(confirm.count(), 1);
    EXPECT_EQ(finished.count(), 1);
    // Progress is reported at intervals, so the number of signals depends on the machine. The last
    // one is fixed: received and total both equal the package's size.
    ASSERT_GE(progress.count(), 1);
    EXPECT_EQ(progress.last().at(0).toLongLong(), package.data.size());
    EXPECT_EQ(progress.last().at(1).toLongLong(), package.data.size());
    // A percentage, not a byte count: 300000 bytes have arrived by now and the value is 100.
    EXPECT_EQ(manager->downloader()->currentReadBytes(), 100);
    EXPECT_TRUE(manager->downloader()->finishDownLoadFile());
}

TEST_F(UpdateTest, VerifiedInstallerIsStartedThenTheProgramShutsDown)
{
    // Has to be set before the download, because the hand-over follows as soon as the package is
    // verified.
    manager->setInstallMode(UpdateManager::RunInstaller);
    const Package package = offer(QStringLiteral("KestrowTransmission-3.0.0.exe"), 5000);
    ASSERT_TRUE(checkNewer(package.documentUrl));
    ASSERT_TRUE(download());
    EXPECT_EQ(events, (QStringList{QStringLiteral("open"), QStringLiteral("shutdown")}));
    EXPECT_TRUE(manager->isDownloading()) << "the program is ending";

    // An installer that cannot be started does not end the program.
    events.clear();
    openerResult = false;
    QSignalSpy failed(manager.get(), &UpdateManager::downloadFailed);
    // Repeats the hand-over for the package already on disk, without another download. With the
    // opener now returning false, the shutdown must not follow and the download state is ended.
    manager->installAccepted();
    EXPECT_EQ(events, QStringList{QStringLiteral("open")});
    EXPECT_EQ(failed.count(), 1);
    EXPECT_FALSE(manager->isDownloading());
}

// Each row must end in a reported failure with an empty folder, whether the package was refused
// before a request or spoiled on the way.
TEST_F(UpdateTest, FailedDownloadsHandNothingOver)
{
    struct Row
    {
        const char *what;
        QString path;   // what the document's url names on the server
        QByteArray sha; // null: the package's own
        bool requested; // whether the package is asked for at all
    };
    // A checksum that is missing or not hex is refused before the package is requested, hence
    // false in the last column. The 64 'z' have the right length for SHA-256 and fail on their
    // characters. The mismatch row has a well-formed checksum of other data, so the fault shows
    // only after the transfer.
    const Row rows[] = {
        {"checksum mismatch", QStringLiteral("bad-sum.bin"), sha256Hex("something else"), true},
        {"no checksum in the document", QStringLiteral("no-sum.bin"), QByteArray(""), false},
        {"checksum not hex", QStringLiteral("odd-sum.bin"), QByteArray(64, 'z'), false},
        {"truncated (Content-Length larger than the body)", QStringLiteral("truncated/cut.bin"), QByteArray(),
         true},
        {"HTTP 404", QStringLiteral("gone.bin"), QByteArray(), true},
        {"HTTP 500", QStringLiteral("status/500"), QByteArray(), true},
        {"stops half-way (time-out)", QStringLiteral("half/slow.bin"), QByteArray(), true},
        {"no file name", QString(), QByteArray(), false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        opened.clear();
        // The served file lies directly in the folder under the last part of the path:
        // "truncated/cut.bin" is stored as cut.bin.
        const QString name = QFileInfo(row.path).fileName();
        Package package{randomBytes(200000), QString()};
        // gone.bin is left unwritten on purpose, which is what makes the server answer 404.
        if (!name.isEmpty() && row.path != QLatin1String("gone.bin")) {
            writeFile(name, package.data);
        }
        // Null and empty differ here: a null checksum is replaced by the package's own, while an
        // empty one stays empty and leaves the key out of the document.
        const QByteArray sha = row.sha.isNull() ? sha256Hex(package.data) : row.sha;
        const QString url =
            row.path.isEmpty() ? server->url(QStringLiteral("folder/")) : server->url(row.path);
        QJsonObject object{{QStringLiteral("version"), QStringLiteral("3.0.0")},
                           {QStringLiteral("url"), url}};
        if (!sha.isEmpty()) {
            object.insert(QStringLiteral("sha256"), QString::fromLatin1(sha));
        }
        writeFile(QStringLiteral("failing.json"), QJsonDocument(object).toJson());
        ASSERT_TRUE(checkNewer(server->url(QStringLiteral("failing.json"))));

        // Counted after the check, because fetching the document is a request as well and must not
        // be taken for one of the package.
        const int before = server->requests().size();
        QSignalSpy downloading(manager.get(), &UpdateManager::isDownloadingChanged);
        QSignalSpy confirm(manager.get(), &UpdateManager::showConfirmWindow);
        QString why;
        EXPECT_FALSE(download(&why));
        EXPECT_FALSE(why.isEmpty());
        EXPECT_TRUE(opened.isEmpty());
        EXPECT_TRUE(events.isEmpty());
        EXPECT_EQ(confirm.count(), 0);
        EXPECT_FALSE(manager->isDownloading());
        // Holds for the rows refused without a request too: they also go through the downloading
        // state and back.
        EXPECT_EQ(downloading.count(), 2) << "started, then ended";
        EXPECT_EQ(downloadFolderEntries(), QStringList()) << "no package and no partial file is left";
        EXPECT_EQ(server->requests().size() > before, row.requested);
    }
}

// A disk that fills up as the package is saved: the last bytes, which wait
// in the file's buffer until it is committed, cannot be written, and the cut
// package must not be handed over as if whole (its checksum is taken over the
// bytes received, not over the file).
TEST_F(UpdateTest, APackageThatCannotBeSavedWholeIsNotHandedOver)
{
    // Where the disk fills up depends on how the transfer's chunks met the
    // file's buffer: every limit within the package's last 20 kB is tried.
    constexpr int Size = 100000;
    // The limits are 80000, 81999 and so on up to 99990, eleven in total. The last one leaves the
    // file just 10 bytes short, the case in which nearly everything has been written before the
    // failure.
    for (int room = Size - 20000; room < Size; room += 1999) {
        SCOPED_TRACE(room);
        const QString name = QStringLiteral("kestrow_3.0.%1_amd64.deb").arg(room);
        const Package package = offer(name, Size);
        // Done before the limit is set, so that it affects the saving of the package and not the
        // check.
        ASSERT_TRUE(checkNewer(package.documentUrl));
        opened.clear();
        QString why;
        bool handedOver = true;
        {
            // Confined to the download by the block: offer() writes 100000 bytes, more than
            // `room`, and must be able to do so again in the next round.
            const FileSizeLimit full{rlim_t(room)};
            ASSERT_TRUE(full.ok()) << "cannot lower the file-size limit";
            handedOver = download(&why);
        }
        EXPECT_FALSE(handedOver);
        EXPECT_FALSE(why.isEmpty());
        EXPECT_TRUE(opened.isEmpty());
        EXPECT_EQ(downloadFolderEntries(), QStringList()) << "no package and no partial file is left";
    }
}

TEST_F(UpdateTest, AFileAlreadyUnderThePackagesNameIsNeverTaken)
{
    // The right bytes planted under the expected name, but the server fails:
    // the planted file is not handed over, and it is gone.
    const QByteArray planted = randomBytes(1000);
    // The checksum is that of the planted bytes, so a manager that looked at an existing file
    // first would find it correct. The address ends in status/404, which makes "404" the expected
    // file name.
    writeFile(QStringLiteral("planted.json"),
              QJsonDocument(QJsonObject{{QStringLiteral("version"), QStringLiteral("3.0.0")},
                                        {QStringLiteral("url"), server->url(QStringLiteral("status/404"))},
                                        {QStringLiteral("sha256"), QString::fromLatin1(sha256Hex(planted))}})
                  .toJson());
    ASSERT_TRUE(checkNewer(server->url(QStringLiteral("planted.json"))));
    // SetUp() removed the folder, so it has to be created before a file can be planted in it.
    ASSERT_TRUE(QDir().mkpath(Http2File::downloadDirectoryPath()));
    const QString plantedPath = Http2File::downloadDirectoryPath() + QStringLiteral("/404");
    {
        QFile file(plantedPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(planted);
    }
    EXPECT_FALSE(download());
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(plantedPath));

    // Other bytes under the expected name: the download replaces them.
    const Package package = offer(QStringLiteral("replace.bin"), 3000);
    ASSERT_TRUE(checkNewer(package.documentUrl));
    const QString path = Http2File::downloadDirectoryPath() + QStringLiteral("/replace.bin");
    {
        // The inner block closes the file, so the old bytes are on disk before the download
        // starts.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("old bytes");
    }
    ASSERT_TRUE(download());
    EXPECT_EQ(readFile(path), package.data);
    // Shows that the bytes came from the server and not from the file that was there.
    EXPECT_EQ(server->requests().last(), QStringLiteral("/replace.bin"));
}

TEST_F(UpdateTest, UnknownLengthRedirectAndTinyPackagesAreVerifiedAsAnyOther)
{
    struct Row
    {
        const char *what;
        QString name;
        QString path;
        int size;
    };
    // These transfers are unusual but valid: a size that is not known in advance, an address that
    // leads to another one, and a package of 42 bytes, fewer than a percentage has steps. The null
    // path of the last row makes offer() use the plain name.
    const Row rows[] = {
        {"no Content-Length", QStringLiteral("chunkless.bin"), QStringLiteral("nolength/chunkless.bin"),
         150000},
        {"redirect", QStringLiteral("moved.bin"), QStringLiteral("redirect/moved.bin"), 150000},
        {"under 100 bytes", QStringLiteral("tiny.bin"), QString(), 42},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        opened.clear();
        const Package package = offer(row.name, row.size, row.path);
        ASSERT_TRUE(checkNewer(package.documentUrl));
        QString why;
        ASSERT_TRUE(download(&why)) << why.toStdString();
        // value(0) gives an empty path if nothing was opened; reading that yields no bytes, so the
        // comparison fails instead of going out of range.
        EXPECT_EQ(readFile(opened.value(0)), package.data);
    }
}

TEST_F(UpdateTest, APackageChangedAfterItsDownloadIsNotHandedOver)
{
    manager->setInstallMode(UpdateManager::RunInstaller);
    // An empty function takes the place of the fake, so the hand-over also has to work when no
    // shutdown is set.
    manager->setShutdown({});
    const Package package = offer(QStringLiteral("changed.exe"), 4000);
    ASSERT_TRUE(checkNewer(package.documentUrl));
    ASSERT_TRUE(download());
    ASSERT_EQ(opened.size(), 1);
    {
        QFile file(opened.first());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
        // One byte at the end is enough: the file is now 4001 bytes long and no longer matches the
        // document's SHA-256.
        file.write("X");
    }
    QSignalSpy failed(manager.get(), &UpdateManager::downloadFailed);
    // The checksum must be taken again at this point, from the file on disk. The one made during
    // the download knows nothing of the added byte.
    manager->installAccepted();
    EXPECT_EQ(failed.count(), 1);
    EXPECT_EQ(opened.size(), 1) << "the changed package is not started";
    // The changed package is deleted, not just refused, so it cannot be picked up later.
    EXPECT_EQ(downloadFolderEntries(), QStringList());
}

TEST_F(UpdateTest, CancelStopsTheTransferAndLeavesNothing)
{
    const Package package =
        offer(QStringLiteral("cancelled.bin"), 400000, QStringLiteral("half/cancelled.bin"));
    // The time-out is raised far beyond Wait, so the stalled transfer cannot fail by itself and
    // the cancel is what ends it. The new manager has none of the settings made in SetUp(), hence
    // the opener is set again.
    manager = std::make_unique<UpdateManager>(nullptr, UpdateManager::Timings{600000});
    manager->setPackageOpener([this](const QString &path) {
        opened.append(path);
        return true;
    });
    ASSERT_TRUE(checkNewer(package.documentUrl));
    QSignalSpy failed(manager.get(), &UpdateManager::downloadFailed);
    // Called directly and not through download(), which would wait for an end that this transfer
    // does not reach.
    manager->downloadUpdatePackage();
    // Half the package arrives, then nothing more (Qt reports progress at
    // most every 100 ms, so the downloader's count tells).
    ASSERT_EVENTUALLY(manager->downloader()->packageBytes() >= package.data.size() / 2, Wait);
    manager->cancelDownloading();
    EXPECT_FALSE(manager->isDownloading());
    // A failure signal still in the queue would be delivered here and counted below.
    QCoreApplication::processEvents();
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_EQ(failed.count(), 0) << "a cancel is not a failure";
    EXPECT_EQ(downloadFolderEntries(), QStringList());
}

TEST_F(UpdateTest, DownloadBeforeAnyCheckIsRefused)
{
    QSignalSpy failed(manager.get(), &UpdateManager::downloadFailed);
    manager->downloadUpdatePackage();
    // Read right after the call with no wait: the refusal is reported before
    // downloadUpdatePackage() returns.
    EXPECT_EQ(failed.count(), 1);
    EXPECT_FALSE(manager->isDownloading());
}

TEST_F(UpdateTest, StartUpRemovesPackagesOfAnEarlierRun)
{
    const Package package = offer(QStringLiteral("earlier.bin"), 1000);
    ASSERT_TRUE(checkNewer(package.documentUrl));
    ASSERT_TRUE(download());
    // Makes sure there is something to remove; with an empty folder the last check would pass
    // without proving anything.
    ASSERT_FALSE(downloadFolderEntries().isEmpty());
    // A static call, so start-up can use it before a manager exists.
    UpdateManager::removeDownloadedInstallers();
    EXPECT_EQ(downloadFolderEntries(), QStringList());
}

} // namespace
