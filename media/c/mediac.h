#pragma once
/* Shared definitions of the plain-C media modules. */
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Version of the C media modules, for diagnostics. */
const char *mediac_version(void);

#ifdef __cplusplus
}
#endif
