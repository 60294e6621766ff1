#pragma once
// What the request controllers' tests share: the program's and the
// library's language switched for one test, reply frames, the frames the
// library hands to its TCP link, and checks on the texts a responser gives.
#include "AppResources.h"
#include "VELKCloud.h"
#include "VELKLinkMessageBase.h"
#include "VELKResponser.h"

#include <QCoreApplication>
#include <QLocale>
#include <QSignalSpy>
#include <QTranslator>
#include <gtest/gtest.h>

#include <memory>

namespace controllertest {

// Chinese (the source texts) or English, for the program's catalogue and
// the library's, while it lives.
class Language
{
public:
    explicit Language(const QString &locale) : english(locale.startsWith(QLatin1String("en")))
    {
        initAppResources();
        if (english) {
            EXPECT_TRUE(program.load(QStringLiteral(":/i18n/kestrow_source_en_US.qm")));
            QCoreApplication::installTranslator(&program);
        }
        VELKCloud::instance()->setLanguage(QLocale(locale));
    }
    ~Language()
    {
        QCoreApplication::removeTranslator(&program);
        VELKCloud::instance()->setLanguage(QLocale(QStringLiteral("zh_CN")));
    }

    const bool english;

private:
    QTranslator program;
};

inline bool hasChinese(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF) {
            return true;
        }
    }
    return false;
}

// The text a source text has in the language now installed.
inline QString tr(const char *context, const char *source)
{
    return QCoreApplication::translate(context, source);
}

// An answered responser: its state, message and data, and whether the
// message is in the language asked for.
struct Answer
{
    int state = -1;
    QString message;
    QVariant data;
};

inline Answer answerOf(const VELKResponser *r)
{
    if (!r) {
        return {};
    }
    if (r->state() == VELKResponser::AnsweredSuccess) {
        return {r->state(), r->lastSuccess().message(), r->lastSuccess().data()};
    }
    if (r->state() == VELKResponser::AnsweredError) {
        return {r->state(), r->lastError().message(), r->lastError().data()};
    }
    return {r->state(), QString(), QVariant()};
}

inline ::testing::AssertionResult answered(const VELKResponser *r, int state, const QString &message,
                                           bool english, const QVariant &data = QVariant())
{
    const Answer a = answerOf(r);
    if (a.state != state || a.message != message || a.data != data) {
        return ::testing::AssertionFailure()
               << "got state " << a.state << " \"" << a.message.toStdString() << "\" data "
               << a.data.toString().toStdString() << "; expected state " << state << " \""
               << message.toStdString() << "\" data " << data.toString().toStdString();
    }
    // The library's fallback for result codes it does not know has no
    // English in its catalogue.
    const bool untranslated = message == QStringLiteral("未知的应答结果");
    if (message.isEmpty() || (hasChinese(message) == english && !untranslated)) {
        return ::testing::AssertionFailure()
               << "\"" << message.toStdString() << "\" is not in " << (english ? "English" : "Chinese");
    }
    return ::testing::AssertionSuccess();
}

constexpr int Success = VELKResponser::AnsweredSuccess;
constexpr int Failure = VELKResponser::AnsweredError;

// A plain reply frame whose flag word A names the request it answers.
inline QByteArray reply(quint16 id, quint16 answers, const QByteArray &body, quint16 ownSerial = 0x7777)
{
    QByteArray f;
    VELKLinkBytes::appendU16(f, VELKLinkMessageBase::TcpProtocolIdentifier);
    VELKLinkBytes::appendU16(f, quint16(VELKLinkMessageBase::MinimumFrameSize + body.size()));
    VELKLinkBytes::appendU16(f, id);
    VELKLinkBytes::appendU16(f, ownSerial);
    VELKLinkBytes::appendU16(f, answers);
    VELKLinkBytes::appendU16(f, 0);
    f.append(body);
    VELKLinkBytes::appendU16(f, 0);
    VELKLinkBytes::appendU16(f, VELKLinkMessageBase::EndMarker);
    return f;
}

// A 20-byte CID from a shorter text, filled with '0'.
inline QByteArray cid20(const char *text)
{
    QByteArray c(text);
    c.append(QByteArray(20 - c.size(), '0'));
    return c;
}

inline QByteArray timestamp8()
{
    QByteArray t;
    VELKLinkBytes::appendU64(t, 1700000000000ULL);
    return t;
}

// The frames the library hands to its TCP link (sent or, without a link,
// dropped there), read back as id, serial and body.
class SentFrames
{
public:
    SentFrames() : spy(VELKCloud::instance(), &VELKCloud::sendTcpMessage) {}

    struct Frame
    {
        quint16 id = 0;
        quint16 serial = 0;
        QByteArray body;
    };

    int count(quint16 id = 0) const
    {
        int n = 0;
        for (int i = 0; i < spy.size(); ++i) {
            n += id == 0 || at(i).id == id;
        }
        return n;
    }
    Frame last() const { return spy.isEmpty() ? Frame() : at(spy.size() - 1); }
    void clear() { spy.clear(); }

private:
    Frame at(int i) const
    {
        const QByteArray f = spy.at(i).at(0).toByteArray();
        return {VELKLinkBytes::readU16(f, 4), VELKLinkBytes::readU16(f, 6),
                f.mid(VELKLinkMessageBase::HeaderSize, f.size() - VELKLinkMessageBase::MinimumFrameSize)};
    }
    QSignalSpy spy;
};

} // namespace controllertest
