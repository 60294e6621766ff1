/*
 * Holds one atomic function pointer that user() loads once and calls, or answers null while none
 * has been stored.
 */
#include "VELKLinkModelGlobal.h"

#include <atomic>

namespace {

std::atomic<VELKLinkModelGlobal::UserProvider> userProvider{nullptr};

} // namespace

namespace VELKLinkModelGlobal {

void setUserProvider(UserProvider provider)
{
    userProvider.store(provider);
}

VELKLinkUser *user()
{
    const UserProvider provider = userProvider.load();
    return provider ? provider() : nullptr;
}

} // namespace VELKLinkModelGlobal
