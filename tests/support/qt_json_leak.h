#pragma once
// Included by one source of a program that reads JSON from outside through
// QJsonDocument::fromJson (the fuzz targets of such readers): under
// AddressSanitizer it leaves LeakSanitizer one leak of Qt's own, in that
// program only. Every other program reports a JSON value leaked as ever.
//
// Qt 5.15's JSON parser (Debian 12: 5.15.8) drops without freeing the
// earlier value of a key given twice in one object when that value is an
// object or an array: {"a":{"b":[0]},"a":{}} leaks the first {"b":[0]}.
// Documents from outside (the update server's version document, a role
// policy file) may repeat a key; the readers keep the last value, as Qt
// documents, and nothing of this project holds the lost one. Its blocks are
// made by the parser's own functions, which are nameless in Debian's
// library, below QJsonDocument::fromJson, the frame named here; the fast
// unwinder stops in the nameless ones, so these programs record whole
// stacks (ASAN_OPTIONS given to the process still hold over this default).
#include "whole_stacks.h"

#if defined(KESTROW_WHOLE_STACKS) || defined(__SANITIZE_ADDRESS__)
extern "C" __attribute__((used)) const char *__lsan_default_suppressions()
{
    return "leak:QJsonDocument::fromJson\n";
}
#endif
