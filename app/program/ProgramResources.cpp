#include "ProgramResources.h"

#include <QtGlobal>

#include <mutex>

// Q_INIT_RESOURCE must be used outside any namespace.
static void registerProgramResources()
{
    Q_INIT_RESOURCE(program);
}

void initProgramResources()
{
    static std::once_flag once;
    std::call_once(once, registerProgramResources);
}
