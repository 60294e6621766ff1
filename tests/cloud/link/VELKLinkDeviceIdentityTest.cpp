#include "VELKLinkDeviceIdentity.h"
#include "VELKLinkCommonInterface.h"
#include "VELKLinkMessageBase.h"
#include "VELKLinkPlatform.h"
#include "stretched_wait.h"

#include "file_size_limit.h"
#include "qt_log_capture.h"
#include "qt_printers.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QByteArray("<missing>");
    }
    return file.readAll();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(VELKLinkDeviceIdentity::dataFolderPath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Every test starts as a fresh process on a machine without the data folder,
// with scripted sources that record the order in which they are asked.
class DeviceIdentity : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QDir(QDir::homePath() + QStringLiteral("/AppData")).removeRecursively();
        VELKLinkDeviceIdentity::forgetCachedIdentifier();
        install();
    }
    void TearDown() override
    {
        VELKLinkDeviceIdentity::resetSources();
        VELKLinkDeviceIdentity::forgetCachedIdentifier();
    }

    void install()
    {
        VELKLinkDeviceIdentity::Sources sources;
        sources.random = [this] {
            std::lock_guard<std::mutex> lock(mutex);
            asked << QStringLiteral("random");
            ++draws;
            if (slowDraw) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            const quint64 value = randomValues.isEmpty() ? 0 : randomValues.takeFirst();
            return value;
        };
        sources.processorSignature = [this] {
            std::lock_guard<std::mutex> lock(mutex);
            asked << QStringLiteral("cpu");
            return cpu;
        };
        sources.processorIdCommandOutput = [this] {
            std::lock_guard<std::mutex> lock(mutex);
            asked << QStringLiteral("command");
            return command;
        };
        sources.machineUniqueId = [this] {
            std::lock_guard<std::mutex> lock(mutex);
            asked << QStringLiteral("machine");
            return machine;
        };
        sources.currentMSecsSinceEpoch = [this] {
            std::lock_guard<std::mutex> lock(mutex);
            asked << QStringLiteral("time");
            return now;
        };
        VELKLinkDeviceIdentity::setSources(sources);
    }

    static QString uidPath() { return VELKLinkDeviceIdentity::identifierFilePath(); }

    std::mutex mutex;
    QList<quint64> randomValues;
    int draws = 0;
    bool slowDraw = false;
    quint64 cpu = 0;
    QByteArray command;
    QByteArray machine;
    qint64 now = 1700000000000;
    QStringList asked;
};

TEST_F(DeviceIdentity, FileLivesInTheDataFolderUnderHome)
{
    EXPECT_EQ(uidPath(),
              QDir::homePath() + QStringLiteral("/AppData/Local/VELK/KestrowTransmission/Data/uid"));
}

TEST_F(DeviceIdentity, FirstUseCreatesTheFileAndTheNextStartReadsIt)
{
    randomValues = {0x1122334455667788ULL};
    EXPECT_EQ(VELKLinkDeviceIdentity::storedIdentifier(), 0x1122334455667788ULL);
    EXPECT_EQ(readFile(uidPath()), hex("8877665544332211"));

    // Same process: cached, the file is not read again.
    QFile::remove(uidPath());
    EXPECT_EQ(VELKLinkDeviceIdentity::storedIdentifier(), 0x1122334455667788ULL);
    EXPECT_EQ(readFile(uidPath()), QByteArray("<missing>"));

    // Next start: read from the file, nothing drawn.
    writeFile(uidPath(), hex("8877665544332211"));
    VELKLinkDeviceIdentity::forgetCachedIdentifier();
    randomValues = {42};
    EXPECT_EQ(VELKLinkDeviceIdentity::storedIdentifier(), 0x1122334455667788ULL);
    EXPECT_EQ(draws, 1);
}

TEST_F(DeviceIdentity, StoredFileContents)
{
    struct Case
    {
        const char *label;
        const char *file;      // hex; the file is written before the call
        quint64 expected;      // the draw is 0xAAAA...
        const char *fileAfter; // hex
    };
    const Case cases[] = {
        {"8 bytes", "0807060504030201", 0x0102030405060708ULL, "0807060504030201"},
        {"12 bytes: the first 8 count", "0807060504030201ffffffff", 0x0102030405060708ULL,
         "0807060504030201ffffffff"},
        {"8 zero bytes are replaced", "0000000000000000", 0xAAAABBBBCCCCDDDDULL, "ddddccccbbbbaaaa"},
        {"5 bytes are replaced", "0102030405", 0xAAAABBBBCCCCDDDDULL, "ddddccccbbbbaaaa"},
        {"empty file is replaced", "", 0xAAAABBBBCCCCDDDDULL, "ddddccccbbbbaaaa"},
    };
    for (const Case &c : cases) {
        VELKLinkDeviceIdentity::forgetCachedIdentifier();
        randomValues = {0xAAAABBBBCCCCDDDDULL};
        writeFile(uidPath(), hex(c.file));
        EXPECT_EQ(VELKLinkDeviceIdentity::storedIdentifier(), c.expected) << c.label;
        EXPECT_EQ(readFile(uidPath()), hex(c.fileAfter)) << c.label;
    }
}

// Stored least significant byte first, sent in messages most significant first.
TEST_F(DeviceIdentity, ByteOrderInFileAndMessage)
{
    writeFile(uidPath(), hex("0807060504030201"));
    VELKLinkCommonInterface common;
    const quint64 id = common.deviceID();
    EXPECT_EQ(id, 0x0102030405060708ULL);
    QByteArray body;
    VELKLinkBytes::appendU64(body, id);
    EXPECT_EQ(body, hex("0102030405060708"));
    EXPECT_EQ(asked, QStringList({QStringLiteral("time")}));
}

TEST_F(DeviceIdentity, ZeroDrawIsNeitherCachedNorKept)
{
    randomValues = {0, 5, 7};
    EXPECT_EQ(VELKLinkDeviceIdentity::storedIdentifier(), 5u);
    EXPECT_EQ(readFile(uidPath()), hex("0000000000000000"));
    // Not cached: the zero file is replaced on the next call.
    EXPECT_EQ(VELKLinkDeviceIdentity::storedIdentifier(), 7u);
    EXPECT_EQ(readFile(uidPath()), hex("0700000000000000"));
    EXPECT_EQ(VELKLinkDeviceIdentity::storedIdentifier(), 7u);
    EXPECT_EQ(draws, 3);
}

TEST_F(DeviceIdentity, UnwritableFolderStillServesTheProcess)
{
    // A plain file where the folder "Local" should be: the data folder cannot be made.
    ASSERT_TRUE(QDir().mkpath(QDir::homePath() + QStringLiteral("/AppData")));
    QFile blocker(QDir::homePath() + QStringLiteral("/AppData/Local"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    randomValues = {99, 100};
    EXPECT_EQ(VELKLinkDeviceIdentity::storedIdentifier(), 99u);
    EXPECT_EQ(VELKLinkDeviceIdentity::storedIdentifier(), 99u);
    EXPECT_FALSE(QFile::exists(uidPath()));
    // The next start draws a new one.
    VELKLinkDeviceIdentity::forgetCachedIdentifier();
    EXPECT_EQ(VELKLinkDeviceIdentity::storedIdentifier(), 100u);
}

// A disk that takes no more bytes: the identifier drawn serves this run,
// the failure is logged, and the folder holds what it held (no file cut
// short, no scratch file); the next start with room writes it.
TEST_F(DeviceIdentity, AFullDiskLeavesTheFileAsItWas)
{
    struct Case
    {
        const char *label;
        const char *file; // hex; null: no file
    };
    const Case cases[] = {
        {"no file", nullptr},
        {"5 bytes", "0102030405"},
        {"8 zero bytes", "0000000000000000"},
    };
    for (const Case &c : cases) {
        VELKLinkDeviceIdentity::forgetCachedIdentifier();
        QFile::remove(uidPath());
        QDir().mkpath(VELKLinkDeviceIdentity::dataFolderPath());
        if (c.file) {
            writeFile(uidPath(), hex(c.file));
        }
        randomValues = {0x1122334455667788ULL, 0x0102030405060708ULL};
        quint64 id = 0;
        QStringList warnings;
        {
            QtLogCapture capture(QtWarningMsg, true);
            FileSizeLimit full(0);
            ASSERT_TRUE(full.ok()) << c.label;
            VELKLinkCommonInterface common;
            id = common.deviceID();
            warnings = capture.messages();
        }
        EXPECT_EQ(id, 0x1122334455667788ULL) << c.label;
        EXPECT_EQ(VELKLinkDeviceIdentity::storedIdentifier(), id) << c.label << ": cached for the run";
        EXPECT_EQ(readFile(uidPath()), c.file ? hex(c.file) : QByteArray("<missing>")) << c.label;
        EXPECT_EQ(QDir(VELKLinkDeviceIdentity::dataFolderPath()).entryList(QDir::Files | QDir::Hidden),
                  c.file ? QStringList{QStringLiteral("uid")} : QStringList())
            << c.label;
        ASSERT_EQ(warnings.size(), 1) << c.label << ": " << warnings.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(warnings.first().startsWith(
            QStringLiteral(
                "VELKLinkCommonInterface::VELKLinkCommonInterface: The device identifier cannot be "
                "kept in ") +
            uidPath()))
            << warnings.first().toStdString();

        VELKLinkDeviceIdentity::forgetCachedIdentifier();
        EXPECT_EQ(VELKLinkDeviceIdentity::storedIdentifier(), 0x0102030405060708ULL) << c.label;
        EXPECT_EQ(readFile(uidPath()), hex("0807060504030201")) << c.label;
    }
}

// storedIdentifier() asked twice, as at a start and a second use in the
// same run: what it answered and warned.
struct Asked
{
    quint64 first = 0;
    quint64 second = 0;
    QStringList warnings;
    QString failed; // why the asking itself failed (a child that could not run)
};

Asked askHere()
{
    Asked asked;
    QtLogCapture capture(QtWarningMsg, true);
    asked.first = VELKLinkDeviceIdentity::storedIdentifier();
    asked.second = VELKLinkDeviceIdentity::storedIdentifier();
    asked.warnings = capture.messages();
    return asked;
}

// The user the file's permission bits bind: root reads whatever they say.
constexpr uid_t Nobody = 65534;
constexpr gid_t NoGroup = 65534;

// askHere() in a child of this process that runs as the user nobody, with
// `home` as its home: for a test that runs as root, whom no permission
// bits stop.
Asked askAsNobody(const QString &home)
{
    Asked asked;
    int out[2];
    if (::pipe(out) != 0) {
        asked.failed = QStringLiteral("no pipe");
        return asked;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(out[0]);
        ::close(out[1]);
        asked.failed = QStringLiteral("no child");
        return asked;
    }
    if (child == 0) {
        ::close(out[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(NoGroup) != 0 || ::setuid(Nobody) != 0) {
            ::_exit(3);
        }
        qputenv("HOME", QFile::encodeName(home));
        const Asked here = askHere();
        QByteArray answer;
        {
            QDataStream stream(&answer, QIODevice::WriteOnly);
            stream << here.first << here.second << here.warnings;
        }
        for (qsizetype at = 0; at < answer.size();) {
            const ssize_t n = ::write(out[1], answer.constData() + at, size_t(answer.size() - at));
            if (n <= 0) {
                ::_exit(4);
            }
            at += n;
        }
        ::_exit(0);
    }
    ::close(out[1]);
    QByteArray answer;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        answer.append(buffer, int(n));
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        asked.failed = QStringLiteral("the child as nobody ended with status %1").arg(status);
        return asked;
    }
    QDataStream stream(answer);
    stream >> asked.first >> asked.second >> asked.warnings;
    return asked;
}

// What stands at a name, without following a link: its kind, a link's
// target, a file's bytes, mode and owner.
QString standing(const QString &path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        return QStringLiteral("nothing");
    }
    if (S_ISLNK(st.st_mode)) {
        char target[4096];
        const ssize_t n = ::readlink(QFile::encodeName(path).constData(), target, sizeof target);
        return QStringLiteral("a link to ") + QString::fromLocal8Bit(target, n < 0 ? 0 : int(n));
    }
    if (S_ISREG(st.st_mode)) {
        return QStringLiteral("a file of %1, mode %2, holding %3")
            .arg(st.st_uid)
            .arg(st.st_mode & 07777, 0, 8)
            .arg(QString::fromLatin1(readFile(path).toHex()));
    }
    return QStringLiteral("type %1").arg(st.st_mode & S_IFMT, 0, 8);
}

// Whatever stands at the identifier file's name and is not an absent file
// is never written over: what is no file once links are followed (a FIFO
// nobody writes into, which a reader would wait on for good; a device; a
// folder), and what the system does not let the program open (a file it may
// not read, a loop of links). The log says why, with the system's reason,
// and an identifier drawn now serves the run (asked again, the same). Only a
// name that leads to nothing is absent: the identifier is written there,
// through a link to a name where nothing is as well. Rows that need another
// user's permissions run as the user nobody when the test runs as root, and
// one that cannot be made here is skipped, saying why.
TEST_F(DeviceIdentity, WhatCannotBeReadIsNeverWrittenOverNorTakenForAnAbsentFile)
{
    const bool root = ::geteuid() == 0;
    const QString loop = QString::fromLocal8Bit(std::strerror(ELOOP));
    const QString denied = QString::fromLocal8Bit(std::strerror(EACCES));
    const auto file = [](const QString &path, QFileDevice::Permissions mode) {
        writeFile(path, hex("0807060504030201"));
        return QFile::setPermissions(path, mode) ? QString() : QStringLiteral("no mode");
    };
    const struct
    {
        const char *what;
        // Makes it at path; empty, or why it cannot be made here.
        std::function<QString(const QString &path)> make;
        // Said after "cannot be read: "; empty: nothing is said, the
        // identifier drawn is written where the name leads.
        QString said;
        // Run by a user the permission bits bind (nobody, for root).
        bool asUser = false;
        // It stays root's (another user's, to nobody); else it is the
        // user's who runs.
        bool othersFile = false;
    } rows[] = {
        {"nothing", [](const QString &) { return QString(); }, QString()},
        {"a link to a name where nothing is",
         [](const QString &p) {
             return QFile::link(QStringLiteral("kept-uid"), p) ? QString() : QStringLiteral("no link");
         },
         QString()},
        {"a loop of links",
         [](const QString &p) {
             return QFile::link(QStringLiteral("uid"), p) ? QString() : QStringLiteral("no link");
         },
         loop},
        {"a loop of two links",
         [](const QString &p) {
             return QFile::link(QStringLiteral("uid-2"), p) &&
                            QFile::link(QStringLiteral("uid"), QFileInfo(p).path() + QStringLiteral("/uid-2"))
                        ? QString()
                        : QStringLiteral("no links");
         },
         loop},
        {"a FIFO",
         [](const QString &p) {
             return ::mkfifo(QFile::encodeName(p).constData(), 0600) == 0 ? QString()
                                                                          : QStringLiteral("no FIFO");
         },
         QStringLiteral("it is a FIFO (named pipe), not a file")},
        {"a link to a device",
         [](const QString &p) {
             return QFile::link(QStringLiteral("/dev/null"), p) ? QString() : QStringLiteral("no link");
         },
         QStringLiteral("it is a character device, not a file")},
        {"a folder",
         [](const QString &p) { return QDir().mkpath(p) ? QString() : QStringLiteral("no folder"); },
         QStringLiteral("it is a folder, not a file")},
        {"a file its owner may write but not read (0200)",
         [&](const QString &p) { return file(p, QFileDevice::WriteOwner); }, denied, true},
        {"another user's file that only its owner may read (0600)",
         [&](const QString &p) {
             return root ? file(p, QFileDevice::ReadOwner | QFileDevice::WriteOwner)
                         : QStringLiteral("only root makes a file of another user's");
         },
         denied, true, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        VELKLinkDeviceIdentity::forgetCachedIdentifier();
        randomValues = {0x1122334455667788ULL, 0x0102030405060708ULL};
        // Nobody's own home, as root; this process's otherwise.
        const bool asNobody = row.asUser && root;
        QTemporaryDir nobodysHome(QStringLiteral("/tmp/kestrow-uid-home-XXXXXX"));
        ASSERT_TRUE(nobodysHome.isValid());
        const QString home = asNobody ? nobodysHome.path() : QDir::homePath();
        const QString folder = home + QStringLiteral("/AppData/Local/VELK/KestrowTransmission/Data");
        const QString path = folder + QStringLiteral("/uid");
        QDir(home + QStringLiteral("/AppData")).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString cannot = row.make(path);
        if (!cannot.isEmpty()) {
            std::printf("[  SKIPPED ] row \"%s\": %s\n", row.what, qPrintable(cannot));
            continue;
        }
        if (asNobody) {
            QProcess own;
            own.start(
                QStringLiteral("chown"),
                {QStringLiteral("-R"), QStringLiteral("%1:%2").arg(Nobody).arg(NoGroup), nobodysHome.path()});
            ASSERT_TRUE(kestrow_test::waitForFinished(own, 10000) && own.exitCode() == 0)
                << own.readAllStandardError().toStdString();
            if (row.othersFile) {
                ASSERT_EQ(::lchown(QFile::encodeName(path).constData(), 0, 0), 0);
            }
        }
        const QString before = standing(path);
        const QStringList names =
            QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);

        const Asked asked = asNobody ? askAsNobody(home) : askHere();
        ASSERT_TRUE(asked.failed.isEmpty()) << asked.failed.toStdString();
        EXPECT_EQ(asked.first, 0x1122334455667788ULL);
        EXPECT_EQ(asked.second, asked.first) << "the same identifier for the run";
        if (row.said.isEmpty()) {
            EXPECT_EQ(asked.warnings, QStringList());
            // Written where the name leads; a link stays a link.
            EXPECT_EQ(readFile(path), hex("8877665544332211"));
            if (before != QLatin1String("nothing")) {
                EXPECT_EQ(standing(path), before);
                EXPECT_EQ(readFile(folder + QStringLiteral("/kept-uid")), hex("8877665544332211"));
            }
            continue;
        }
        const QString warned =
            QStringLiteral("The device identifier file %1 cannot be read: %2. It is not written over")
                .arg(path, row.said);
        EXPECT_TRUE(asked.warnings.size() == 1 && asked.warnings.first().contains(warned))
            << "said: " << asked.warnings.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(standing(path), before) << "what stood there was changed";
        EXPECT_EQ(
            QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            names)
            << "something was left beside it";
    }
}

// A file replaced by a new identifier keeps the mode it had.
TEST_F(DeviceIdentity, AReplacedFileKeepsItsMode)
{
    const QFileDevice::Permissions mode =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup;
    writeFile(uidPath(), hex("0102030405"));
    ASSERT_TRUE(QFile::setPermissions(uidPath(), mode));
    randomValues = {7};
    EXPECT_EQ(VELKLinkDeviceIdentity::storedIdentifier(), 7u);
    EXPECT_EQ(readFile(uidPath()), hex("0700000000000000"));
    const QFileDevice::Permissions userFlags =
        QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser;
    EXPECT_EQ(QFile::permissions(uidPath()) & ~userFlags, mode);
}

TEST_F(DeviceIdentity, ConcurrentFirstCallsAgreeAndWriteOnce)
{
    constexpr int threadCount = 8;
    randomValues = {0x0DDBA11CAFEF00DULL, 2, 3, 4, 5, 6, 7, 8};
    slowDraw = true; // widens the window between reading and writing the file
    std::atomic<int> ready{0};
    std::vector<quint64> results(threadCount, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < threadCount; ++i) {
        threads.emplace_back([&, i] {
            ++ready;
            while (ready.load() < threadCount) {
                std::this_thread::yield();
            }
            VELKLinkCommonInterface common;
            results[i] = common.deviceID();
        });
    }
    for (std::thread &t : threads) {
        t.join();
    }
    for (quint64 r : results) {
        EXPECT_EQ(r, 0x0DDBA11CAFEF00DULL);
    }
    EXPECT_EQ(draws, 1);
    EXPECT_EQ(readFile(uidPath()), hex("0df0feca11badd00"));
}

struct FallbackCase
{
    const char *label;
    VELKLinkDeviceIdentity::Fallbacks fallbacks;
    quint64 cpu;
    const char *command;
    const char *machine;
    quint64 expected;
    const char *asked; // sources asked, in order
};

TEST_F(DeviceIdentity, FallbacksInOrderWhenTheStoredIdentifierIsZero)
{
    using F = VELKLinkDeviceIdentity::Fallbacks;
    const quint64 abHash = quint64(qHash(QByteArray("ab"), 0)) << 32;
    const FallbackCase cases[] = {
        {"processor signature", F::All, 0x000906EA00000001ULL, "ProcessorId\r\nBFEBFBFF000906EA\r\n", "ab",
         0x000906EA00000001ULL, "time random random cpu"},
        {"command output", F::All, 0, "ProcessorId  \r\r\nBFEBFBFF000906EA  \r\r\n", "ab",
         0xBFEBFBFF000906EAULL, "time random random cpu command"},
        {"command output 0 is taken", F::All, 0, "ProcessorId\r\n0\r\n", "ab", 0,
         "time random random cpu command"},
        {"command output not hexadecimal", F::All, 0, "ProcessorId\r\nBFEBFBFFX\r\n", "ab", abHash | 12805u,
         "time random random cpu command machine"},
        {"command output title only", F::All, 0, "ProcessorId\r\n", "ab", abHash | 12805u,
         "time random random cpu command machine"},
        {"no command", F::All, 0, "", "ab", abHash | 12805u, "time random random cpu command machine"},
        {"nothing but the time", F::All, 0, "", "", 1700000000000ULL,
         "time random random cpu command machine"},
        {"factory: no processor query, no machine", F::CommandAndTimeOnly, 0x1234, "", "ab", 1700000000000ULL,
         "time random random command"},
        {"factory: command output", F::CommandAndTimeOnly, 0x1234, "ProcessorId\nabcdef\n", "ab", 0xABCDEFULL,
         "time random random command"},
    };
    ASSERT_EQ(qHash(QByteArray(), 0), 0u) << "an empty machine identifier must yield nothing";
    for (const FallbackCase &c : cases) {
        VELKLinkDeviceIdentity::forgetCachedIdentifier();
        QFile::remove(uidPath());
        {
            std::lock_guard<std::mutex> lock(mutex);
            randomValues = {0, 0};
            cpu = c.cpu;
            command = c.command;
            machine = c.machine;
            asked.clear();
        }
        const quint64 id =
            VELKLinkDeviceIdentity::deviceId(c.fallbacks, QLoggingCategory::defaultCategory()[0]);
        EXPECT_EQ(id, c.expected) << c.label;
        EXPECT_EQ(asked.join(QLatin1Char(' ')), QString::fromLatin1(c.asked)) << c.label;
    }
}

TEST_F(DeviceIdentity, TimeFallbackIsAnnounced)
{
    randomValues = {0, 0};
    QtLogCapture warnings(QtWarningMsg, true);
    VELKLinkCommonInterface common;
    const quint64 id = common.deviceID();
    EXPECT_EQ(id, 1700000000000ULL);
    EXPECT_EQ(warnings.messages(),
              QStringList({QStringLiteral(
                  "VELKLinkCommonInterface::VELKLinkCommonInterface: Can not get the serial number of cpu, "
                  "the device id will be same as current timestamp.")}));
}

TEST(DeviceIdentityValues, MachineIdentifierValue)
{
    struct Case
    {
        QByteArray id;
        quint32 low;
    };
    const Case cases[] = {
        {QByteArray("ab"), 12805u},                                    // 97 * 131 + 98
        {QByteArray("\xff", 1), 0xFFFFFFFFu},                          // bytes count as signed
        {QByteArray("\x80\x01", 2), 0xFFFFBE81u},                      // -128 * 131 + 1
        {QByteArray("a\0b", 3), 97u},                                  // stops at the first zero byte
        {QByteArray("0123456789abcdef0123456789abcdef"), 0x7533DE78u}, // wraps at 32 bits
    };
    for (const Case &c : cases) {
        const quint64 value = VELKLinkDeviceIdentity::machineIdentifierValue(c.id);
        EXPECT_EQ(value >> 32, quint64(qHash(c.id, 0))) << c.id.toHex().toStdString();
        EXPECT_EQ(quint32(value), c.low) << c.id.toHex().toStdString();
    }
}

TEST(DeviceIdentityValues, ProcessorIdOutput)
{
    struct Case
    {
        const char *output;
        bool ok;
        quint64 value;
    };
    const Case cases[] = {
        {"ProcessorId  \r\r\nBFEBFBFF000906EA  \r\r\n\r\r\n", true, 0xBFEBFBFF000906EAULL},
        {"ProcessorId BFEBFBFF000906EA", true, 0xBFEBFBFF000906EAULL},
        {"ProcessorId\r\n178BFBFF00A20F12\r\nBFEBFBFF000906EA\r\n", true, 0xBFEBFBFF000906EAULL},
        {"ProcessorId\r\n0\r\n", true, 0},
        {"BFEBFBFF000906EA\r\n", false, 0}, // only the title position
        {"", false, 0},
        {"ProcessorId\r\n\r\n", false, 0},
        {"ProcessorId\r\nnot-hex\r\n", false, 0},
        {"ProcessorId\r\n1FFFFFFFFFFFFFFFF\r\n", false, 0}, // more than 64 bits
    };
    for (const Case &c : cases) {
        const std::optional<quint64> parsed = VELKLinkPlatform::parseProcessorIdOutput(QByteArray(c.output));
        EXPECT_EQ(parsed.has_value(), c.ok) << c.output;
        if (c.ok && parsed) {
            EXPECT_EQ(*parsed, c.value) << c.output;
        }
    }
}

} // namespace
