// The first-generation client's classes carry the names of the cloud
// library's classes. They must never be bound in place of the library's:
// the library's classes are the ones that run, and the program exports no
// symbol that the library defines (which the dynamic linker would
// otherwise bind the library's own calls to).
#include "LegacyLinkClient.h"
#include "LegacyLinkGlobal.h"
#include "LegacyLinkMessageFactory.h"
#include "VELKLinkClient.h"
#include "VELKLinkClientUdp.h"
#include "VELKLinkEditionControl.h"
#include "stretched_wait.h"

#include "qt_printers.h"

#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <gtest/gtest.h>

#include <dlfcn.h>

namespace {

// The shared object that holds an address.
QString objectOf(const void *address)
{
    Dl_info info{};
    if (!dladdr(address, &info) || !info.dli_fname) {
        return QString();
    }
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).fileName();
}

TEST(LegacySymbols, TheLibrarysClassesAreTheOnesThatRun)
{
    // What a lookup by the plain (unnamespaced) name finds is the library's.
    for (const char *symbol :
         {"_ZN22VELKLinkEditionControl16staticMetaObjectE", "_ZN14VELKLinkClient16staticMetaObjectE",
          "_ZN17VELKLinkClientUdp16staticMetaObjectE"}) {
        const void *found = dlsym(RTLD_DEFAULT, symbol);
        ASSERT_NE(found, nullptr) << symbol;
        EXPECT_TRUE(objectOf(found).startsWith(QStringLiteral("libvelkcloud.so")))
            << symbol << " in " << objectOf(found).toStdString();
    }
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "_ZN22VELKLinkEditionControl16staticMetaObjectE"),
              static_cast<const void *>(&::VELKLinkEditionControl::staticMetaObject));

    // A call through the library's class reaches the library's code; the
    // earlier class of the same name is another class.
    ::VELKLinkEditionControl library;
    legacy::VELKLinkEditionControl earlier;
    EXPECT_EQ(library.metaObject(), &::VELKLinkEditionControl::staticMetaObject);
    EXPECT_STREQ(library.metaObject()->className(), "VELKLinkEditionControl");
    EXPECT_TRUE(objectOf(library.metaObject()).startsWith(QStringLiteral("libvelkcloud.so")));
    EXPECT_STREQ(earlier.metaObject()->className(), "legacy::VELKLinkEditionControl");
    EXPECT_NE(earlier.metaObject(), library.metaObject());
    EXPECT_FALSE(objectOf(earlier.metaObject()).startsWith(QStringLiteral("libvelkcloud.so")));

    EXPECT_STREQ(::VELKLinkClient::staticMetaObject.className(), "VELKLinkClient");
    EXPECT_STREQ(legacy::VELKLinkClient::staticMetaObject.className(), "legacy::VELKLinkClient");
    EXPECT_STREQ(legacy::VELKLinkClientUdp::staticMetaObject.superClass()->className(),
                 "legacy::VELKLinkClient");
    EXPECT_STREQ(::VELKLinkClientUdp::staticMetaObject.superClass()->className(), "VELKLinkClient");
}

// The defined dynamic symbols of a binary.
QSet<QString> exportedSymbols(const QString &path)
{
    QProcess nm;
    nm.start(QStringLiteral("nm"), {QStringLiteral("-D"), QStringLiteral("--defined-only"), path});
    if (!kestrow_test::waitForFinished(nm, 120000) || nm.exitCode() != 0) {
        ADD_FAILURE() << "nm failed on " << path.toStdString() << ": "
                      << nm.readAllStandardError().toStdString();
        return {};
    }
    QSet<QString> symbols;
    for (const QByteArray &line : nm.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() != 3) {
            continue;
        }
        // The type information of a type that belongs to no one (a function
        // type, say) is emitted weak wherever it is used and meant to be
        // unified across objects: not a class's symbol.
        const QByteArray &type = fields.at(1);
        const QByteArray &name = fields.at(2);
        if ((type == "V" || type == "W" || type == "u") &&
            (name.startsWith("_ZTI") || name.startsWith("_ZTS"))) {
            continue;
        }
        symbols.insert(QString::fromLatin1(name));
    }
    return symbols;
}

TEST(LegacySymbols, TheProgramExportsNothingTheLibraryDefines)
{
    const QString program = QStringLiteral(KESTROW_PROGRAM);
    const QString library = QStringLiteral(KESTROW_CLOUD_LIBRARY);
    ASSERT_TRUE(QFileInfo::exists(program)) << program.toStdString();
    const QSet<QString> programSymbols = exportedSymbols(program);
    const QSet<QString> librarySymbols = exportedSymbols(library);
    ASSERT_FALSE(librarySymbols.isEmpty());
    EXPECT_TRUE(librarySymbols.contains(QStringLiteral("_ZN22VELKLinkEditionControl16staticMetaObjectE")));
    // Linker-made markers every object carries are not symbols of a class.
    const QSet<QString> markers{"_init", "_fini", "_edata", "_end", "__bss_start"};
    QStringList both;
    for (const QString &symbol : programSymbols) {
        if (librarySymbols.contains(symbol) && !markers.contains(symbol)) {
            both << symbol;
        }
    }
    EXPECT_TRUE(both.isEmpty()) << both.join(QLatin1Char(' ')).toStdString();
}

} // namespace
