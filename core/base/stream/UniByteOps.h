#pragma once

// Small byte-array functions of the media paths.

// Every byte replaced by its bit mirror (bit i becomes bit 7 - i): the H.224
// data channel sends bytes least significant bit first, the AMR wrapper packs
// its bits the other way round. in and out may be the same array. Length 0 or a
// null pointer does nothing.
void reverseBits(unsigned char* out, const unsigned char* in, unsigned length);
void reverseBitsInPlace(unsigned char* data, unsigned length);

// dst[i] = min(255, dst[i] + src[i]) for every i (the video denoiser). Count 0
// or a null pointer does nothing.
void addSaturated(unsigned char* dst, const unsigned char* src, unsigned count);
