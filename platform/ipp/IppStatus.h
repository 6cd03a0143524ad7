#pragma once

// The status every primitive of this layer answers: 0 on success, negative on
// failure, with the values of the platform library the callers were written
// against (their log lines name some of them).
using IppStatus = int;

constexpr IppStatus ippStsNoErr = 0;
constexpr IppStatus ippStsBadArgErr = -5;
constexpr IppStatus ippStsSizeErr = -6;
constexpr IppStatus ippStsNullPtrErr = -8;
constexpr IppStatus ippStsMemAllocErr = -9;
constexpr IppStatus ippStsFftOrderErr = -15;
constexpr IppStatus ippStsFftFlagErr = -16;
constexpr IppStatus ippStsInterpolationErr = -22;
constexpr IppStatus ippStsResizeFactorErr = -23;
