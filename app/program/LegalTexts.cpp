/*
 * Serves the two legal texts from files built into the program: the language selector's current
 * name picks one of two resource paths, and readFile opens, decodes and returns that file.
 */
#include "LegalTexts.h"

#include "I18n.h"

#include <QFile>
#include <QLoggingCategory>
#include <QTextStream>

// The application's category (Application.cpp).
Q_DECLARE_LOGGING_CATEGORY(lcApp)

namespace {

// A null selector counts as not English, so callers may pass one before it exists.
bool readsEnglish(const I18n *i18n)
{
    return i18n && i18n->currentLanguageText() == QLatin1String("English");
}

} // namespace

namespace LegalTexts {

QString privacyPolicy(const I18n *i18n)
{
    return readFile(readsEnglish(i18n) ? QStringLiteral(":/text/PrivateProtocol_en.txt")
                                       : QStringLiteral(":/text/PrivateProtocol.txt"));
}

QString userAgreement(const I18n *i18n)
{
    return readFile(readsEnglish(i18n) ? QStringLiteral(":/text/UsingProtocol_en.txt")
                                       : QStringLiteral(":/text/UsingProtocol.txt"));
}

QString readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // No text rather than the error message shown as if it were the text.
        qCWarning(lcApp).noquote() << QStringLiteral("Cannot read %1: %2").arg(path, file.errorString());
        return {};
    }
    QTextStream in(&file);
    // Without this QTextStream decodes by the locale, and the Chinese text would depend on the
    // desktop's settings.
    in.setCodec("UTF-8");
    return in.readAll();
}

} // namespace LegalTexts
