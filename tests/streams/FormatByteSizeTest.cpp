// A byte count as the relays' connection table and the viewers' graphics
// adapters show it: the unit, and one decimal that is dropped when it is 0.
#include "FormatByteSize.h"
#include "qt_printers.h"

#include <gtest/gtest.h>

namespace {

TEST(FormatByteSize, UnitsAndOneDecimal)
{
    const struct
    {
        qint64 count;
        const char *text;
    } rows[] = {
        {0, "0 Byte"},
        {500, "500 Byte"},
        {1023, "1023 Byte"},
        {1024, "1 KB"},
        {1536, "1.5 KB"},
        {1500, "1.5 KB"},
        {0xFFFFF, "1024 KB"}, // 1023.999 rounds up within the unit
        {1048576, "1 MB"},
        {1048576 + 104858, "1.1 MB"},
        {0x3FFFFFFF, "1024 MB"},
        {0x40000000, "1 GB"},
        {qint64(10) << 30, "10 GB"},
        {qint64(5) << 40, "5120 GB"},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(formatByteSize(row.count), QString::fromLatin1(row.text)) << row.count;
    }
}

} // namespace
