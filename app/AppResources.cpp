#include "AppResources.h"

#include <QtGlobal>

#include <mutex>

// Q_INIT_RESOURCE must be used outside any namespace.
static void registerAppResources()
{
    Q_INIT_RESOURCE(app);
    Q_INIT_RESOURCE(kestrow_i18n);
}

void initAppResources()
{
    static std::once_flag once;
    std::call_once(once, registerAppResources);
}
