#pragma once

#include <QLocale>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTranslator>

// The language selector (QML singleton "I18n" of "PX.Locale"): Simplified
// Chinese or English. Applying a language loads the program's catalogue
// ":/i18n/kestrow_source_<locale>.qm" and Qt's own catalogue of the language
// (its texts reach the user as error texts: a port already in use), has the
// cloud library switch its own catalogue, stores the choice as "General/language" and announces it
// (languageChanged, then currentLanguageIndexChanged, then
// currentLanguageTextChanged) so that QML re-translates. GUI thread.
class I18n : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString currentLanguageText READ currentLanguageText NOTIFY currentLanguageTextChanged)
    Q_PROPERTY(QStringList supportedLanguage READ supportedLanguage CONSTANT)
    Q_PROPERTY(int currentLanguageIndex READ currentLanguageIndex WRITE setCurrentLanguageIndex NOTIFY
                   currentLanguageIndexChanged)
    Q_PROPERTY(Language language READ language WRITE setLanguage NOTIFY languageChanged)
public:
    enum Language
    {
        CHINESE = 0,
        ENGLISH = 1,
        MAXLANGUAGE = 2 // the count
    };
    Q_ENUM(Language)

    // Reads the stored language (default: the system locale's) and applies
    // it: the word Chinese selects Chinese, any other text English.
    explicit I18n(QObject *parent = nullptr);
    ~I18n() override;

    QString currentLanguageText() const { return _currentLanguageText; }
    QStringList supportedLanguage() const;
    int currentLanguageIndex() const { return _appliedLanguage; }
    // An index outside the supported list is ignored.
    void setCurrentLanguageIndex(int index);
    Language language() const { return Language(_appliedLanguage); }
    // Does nothing for the applied language or a value other than 0 and 1.
    void setLanguage(Language language);

    static QLocale localeOf(Language language);

signals:
    void currentLanguageTextChanged();
    void currentLanguageIndexChanged();
    void languageChanged();
    // The language applied could not be stored (logged): a text for the
    // user, who chose it.
    void settingNotKept(QString message);

private:
    void loadTranslator(const QLocale &locale);

    int _currentLanguageIndex = 0;
    int _appliedLanguage = -1;
    QString _currentLanguageText;
    QTranslator _translator;
    QTranslator _qtTranslator;
};
