#pragma once

// UTF-8 helpers over NUL-terminated or counted byte texts, for the text renderer
// (which draws with uniUtf8CharCount and uniUtf8DecodeString) and for the
// CESU-8 form that some peers want (characters above 0xFFFF as two 3-byte
// surrogates). Valid UTF-8 is the input they are built for; a byte that starts no
// valid sequence is consumed on its own, so every scan ends.

// Bytes of the sequence that lead starts: 1 for 0x00-0x7F, 2 to 6 for the
// 110xxxxx to 1111110x leads, -1 otherwise.
int uniUtf8SequenceLength(unsigned char lead);

// Decodes one character: returns its byte length (1 to 6) and stores its value
// in *codePoint. -1 for a null text, for an invalid lead (then 0 is stored) and for
// a following byte that is not 10xxxxxx (then nothing is stored). A null codePoint
// only measures.
int uniUtf8Decode(int* codePoint, const char* text);

// Number of characters: bytes that are not 10xxxxxx. 0 for null.
int uniUtf8CharCount(const char* text);

// Decodes a whole text into code points followed by a 0 entry; codePoints must hold
// uniUtf8CharCount(text) + 1 entries. A byte that starts no valid sequence becomes
// a code point of its own value. Returns the number of code points before the 0.
int uniUtf8DecodeString(int* codePoints, const char* text);

// Value of a sequence of the given length (1 to 6) without validation; 0 for other
// lengths.
int uniUtf8DecodeSequence(const unsigned char* bytes, int length);

// True below 0x10000.
bool uniIsBmp(unsigned int value);

// For 0x10000 to 0x10FFFF: the UTF-16 surrogates, true; false otherwise.
bool uniToSurrogatePair(unsigned int value, unsigned short* high, unsigned short* low);

// 1 below 0x80, 2 below 0x800, else 3.
int uniUtf8EncodedLength(unsigned short unit);

// Writes the 1 to 3 bytes of the UTF-8 form of one UTF-16 unit, fills the rest of
// the three bytes with 0 and returns the count.
int uniUtf8Encode(unsigned short unit, char out[3]);

// Byte length of the text with every character above 0xFFFF written as two 3-byte
// surrogates (6 bytes instead of 4). 0 for null.
int uniCesu8Length(const char* text);

// True when the first length bytes hold a character above 0xFFFF.
bool uniNeedsCesu8(const char* text, int length);

// A new NUL-terminated block (released with free()) holding the first length bytes
// converted to CESU-8, all other sequences copied as they are; null for a null text,
// a length below 1 or a failed allocation.
char* uniUtf8ToCesu8(const char* text, int length);
