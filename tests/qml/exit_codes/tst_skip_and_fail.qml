import QtQuick 2.15
import QtTest 1.2

// A failure wins over a skip.
TestCase {
    name: "SkipAndFail"

    function test_fails() {
        fail("fails on purpose")
    }

    function test_skips() {
        skip("skips on purpose")
    }
}
