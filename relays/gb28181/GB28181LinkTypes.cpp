/*
 * Fills the link table's entry for this type with three factories: a fresh configuration, a copy
 * of an existing one, and the running link made from a shared configuration.
 */
#include "GB28181LinkTypes.h"

#include "GB28181Link.h"
#include "GB28181LinkConfiguration.h"
#include "LinkTypes.h"

void registerGB28181LinkTypes()
{
    LinkTypes::registerType(LinkConfiguration::TypeGB28181,
                            {[](int) -> LinkConfiguration * { return new GB28181LinkConfiguration; },
                             [](const LinkConfiguration &other) -> LinkConfiguration * {
                                 // The cast yields null for another kind of configuration, so the
                                 // copy factory answers nullptr.
                                 auto *gb = qobject_cast<const GB28181LinkConfiguration *>(&other);
                                 return gb ? new GB28181LinkConfiguration(*gb) : nullptr;
                             },
                             [](const SharedLinkConfigurationPointer &configuration) -> LinkInterface * {
                                 return new GB28181Link(configuration);
                             }});
}
