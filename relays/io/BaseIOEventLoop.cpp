#include "BaseIOEventLoop.h"

#include "IOLogging.h"

#include <exception>

BaseIOEventLoop::BaseIOEventLoop(QObject *parent) : QThread(parent)
{
    moveToThread(this);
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
