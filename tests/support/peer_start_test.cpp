// A test peer that the machine does not have is unavailable (its tests
// skip); one that is there and does not start is not (its tests fail): the
// GB28181 platform simulator, with node and npm missing, and with a node
// that ends at once.
#include "gb28181_platform.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// PATH as given while it lives.
class ScopedPath
{
public:
    explicit ScopedPath(const QString &path) : m_before(qgetenv("PATH"))
    {
        qputenv("PATH", QFile::encodeName(path));
    }
    ~ScopedPath() { qputenv("PATH", m_before); }

private:
    QByteArray m_before;
};

void writeTool(const QString &path, const QByteArray &script)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(script);
    file.close();
    ASSERT_TRUE(
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
}

TEST(PeerStart, AMissingPlatformIsUnavailableOneThatDoesNotStartIsNot)
{
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    {
        ScopedPath path(bin.path()); // neither node nor npm
        kestrow_test::Gb28181Platform platform;
        QString why;
        EXPECT_FALSE(platform.start(&why));
        EXPECT_TRUE(platform.unavailable()) << why.toStdString();
    }
    // npm installs nothing and succeeds; node ends at once.
    writeTool(QDir(bin.path()).filePath(QStringLiteral("npm")), "#!/bin/sh\nexit 0\n");
    writeTool(QDir(bin.path()).filePath(QStringLiteral("node")), "#!/bin/sh\nexit 3\n");
    {
        ScopedPath path(bin.path() + QStringLiteral(":/usr/bin:/bin"));
        kestrow_test::Gb28181Platform platform;
        QString why;
        EXPECT_FALSE(platform.start(&why));
        EXPECT_FALSE(platform.unavailable()) << why.toStdString();
        EXPECT_TRUE(why.contains(QLatin1String("node ended"))) << why.toStdString();
    }
}

} // namespace
