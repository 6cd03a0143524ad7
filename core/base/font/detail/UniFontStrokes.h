#pragma once

// The stroke tables of the built-in "ddt_charts" vector font.
namespace uni_font_data {

inline constexpr int kChartsFirstChar = 32;
inline constexpr int kChartsLastChar = 137;
inline constexpr double kChartsAdvance = 8.0;
inline constexpr double kChartsHeight = 6.0;

// One stroke list per code from kChartsFirstChar to kChartsLastChar (segments
// x1, y1, x2, y2 ended by -1.0) and one advance width per code; built on first
// use, read-only and shared afterwards.
const double* const* chartsGlyphs();
const double* chartsWidths();

}  // namespace uni_font_data
