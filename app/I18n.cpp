/*
 * Switches the interface between Simplified Chinese and English and remembers the choice. The
 * constructor and both setters end in setLanguage(), which swaps the translators, stores the
 * language, updates the fields and then emits the change signals. The two translator members are
 * reused for every switch, so loadTranslator() uninstalls them before loading.
 */
#include "I18n.h"

#include "AppResources.h"
#include "AppSettings.h"
#include "VELKCloud.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcI18n, "App.I18n")

namespace {

const QStringList &languageNames()
{
    // In the order of the Language values: setLanguage() indexes this list with the enum, so
    // CHINESE (0) comes first and ENGLISH (1) second.
    static const QStringList names{QStringLiteral("简体中文"), QStringLiteral("English")};
    return names;
}

} // namespace

I18n::I18n(QObject *parent) : QObject(parent)
{
    initAppResources();
    const QString stored = AppSettings::language();
    // _appliedLanguage is still -1 here, so even CHINESE (0) passes the check for an unchanged
    // language.
    setLanguage(stored == QLocale::languageToString(QLocale::Chinese) ? CHINESE : ENGLISH);
}

I18n::~I18n()
{
    QCoreApplication::removeTranslator(&_translator);
    QCoreApplication::removeTranslator(&_qtTranslator);
}

QStringList I18n::supportedLanguage() const
{
    return languageNames();
}

QLocale I18n::localeOf(Language language)
{
    switch (language) {
    case CHINESE:
        return QLocale(QLocale::Chinese);
    case ENGLISH:
        return QLocale(QLocale::English);
    default:
        return QLocale::c();
    }
}

void I18n::setCurrentLanguageIndex(int index)
{
    if (index < 0 || index >= languageNames().size()) {
        return;
    }
    setLanguage(Language(index));
}

void I18n::setLanguage(Language language)
{
    if (language == _appliedLanguage || (language != CHINESE && language != ENGLISH)) {
        return;
    }
    const QLocale locale = localeOf(language);
    loadTranslator(locale);
    // A failed write is only reported; the language still applies for this run. The text is looked
    // up after loadTranslator(), thus with the new catalogue.
    if (!AppSettings::setLanguage(QLocale::languageToString(locale.language()))) {
        emit settingNotKept(tr("语言设置未能保存：设置文件无法写入"));
    }
    // Every field is set before the first signal, so a slot reading any of the properties sees the
    // new language.
    _currentLanguageIndex = language;
    _appliedLanguage = language;
    _currentLanguageText = languageNames().at(language);
    emit languageChanged();
    emit currentLanguageIndexChanged();
    emit currentLanguageTextChanged();
}

void I18n::loadTranslator(const QLocale &locale)
{
    QCoreApplication::removeTranslator(&_translator);
    QCoreApplication::removeTranslator(&_qtTranslator);
    // Qt's texts (socket errors passed on as a relay's error, for one) in
    // the same language. Installed first, so that the program's catalogue,
    // searched first, keeps its own words. Without Debian's
    // qttranslations5-l10n they stay English.
    if (_qtTranslator.load(locale, QStringLiteral("qt"), QStringLiteral("_"),
                           QLibraryInfo::location(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(&_qtTranslator);
    } else if (locale.language() != QLocale::English) {
        qCWarning(lcI18n).noquote() << "No Qt catalogue for " + locale.name() + ": Qt's own texts stay English";
    }
    // The separator is empty because the prefix already ends in an underscore, as in
    // kestrow_source_zh_CN.qm.
    if (_translator.load(locale, QStringLiteral("kestrow_source_"), QString(), QStringLiteral(":/i18n"))) {
        QCoreApplication::installTranslator(&_translator);
    } else {
        qCWarning(lcI18n).noquote() << "Error loading source localization for " + locale.name();
    }
    VELKCloud::instance()->setLanguage(locale);
}
