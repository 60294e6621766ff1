#pragma once
// The privacy policy and the user agreement, which the registration window
// shows one after the other (the application's properties privateProtocol
// and usingProtocol). Their wording is the service operator's: resources of
// the program, UTF-8, each in Chinese and in English.
#include <QString>

class I18n;

namespace LegalTexts {

// The text in the language the user reads: the English file while the
// current language's name is "English", the Chinese one otherwise (and
// before there is a language selector). Read anew on every call, so that a
// change of language shows at the next read.
QString privacyPolicy(const I18n *i18n);
QString userAgreement(const I18n *i18n);

// The whole text of a file, read as UTF-8; empty, with a line in the log
// that names the file, when it cannot be read.
QString readFile(const QString &path);

} // namespace LegalTexts
