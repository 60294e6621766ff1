#pragma once
// Shared by the reply fuzz targets: the application object that message
// classes need (translations, meta-objects), made once with the link
// logging off, and the checks every parse must pass.
#include "VELKLinkMessageBase.h"

#include <QCoreApplication>
#include <QLoggingCategory>

namespace fuzzsupport {

inline void check(bool condition)
{
    if (!condition) {
        __builtin_trap();
    }
}

inline void ensureApplication()
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static const bool quiet = [] {
        QLoggingCategory::setFilterRules(QStringLiteral("Link.*=false"));
        return true;
    }();
    (void)quiet;
}

// A valid parse holds exactly the frame's body, and every parse has a text.
inline void checkParsed(const VELKLinkMessageBase &message, const QByteArray &frame)
{
    check(!message.isValid() || message.body.size() + VELKLinkMessageBase::MinimumFrameSize == frame.size());
    (void)message.errString();
}

} // namespace fuzzsupport
