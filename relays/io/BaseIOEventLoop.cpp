#include "BaseIOEventLoop.h"

#include "IOLogging.h"

#include <QtCore/private/qeventdispatcher_unix_p.h>

#include <exception>

BaseIOEventLoop::BaseIOEventLoop(QObject *parent) : QThread(parent)
{
    moveToThread(this);
    // Qt's own poll loop rather than the GLib main loop Qt picks by default:
    // an exception that escapes a handler (see run()) then unwinds through
    // C++ frames only. Unwound through GLib's dispatch, it skipped GLib's
    // release of the source it was dispatching, and that source (with the
    // rest of the thread's dispatcher state) outlived the thread. Nothing on
    // these threads uses GLib.
    setEventDispatcher(new QEventDispatcherUNIX);
}

BaseIOEventLoop::~BaseIOEventLoop() = default;

void BaseIOEventLoop::run()
{
    const QString name = objectName().isEmpty() ? QStringLiteral("an I/O thread") : objectName();
    for (;;) {
        try {
            // exec() returns only after exit()/quit(); an exit() that came
            // while no loop ran is kept by QThread and ends the next exec().
            exec();
            return;
        } catch (const std::exception &e) {
            qCCritical(lcRelaysIO).noquote() << "An exception escaped an event handler on" << name << ":"
                                             << e.what() << "- the thread's event loop is entered again";
        } catch (...) {
            qCCritical(lcRelaysIO).noquote() << "An exception escaped an event handler on" << name
                                             << "- the thread's event loop is entered again";
        }
    }
}
