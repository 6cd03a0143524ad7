#pragma once

// What the codec parts of G.722.1 and G.722.1 Annex C share: the bit rate and
// the byte order of the frame's code words on the wire (see CodecG7221.h).
class G7221CodecSettings {
public:
    G7221CodecSettings(int bitrate, bool swapped) : bitrate_(bitrate), swapped_(swapped) {}
    virtual ~G7221CodecSettings() = default;
    G7221CodecSettings(const G7221CodecSettings&) = delete;
    G7221CodecSettings& operator=(const G7221CodecSettings&) = delete;

    virtual int getBitrate() { return bitrate_; }
    virtual void setBitrate(int bitrate) { bitrate_ = bitrate; }
    // The frame's byte count at the current bit rate, -1 for one the codec lacks.
    virtual int getBytesPerFrame() = 0;
    virtual void setSwapped(bool swapped) { swapped_ = swapped; }
    virtual bool isSwapped() { return swapped_; }

protected:
    int bitrate_;
    bool swapped_;
};
