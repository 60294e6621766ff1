#pragma once
// No temporary folder for this process, for a test: TMPDIR names a plain
// file (made in `beside`), so nothing can be made where QDir::tempPath()
// points. TMPDIR is put back as it was when this goes.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

class NoTemporaryFolder
{
public:
    explicit NoTemporaryFolder(const QString &beside)
        : m_path(QDir(beside).filePath(QStringLiteral("a file, not a folder"))), m_saved(qgetenv("TMPDIR"))
    {
        QFile file(m_path);
        m_ok = file.open(QIODevice::WriteOnly);
        qputenv("TMPDIR", QFile::encodeName(m_path));
    }
    ~NoTemporaryFolder()
    {
        if (m_saved.isNull()) {
            qunsetenv("TMPDIR");
        } else {
            qputenv("TMPDIR", m_saved);
        }
        QFile::remove(m_path);
    }
    NoTemporaryFolder(const NoTemporaryFolder &) = delete;
    NoTemporaryFolder &operator=(const NoTemporaryFolder &) = delete;

    // Whether the file standing in the folder's place was made.
    bool ok() const { return m_ok; }
    QString path() const { return m_path; }

private:
    QString m_path;
    QByteArray m_saved;
    bool m_ok = false;
};
