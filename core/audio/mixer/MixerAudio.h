#pragma once

#include <condition_variable>
#include <mutex>

#include "base/text/UniStr.h"
#include "devicemodel/UniDevice.h"

class MixerAudio;
class MixerLControl;
class MixerLine;
class UniLogger;

// One value of a mixer control (a level 0..100 or an on/off switch).
class MixerLCItem {
public:
    static constexpr int TYPE_SWITCH = 1;
    static constexpr int TYPE_LEVEL = 3;

    explicit MixerLCItem(MixerLControl* control) : control_(control) {}
    virtual ~MixerLCItem() = default;

    virtual MixerLControl* getControl() { return control_; }
    virtual int getType() = 0;
    virtual UniStr getName() = 0;
    virtual int getValue() = 0;
    virtual bool setValue(int value, int flag) = 0;
    // Level above 0, or the switch state.
    virtual bool getBool();
    // A level item goes to its control's maximum (true) or minimum (false).
    virtual bool setBool(bool on, int flag);

private:
    MixerLControl* control_;
};

// A control of a mixer line: volume, mute, source selector, boost.
class MixerLControl {
public:
    MixerLControl(MixerLine* line, int attribute) : line_(line), attribute_(attribute) {}
    virtual ~MixerLControl() = default;

    virtual UniStr getName() = 0;
    virtual UniStr getDescription() = 0;
    virtual bool isSlider() = 0;
    virtual bool isSwitch() = 0;
    virtual int getMin() = 0;
    virtual int getMax() = 0;
    virtual int getStep() = 0;
    virtual MixerLCItem* getItem(int index) = 0;
    virtual int getType() = 0;
    virtual UniStr toString(bool detailed) = 0;
    virtual MixerLCItem* getFirstItem() { return getItem(0); }
    // On a multiplexer control: make line the active source.
    virtual bool selectLine(MixerLine* line) = 0;
    // Brackets of a read-modify sequence; nothing here.
    virtual void lock() {}
    virtual void unlock() {}

    MixerLine* getLine() const { return line_; }
    int getAttribute() const { return attribute_; }
    void setOption(bool option) { option_ = option; }
    bool getOption() const { return option_; }

private:
    MixerLine* line_;
    int attribute_;
    bool option_ = false;
};

// A line of a mixer: a destination ("RecordControl", "PlayControl") or a
// source ("Mic", "WaveOut") with its controls.
class MixerLine {
public:
    static constexpr int kOptionControls = 16;

    MixerLine(MixerAudio* mixer, int type) : mixer_(mixer), type_(type) {}
    virtual ~MixerLine() = default;

    virtual UniStr getName() = 0;
    virtual int getType() { return type_; }
    virtual int getControlCount() = 0;
    virtual MixerLControl* getControl(int index) = 0;
    virtual MixerLControl* getVolumeControl() = 0;
    virtual MixerLControl* getMuteControl() = 0;
    virtual MixerLControl* getMuxControl() = 0;
    virtual MixerLControl* getBoostControl() = 0;
    virtual UniStr toString(bool detailed) = 0;
    // Stores the flag here and in the first 16 controls.
    virtual void setOption(bool option);

    MixerAudio* getMixer() const { return mixer_; }
    bool getOption() const { return option_; }

private:
    MixerAudio* mixer_;
    int type_;
    bool option_ = false;
};

// Told when a level or switch of its mixer changed outside the client.
class MixerAudioChangeListener {
public:
    // Registers with mixer when one is given.
    explicit MixerAudioChangeListener(MixerAudio* mixer = nullptr);
    // Removes itself from its mixer.
    virtual ~MixerAudioChangeListener();
    MixerAudioChangeListener(const MixerAudioChangeListener&) = delete;
    MixerAudioChangeListener& operator=(const MixerAudioChangeListener&) = delete;

    virtual void onMixerChange(MixerLine* line, MixerLControl* control) = 0;
    // With a mixer: stores it and answers addListener's result; with null:
    // leaves the mixer it was attached to, answers true.
    bool attach(MixerAudio* mixer);
    MixerAudio* getMixer() const { return mixer_; }

private:
    MixerAudio* mixer_ = nullptr;
};

// A sound device's hardware mixer (class 6 for playback, 7 for capture), with
// 16 listener slots. Change notifications arrive on a system thread: they call
// the listeners of a snapshot taken under the slot lock, outside it, and a
// removal waits for notifications in progress on other threads, so a
// listener whose removal has returned is never called again.
class MixerAudio : public UniDevice {
public:
    static constexpr int kListenerSlots = 16;
    static constexpr int DIRECTION_CAPTURE = 0;
    static constexpr int DIRECTION_PLAYBACK = 1;
    static constexpr int DIRECTION_BOTH = 2;

    MixerAudio(int deviceClass, const UniStr& name, bool option);
    // Detaches every listener still in a slot.
    ~MixerAudio() override;

    virtual UniStr getName() = 0;
    virtual UniLogger* getLogger() = 0;
    virtual int getSourceLineCount() = 0;
    virtual int getDestinationLineCount() = 0;
    virtual MixerLine* getDestinationLine(int index) = 0;
    virtual MixerLine* getSourceLine(int index) = 0;
    virtual MixerLine* getMicLine() = 0;
    virtual MixerLine* getOtherLine() { return nullptr; }
    virtual MixerLine* getWaveOutLine() = 0;
    virtual MixerLine* getRecordControlLine() = 0;
    virtual MixerLine* getPlayControlLine() = 0;
    virtual UniStr toString(bool detailed) = 0;

    // Empties earlier slots of the listener, then takes the lowest free slot;
    // false for null or with all 16 taken.
    bool addListener(MixerAudioChangeListener* listener);
    void removeListener(MixerAudioChangeListener* listener);
    void notifyChange(MixerLine* line, MixerLControl* control);
    UniStr describeSourceLines(bool detailed);
    UniStr describeDestinationLines(bool detailed);
    void setOption(bool option);
    bool getOption() const { return option_; }
    static const char* directionName(int direction);
    int getListenerCount();

protected:
    // Implementations call it first in their destructor, while their lines
    // still answer; the base destructor repeats it (harmless).
    void detachAllListeners();

private:
    void clearSlotsOf(MixerAudioChangeListener* listener, const UniStr& description);

    bool option_;
    bool destroying_ = false;
    std::mutex mutex_;
    std::condition_variable idle_;
    int notifying_ = 0;
    MixerAudioChangeListener* slots_[kListenerSlots] = {};
};
