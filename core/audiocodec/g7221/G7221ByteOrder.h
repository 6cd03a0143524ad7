#pragma once

#include "base/text/UniStr.h"

// The G.722.1 / Annex C byte order to start with towards a peer, judged from
// the product and version texts it sent: kByteOrderStandard,
// kByteOrderSwapped, or kByteOrderUnknown when there is nothing to judge
// (both empty; the caller then uses STANDARD). The decoder's run-time
// detection corrects a wrong guess.
constexpr int kByteOrderStandard = 1;
constexpr int kByteOrderSwapped = 0;
constexpr int kByteOrderUnknown = -1;

int G7221ByteOrderByProduct(const UniStr& productName, const UniStr& version);

// "STANDARD", "SWAPPED", or "UNKNOWN" for any other value.
const char* G7221ByteOrderName(int byteOrder);
