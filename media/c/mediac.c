/*
 * Returns a fixed version string from static storage; callers must not free it.
 */
#include "mediac.h"

const char *mediac_version(void)
{
    return "1.0";
}
