import QtQuick 2.15
import QtTest 1.2

// Exactly 77 failed rows: a count of failures that must not read as a skip.
TestCase {
    name: "SeventySevenFailures"

    function test_fails_data() {
        var rows = []
        for (var i = 0; i < 77; ++i)
            rows.push({tag: "row" + i})
        return rows
    }

    function test_fails(data) {
        fail("fails on purpose: " + data.tag)
    }
}
