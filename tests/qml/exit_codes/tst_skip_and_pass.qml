import QtQuick 2.15
import QtTest 1.2

// One case passes and one skips: the run shows as skipped.
TestCase {
    name: "SkipAndPass"

    function test_passes() {
        compare(1 + 1, 2)
    }

    function test_skips() {
        skip("skips on purpose")
    }
}
