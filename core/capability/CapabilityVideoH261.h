#pragma once

#include "capability/CapabilityVideo.h"

// H.261 video (type H261): minimum picture intervals for QCIF and CIF, the
// temporal/spatial trade-off and still-image (Annex D) flags, and a maximum bit
// rate. An MPI of n allows at most 29.97 / n frames per second; 0 means that
// the size is not supported.
//
// The video formats are QCIF when qcifMPI is positive and CIF when cifMPI is
// positive, so an H.261 capability with intervals is usable and can be chosen
// by channel matching.
class CapabilityVideoH261 : public CapabilityVideo {
public:
    // 64-bit mask bits of compare64/intersect64/isUsable64.
    static constexpr uint64_t MASK_MAXBITRATE = 0x100000;
    static constexpr uint64_t MASK_QCIF = 0x200000;
    static constexpr uint64_t MASK_CIF = 0x400000;
    static constexpr uint64_t MASK_TEMPORAL_SPATIAL_TRADEOFF = 0x800000;
    static constexpr uint64_t MASK_STILL_IMAGE = 0x1000000;

    // Clock rate 90000; no formats, no bit rate.
    CapabilityVideoH261();

    // --- overrides ---------------------------------------------------------------
    Capability* clone() const override;
    int getMaxBitRate() const override { return maxBitRate_; }
    // 160 (16 kbit/s).
    int getMinBitRate() const override;
    int getDefaultPayloadType() const override { return 31; }
    // "D" with still-image transmission, else "".
    UniStr getAnnexes() const override;
    // Kind 1: 5 % of the bit rate (getMaxBitRate() x 100) plus 2000; -1 for
    // other kinds or without a bit rate.
    int getPacketizationOverhead(int kind) const override;
    // The base members, then "f_qcifMPI", "f_cifMPI",
    // "f_temporalSpatialTradeOffCapability", "f_maxBitRate",
    // "f_stillImageTransmission".
    JSON_object toJSON() const override;
    bool fromJSON(const JSON_object& json) override;
    void copyTo(Capability& target) const override;
    int getVideoFormats() const override;
    // 29.97 / getMPIForFormat for a supported format, else 0.
    double getMaxFrameRate(int format) const override;
    int compare64(const Capability& other, uint64_t mask) const override;
    void intersect64(const Capability& other, uint64_t mask) override;
    // The base rule and a format left after dropping QCIF/CIF whose mask bits
    // are clear.
    bool isUsable64(uint64_t mask) const override;

    // --- H.261 operations, in slot order ----------------------------------------
    virtual int getQcifMPI() const { return qcifMPI_; }
    virtual int getCifMPI() const { return cifMPI_; }
    virtual bool getTemporalSpatialTradeOff() const { return temporalSpatialTradeOff_; }
    virtual int getMaxBitRateValue() const { return maxBitRate_; }
    virtual bool getStillImageTransmission() const { return stillImageTransmission_; }
    virtual void setQcifMPI(int mpi) { qcifMPI_ = mpi; }
    virtual void setCifMPI(int mpi) { cifMPI_ = mpi; }
    virtual void setTemporalSpatialTradeOff(bool on) { temporalSpatialTradeOff_ = on; }
    // Units of 100 bit/s; -1 none.
    virtual void setMaxBitRate(int maxBitRate) { maxBitRate_ = maxBitRate; }
    virtual void setStillImageTransmission(bool on) { stillImageTransmission_ = on; }
    // cifMPI for CIF, qcifMPI for QCIF, else 0 (also for an unsupported format).
    virtual int getMPIForFormat(int format) const;

private:
    int32_t maxBitRate_ = -1;
    int32_t qcifMPI_ = 0;
    int32_t cifMPI_ = 0;
    bool temporalSpatialTradeOff_ = false;
    bool stillImageTransmission_ = false;
};
