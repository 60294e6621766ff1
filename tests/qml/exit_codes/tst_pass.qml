import QtQuick 2.15
import QtTest 1.2

// Every case passes.
TestCase {
    name: "Pass"

    function test_passes() {
        compare(1 + 1, 2)
    }
}
