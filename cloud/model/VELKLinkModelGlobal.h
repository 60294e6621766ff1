#pragma once
// What the model layer needs of the layer above it, without naming it (not
// exported).

class VELKLinkUser;

namespace VELKLinkModelGlobal {

using UserProvider = VELKLinkUser *(*)();
// Called once, before the first user(), by the layer that owns the user model.
void setUserProvider(UserProvider provider);
// The process's user model (the facade's, made on first use); null in a
// program without the facade.
VELKLinkUser *user();

} // namespace VELKLinkModelGlobal
