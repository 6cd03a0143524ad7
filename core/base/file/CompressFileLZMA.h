#pragma once

class UniStrAbstract;

// Writes source compressed into destination in the .lzma layout: the 5
// property bytes of the LZMA encoder at its default level 5 (lc 3, lp 0, pb 2,
// a 16 MiB dictionary: 5D 00 00 00 01), the source's length as 8 bytes
// little-endian, then the LZMA stream. Readable by any .lzma decoder
// (xz --format=lzma). An existing destination is replaced. False when a file
// can't be opened, memory runs out or a read or write fails.
bool compressFileLZMA(const UniStrAbstract& source, const UniStrAbstract& destination);
