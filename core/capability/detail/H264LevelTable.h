#pragma once

// The per-level limits of H.264 (ITU-T H.264 Table A-1) shared by the H.264
// capability and its tests. Levels are kept as level_idc (ten times the level);
// 9 stands for level 1b.
namespace capability_detail {

struct H264LevelRow {
    int code;         // level_idc, 9 for 1b
    int maxMBPS;      // macroblocks per second
    int maxFS;        // macroblocks per frame
    int maxDPBBytes;  // 1024 times the table's kilobytes
    int maxBR;        // units of 1000 bit/s (Baseline, Main, Extended)
    int maxCPB;       // units of 1000 bit/s
    const char* jsonName;
    const char* printed;
};

// Every listed level, 1b first, then in increasing order.
constexpr H264LevelRow kH264Levels[] = {
    {9, 1485, 99, 152064, 128, 350, "H264LEV_1B", "1b"},
    {10, 1485, 99, 152064, 64, 175, "H264LEV_1", "1"},
    {11, 3000, 396, 345600, 192, 500, "H264LEV_1_1", "1.1"},
    {12, 6000, 396, 912384, 384, 1000, "H264LEV_1_2", "1.2"},
    {13, 11880, 396, 912384, 768, 2000, "H264LEV_1_3", "1.3"},
    {20, 11880, 396, 912384, 2000, 2000, "H264LEV_2", "2"},
    {21, 19800, 792, 1824768, 4000, 4000, "H264LEV_2_1", "2.1"},
    {22, 20250, 1620, 3110400, 4000, 4000, "H264LEV_2_2", "2.2"},
    {30, 40500, 1620, 3110400, 10000, 10000, "H264LEV_3", "3"},
    {31, 108000, 3600, 6912000, 14000, 14000, "H264LEV_3_1", "3.1"},
    {32, 216000, 5120, 7864320, 20000, 20000, "H264LEV_3_2", "3.2"},
    {40, 245760, 8192, 12582912, 20000, 25000, "H264LEV_4", "4"},
    {41, 245760, 8192, 12582912, 50000, 62500, "H264LEV_4_1", "4.1"},
    {42, 522240, 8704, 13369344, 50000, 62500, "H264LEV_4_2", "4.2"},
    {50, 589824, 22080, 42393600, 135000, 135000, "H264LEV_5", "5"},
    {51, 983040, 36864, 70778880, 240000, 240000, "H264LEV_5_1", "5.1"},
};

// The row of exactly that code, or null.
inline const H264LevelRow* findH264LevelRow(int code) {
    for (const H264LevelRow& row : kH264Levels) {
        if (row.code == code) return &row;
    }
    return nullptr;
}

// The code whose limits a level look-up uses: 9 and 10 count as level 1, codes
// between two listed levels as the nearest listed level below them (13 to 19
// as 1.3, ...), 51 and above as 5.1; 0 for codes below 9 (no level).
inline int snapH264Level(int code) {
    if (code < 9) return 0;
    if (code <= 10) return 10;
    if (code >= 51) return 51;
    int snapped = 10;
    for (const H264LevelRow& row : kH264Levels) {
        if (row.code <= code) snapped = row.code;
    }
    return snapped;
}

// The row that a level look-up uses, or null without a level.
inline const H264LevelRow* snappedH264LevelRow(int code) {
    const int snapped = snapH264Level(code);
    return snapped == 0 ? nullptr : findH264LevelRow(snapped);
}

}  // namespace capability_detail
