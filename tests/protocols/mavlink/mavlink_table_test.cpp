// The generated ardupilotmega table: its ids in order, the rows that tell
// its generation apart, and the look-up.
#include <mavlink.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// The 284 message ids of the dialect, in table order.
const std::vector<uint32_t> kIds = {
    0,     1,     2,     4,     5,     6,     7,     8,     11,    19,    20,    21,    22,    23,    24,
    25,    26,    27,    28,    29,    30,    31,    32,    33,    34,    35,    36,    37,    38,    39,
    40,    41,    42,    43,    44,    45,    46,    47,    48,    49,    50,    51,    52,    54,    55,
    61,    62,    63,    64,    65,    66,    67,    69,    70,    73,    74,    75,    76,    77,    80,
    81,    82,    83,    84,    85,    86,    87,    89,    90,    91,    92,    93,    100,   101,   102,
    103,   104,   105,   106,   107,   108,   109,   110,   111,   112,   113,   114,   115,   116,   117,
    118,   119,   120,   121,   122,   123,   124,   125,   126,   127,   128,   129,   130,   131,   132,
    133,   134,   135,   136,   137,   138,   139,   140,   141,   142,   143,   144,   146,   147,   148,
    149,   150,   151,   152,   153,   154,   155,   156,   157,   158,   160,   161,   162,   163,   164,
    165,   166,   167,   168,   169,   170,   171,   172,   173,   174,   175,   176,   177,   178,   179,
    180,   181,   182,   183,   184,   185,   186,   191,   192,   193,   194,   195,   200,   201,   214,
    215,   216,   217,   218,   219,   225,   226,   230,   231,   232,   233,   234,   235,   241,   242,
    243,   244,   245,   246,   247,   248,   249,   250,   251,   252,   253,   254,   256,   257,   258,
    259,   260,   261,   262,   263,   264,   265,   266,   267,   268,   269,   270,   271,   275,   276,
    280,   281,   282,   283,   284,   285,   286,   287,   288,   290,   291,   299,   300,   301,   310,
    311,   320,   321,   322,   323,   324,   330,   331,   332,   333,   334,   335,   336,   339,   340,
    350,   360,   370,   373,   375,   380,   385,   390,   395,   400,   401,   410,   411,   412,   413,
    9000,  9005,  10001, 10002, 10003, 11000, 11001, 11002, 11003, 11010, 11011, 11020, 11030, 11031, 11032,
    11033, 11034, 11035, 11036, 11037, 12900, 12901, 12902, 12903, 12904, 12905, 12915, 42000, 42001};

// The loop indexes the table by the positions in kIds, so both sizes are asserted first: a shorter
// table would be read past its last row, and extra rows at the end of a longer one would go
// unnoticed.
TEST(MavlinkTable, HoldsTheDialectsIdsInOrder)
{
    ASSERT_EQ(kIds.size(), 284u);
    ASSERT_EQ(MAVLINK_MSG_TABLE_SIZE, 284);
    for (size_t i = 0; i < kIds.size(); ++i) {
        EXPECT_EQ(mavlink_msg_table[i].msgid, kIds[i]) << "index " << i;
    }
}

TEST(MavlinkTable, TellingRows)
{
    // The index pins a row's position as well as its id. Flags of 3 set both target bits, and the
    // last two numbers are then the payload offsets of those fields. COMMAND_LONG shows the
    // arithmetic: seven floats fill bytes 0 to 27, the two-byte command follows at 28, the targets
    // at 30 and 31 and the confirmation at 32, 33 bytes in all.
    struct Row
    {
        size_t index;
        uint32_t msgid;
        const char *name;
        // minLen leaves out MAVLink 2 extension fields and maxLen includes them: STATUSTEXT has 51
        // bytes without them and 54 with them.
        uint8_t crcExtra, minLen, maxLen, flags, targetSystem, targetComponent;
    } rows[] = {
        {0, 0, "HEARTBEAT", 50, 9, 9, 0, 0, 0},
        {3, 4, "PING", 237, 14, 14, 3, 12, 13},
        {56, 75, "COMMAND_INT", 158, 35, 35, 3, 30, 31},
        {57, 76, "COMMAND_LONG", 152, 33, 33, 3, 30, 31},
        {190, 253, "STATUSTEXT", 83, 51, 54, 0, 0, 0},
        {281, 12915, "OPEN_DRONE_ID_MESSAGE_PACK", 62, 254, 254, 3, 0, 1},
        {283, 42001, "ICAROUS_KINEMATIC_BANDS", 239, 46, 46, 0, 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        const mavlink_msg_entry_t &e = mavlink_msg_table[r.index];
        EXPECT_EQ(e.msgid, r.msgid);
        EXPECT_STREQ(e.name, r.name);
        EXPECT_EQ(e.crc_extra, r.crcExtra);
        EXPECT_EQ(e.min_len, r.minLen);
        EXPECT_EQ(e.max_len, r.maxLen);
        EXPECT_EQ(e.flags, r.flags);
        EXPECT_EQ(e.target_system_ofs, r.targetSystem);
        EXPECT_EQ(e.target_component_ofs, r.targetComponent);
        // This compares addresses, so the look-up has to return the row of this very table; a copy
        // with equal fields would fail.
        EXPECT_EQ(mavlink_get_msg_entry(r.msgid), &e);
    }
    EXPECT_EQ(MAVLINK_MSG_ID_COMMAND_LONG, 76);
    EXPECT_EQ(MAVLINK_MSG_COMMAND_LONG_COMMAND_OFFSET, 28);
    EXPECT_EQ(MAVLINK_MSG_COMMAND_INT_COMMAND_OFFSET, 28);
}

TEST(MavlinkTable, RowsAreConsistent)
{
    for (const mavlink_msg_entry_t &e : mavlink_msg_table) {
        SCOPED_TRACE(e.name);
        EXPECT_LE(e.min_len, e.max_len);
        EXPECT_GT(e.min_len, 0);
        // An offset of 0 is a real position, as in OPEN_DRONE_ID_MESSAGE_PACK, so only the flag
        // tells whether the field exists. The offset is then held below the full payload length:
        // 30 against 33 for COMMAND_LONG.
        if (e.flags & MAVLINK_MSG_ENTRY_FLAG_HAVE_TARGET_SYSTEM) {
            EXPECT_LT(e.target_system_ofs, e.max_len);
        }
        if (e.flags & MAVLINK_MSG_ENTRY_FLAG_HAVE_TARGET_COMPONENT) {
            EXPECT_LT(e.target_component_ofs, e.max_len);
        }
    }
}

TEST(MavlinkTable, LookUpFindsEveryRowAndNothingElse)
{
    for (const mavlink_msg_entry_t &e : mavlink_msg_table) {
        EXPECT_EQ(mavlink_get_msg_entry(e.msgid), &e);
    }
    // Ids next to known ones catch a search that settles for the nearest row: 3 lies between 2 and
    // 4, 8999 just before 9000, and 42002 just past the last. 0xFFFFFF is the largest id a 24-bit
    // field holds, and 0xFFFFFFFF lies beyond it.
    for (uint32_t id : {3u, 9u, 53u, 255u, 414u, 8999u, 12916u, 42002u, 0xFFFFFFu, 0xFFFFFFFFu}) {
        EXPECT_EQ(mavlink_get_msg_entry(id), nullptr) << id;
    }
}

} // namespace
