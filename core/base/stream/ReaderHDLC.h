#pragma once

#include "base/stream/BitReader.h"
#include "base/stream/Reader.h"

// Undoes HDLC framing on a bit stream whose bits come least significant first
// (the H.224 data channel): removes the zero stuffed after five 1 bits, turns a
// flag (01111110) into END_OF_RECORD and an abort (seven 1 bits) into
// CODEC_ERROR, and assembles the other bits into bytes.
//
// A typical receive loop: syncToFrame(), then readBytes() until isAtFlag() says
// that the flag ending the frame was read.
class ReaderHDLC : public Reader {
public:
    // Adds a reference to the source (null reads nothing); the destructor
    // releases it.
    explicit ReaderHDLC(BitReader* source);
    ~ReaderHDLC() override;

    // 0 while a byte is waiting to be delivered, otherwise the source's last
    // error.
    int getLastError() override;
    // Forwarded to the source.
    bool hasDuration() override;
    int getDurationMs() override;
    long spareHook1() override;
    long spareHook2() override;

    // The next byte 0..255; END_OF_RECORD at a flag (the bits of a partial byte
    // are dropped); CODEC_ERROR once for an abort sequence (the reader goes on
    // with the following bits); a negative code of the source is passed on and
    // the state kept.
    int readByte() override;
    // readByte() up to size times. A flag ends the call: the bytes so far are
    // returned (isAtFlag() tells that the frame ended), or END_OF_RECORD when
    // there were none. Any other negative code after some bytes is kept and
    // returned by the next call, so that an abort is never lost.
    int readBytes(void* buffer, int size) override;

    // Positions the reader on the first data byte of the next frame: skips to a
    // flag, then past repeated flags; 0 then, and the next readByte() gives that
    // byte. A negative code other than END_OF_RECORD is returned at once.
    int syncToFrame();
    // Whether the last thing read was a flag.
    bool isAtFlag() const { return atFlag_; }

private:
    static constexpr int BYTE_COMPLETE = 0x100;

    int deliver();

    BitReader* source_;
    int value_ = 0;  // the byte being assembled, or a pending result
    int mask_ = 1;   // weight of the next bit; BYTE_COMPLETE: value_ waits for delivery
    int ones_ = 0;   // consecutive 1 bits just read, 0..6
    bool atFlag_ = false;
    int keptError_ = NO_ERROR;  // a code that readBytes() owes its next call
};
