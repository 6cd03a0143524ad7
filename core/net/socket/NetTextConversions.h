#pragma once

#include <cstdint>

#include "base/text/UniStr.h"

// Bytes to text and back, and random hexadecimal strings (tags, nonces, ids).

// n characters of "0123456789abcdef", each drawn uniformly from the secure
// random source; empty for n <= 0.
UniStr makeRandomHexString(int n);
// Two lower-case hex digits per byte; with commas a "," after every byte,
// the last included. Empty for a length <= 0 or null data.
UniStr bytesToHex(const unsigned char* data, int length, bool withCommas);
// Eight "0"/"1" per byte, most significant bit first, each byte followed by
// the separator (the last included; null counts as empty).
UniStr bytesToBits(const unsigned char* data, int length, const char* separator);
// The bytes as text, every byte outside 32..126 shown as ".".
UniStr bytesToPrintable(const unsigned char* data, int length);
// A new[] array of length / 2 bytes (the caller delete[]s it), two hex digits
// per byte of either case, first digit high; null for an empty or odd-length
// text or a character that is no hex digit.
unsigned char* hexToBytes(const UniStrAbstract& text);
unsigned char* hexToBytes(const char* text);
// A new[] array of width + 1 bytes (the caller delete[]s it), all zero, whose
// first width bytes hold the value's low bytes in big-endian order for a width
// of 4, 2 or 1; other widths leave it zero. Null for a negative width.
unsigned char* intToBigEndian(uint32_t value, int width);
// Turns "a".."z" of the NUL-terminated buffer into "A".."Z" in place; the
// buffer (null stays null).
char* toUpperAscii(char* buffer);
