#pragma once
// Waiting on a condition while the event loop runs, for GoogleTest tests.
// QtTest's QTRY_* macros only record a QtTest failure and return, which a
// GoogleTest test would report as passed; these fail the test on timeout.
// Their limits are stretched on a busy machine (stretched_wait.h).

#include "stretched_wait.h"

#include <QTest>
#include <gtest/gtest.h>

#define ASSERT_EVENTUALLY(condition, timeoutMs)                                                              \
    ASSERT_TRUE(kestrow_test::waitFor([&] { return bool(condition); }, (timeoutMs)))                         \
        << "timed out after " << (timeoutMs) << " ms waiting for: " #condition

#define ASSERT_EVENTUALLY_EQ(actual, expected, timeoutMs)                                                    \
    do {                                                                                                     \
        (void)kestrow_test::waitFor([&] { return (actual) == (expected); }, (timeoutMs));                    \
        ASSERT_EQ(actual, expected) << "after waiting " << (timeoutMs) << " ms";                             \
    } while (false)
