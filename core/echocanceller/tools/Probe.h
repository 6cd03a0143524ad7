#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// The canceller's signal probes: once per frame the components record named
// values (scalars, flags, arrays) in a fixed order; the facility writes them
// to files ("txt": one text file per probe, "bin": one binary file per probe,
// "pkb": one packed binary file with a text layout file) or keeps running
// statistics for console reports ("con").
//
// One Probe belongs to one engine (two engines never share slots or files).
// Files are created only inside the folder the host gives (SetProbeRoot);
// the prefix that a command may set (SetProbeDir) must be relative, without
// "..", and at most 255 characters. A file that cannot be opened switches the
// probes off with a warning. Not locked: the engine's processing thread
// records.
class Probe {
public:
    static constexpr int kFormatOff = 0;
    static constexpr int kFormatTxt = 1;
    static constexpr int kFormatBin = 2;
    static constexpr int kFormatPkb = 3;
    static constexpr int kFormatCon = 4;
    static constexpr int kMaxProbeNum = 128;
    static constexpr int kMaxPrefix = 255;
    static constexpr int kMaxFileName = 255;
    static constexpr int kMaxBaseName = 31;

    enum class Kind { Chr, Shr, Int, Flag, Flt };

    Probe();
    ~Probe();
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    // "txt", "bin", "pkb", "con" -> format, anything else kFormatOff.
    static int FormatFromName(const char* name);

    // Only while off (the first choice holds); 1..4 prepare the 128 slots, any
    // other value warns "Invalid Probe Format: probe disabled".
    void SetProbeFormat(int format);
    int GetProbeFormat() const { return format_; }
    bool IsConsole() const { return format_ == kFormatCon; }

    // The folder the host gives for probe files (trusted); empty: the current folder.
    void SetProbeRoot(const std::string& folder) { root_ = folder; }
    // The file-name prefix; false with a warning for an absolute path, a ".."
    // component or more than 255 characters (the prefix then stays unchanged).
    bool SetProbeDir(const char* prefix);
    const char* GetProbeDir() const { return prefix_.c_str(); }

    void StartPass() { counter_ = 0; }
    int GetProbeCount() const { return counter_; }
    int NextProbeIndex() { return counter_++; }

    // Record operations; the index must lie in 0..127.
    void RecordChr(int index, int8_t value, const char* name) {
        record(index, Kind::Chr, &value, 1, 1, name, false, 1.0f);
    }
    void RecordShr(int index, int16_t value, const char* name) {
        record(index, Kind::Shr, &value, 1, 1, name, false, 1.0f);
    }
    void RecordInt(int index, int32_t value, const char* name) {
        record(index, Kind::Int, &value, 1, 1, name, false, 1.0f);
    }
    void RecordFlag(int index, bool value, const char* name) {
        const uint8_t byte = value ? 1 : 0;
        record(index, Kind::Flag, &byte, 1, 1, name, false, 1.0f);
    }
    void RecordFlt(int index, float value, const char* name) {
        record(index, Kind::Flt, &value, 1, 1, name, false, 1.0f);
    }
    void RecordArray(int index, const int8_t* start, int count, const char* name, int stride = 1) {
        record(index, Kind::Chr, start, count, stride, name, false, 1.0f);
    }
    void RecordArray(int index, const int16_t* start, int count, const char* name, int stride = 1) {
        record(index, Kind::Shr, start, count, stride, name, false, 1.0f);
    }
    void RecordArray(int index, const int32_t* start, int count, const char* name, int stride = 1) {
        record(index, Kind::Int, start, count, stride, name, false, 1.0f);
    }
    void RecordFlagArray(int index, const uint8_t* start, int count, const char* name,
                         int stride = 1) {
        record(index, Kind::Flag, start, count, stride, name, false, 1.0f);
    }
    void RecordArray(int index, const float* start, int count, const char* name, int stride = 1) {
        record(index, Kind::Flt, start, count, stride, name, false, 1.0f);
    }
    void RecordScaled(int index, const int8_t* start, int count, const char* name, float scale,
                      int stride = 1) {
        record(index, Kind::Chr, start, count, stride, name, true, scale);
    }
    void RecordScaled(int index, const int16_t* start, int count, const char* name, float scale,
                      int stride = 1) {
        record(index, Kind::Shr, start, count, stride, name, true, scale);
    }
    void RecordScaled(int index, const int32_t* start, int count, const char* name, float scale,
                      int stride = 1) {
        record(index, Kind::Int, start, count, stride, name, true, scale);
    }
    void RecordScaled(int index, const float* start, int count, const char* name, float scale,
                      int stride = 1) {
        record(index, Kind::Flt, start, count, stride, name, true, scale);
    }

    // Conveniences for the components: the next index of the pass.
    void Chr(int8_t value, const char* name) { RecordChr(NextProbeIndex(), value, name); }
    void Int(int32_t value, const char* name) { RecordInt(NextProbeIndex(), value, name); }
    void Flag(bool value, const char* name) { RecordFlag(NextProbeIndex(), value, name); }
    void Flt(float value, const char* name) { RecordFlt(NextProbeIndex(), value, name); }
    void Array(const float* start, int count, const char* name) {
        RecordArray(NextProbeIndex(), start, count, name);
    }
    void Array(const int32_t* start, int count, const char* name) {
        RecordArray(NextProbeIndex(), start, count, name);
    }
    void Flags(const uint8_t* start, int count, const char* name) {
        RecordFlagArray(NextProbeIndex(), start, count, name);
    }
    void Scaled(const float* start, int count, const char* name, float scale) {
        RecordScaled(NextProbeIndex(), start, count, name, scale);
    }

    void ResetProbes();
    void ResetCounts();
    int GetCounter(int index) const;
    void PrintReport(int index) const;

    // The base name a slot is bound to ("" when unbound), for tests and reports.
    const char* GetProbeName(int index) const;

private:
    struct Slot {
        bool bound = false;
        char name[kMaxBaseName + 1] = {};
        std::FILE* file = nullptr;
        int dbMode = 0;
        float maximum = 0.0f;
        float minimum = 0.0f;
        float sum = 0.0f;
        int32_t count = 0;
    };

    void record(int index, Kind kind, const void* start, int count, int stride, const char* name,
                bool scaled, float scale);
    bool bind(Slot& slot, const char* name, Kind kind, bool scaled, int count);
    std::FILE* openFile(const std::string& fileName, const char* mode);
    void writeValues(Slot& slot, Kind kind, const void* start, int count, int stride, bool scaled,
                     float scale);
    void switchOff();
    void closeAll();

    int format_ = kFormatOff;
    bool failed_ = false;
    int counter_ = 0;
    std::string root_;
    std::string prefix_;
    Slot* slots_ = nullptr;
    std::FILE* packedText_ = nullptr;
    std::FILE* packedBinary_ = nullptr;
};
