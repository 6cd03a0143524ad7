/*
 * Keeps a mixer's table of change listeners and delivers changes to them, and also passes an
 * option flag down to lines and controls and builds text from the lines. Attaching stores the
 * mixer in the listener and puts the listener in a slot; detaching undoes both. The slots and the
 * count of running notifications share one mutex, which is released while a listener is called. A
 * removal empties the slot first and then waits for that count to fall.
 */
#include "audio/mixer/MixerAudio.h"

#include "base/logging/UniLogger.h"

namespace {

// Set while this thread calls the listeners of a mixer, so that a listener
// removing itself from its own call does not wait for itself.
thread_local const MixerAudio* tlsNotifyingMixer = nullptr;

}  // namespace

bool MixerLCItem::getBool() {
    return getValue() > 0;
}

bool MixerLCItem::setBool(bool on, int flag) {
    // With a control range of 0 to 100, true sets 100 and false sets 0. A switch, or a level
    // without a control, gets 1 or 0 instead.
    if (getType() == TYPE_LEVEL && control_ != nullptr) {
        return setValue(on ? control_->getMax() : control_->getMin(), flag);
    }
    return setValue(on ? 1 : 0, flag);
}

void MixerLine::setOption(bool option) {
    option_ = option;
    const int count = getControlCount();
    for (int i = 0; i < count && i < kOptionControls; ++i) {
        MixerLControl* control = getControl(i);
        if (control != nullptr) control->setOption(option);
    }
}

MixerAudioChangeListener::MixerAudioChangeListener(MixerAudio* mixer) : mixer_(mixer) {
    if (mixer != nullptr) mixer->addListener(this);
}

MixerAudioChangeListener::~MixerAudioChangeListener() {
    attach(nullptr);
}

bool MixerAudioChangeListener::attach(MixerAudio* mixer) {
    if (mixer != nullptr) {
        mixer_ = mixer;
        return mixer->addListener(this);
    }
    if (mixer_ != nullptr) mixer_->removeListener(this);
    mixer_ = nullptr;
    return true;
}

MixerAudio::MixerAudio(int deviceClass, const UniStr& name, bool option)
    : UniDevice(deviceClass, name), option_(option) {}

MixerAudio::~MixerAudio() {
    // The implementation's part is gone: no virtual call (logger, text) from here on.
    destroying_ = true;
    detachAllListeners();
}

// Detaches one listener per round. The lock is given up before the detaching, because
// removeListener takes the same mutex, which is not recursive. Each round empties the slot it
// found, and a scan without a find ends the loop.
void MixerAudio::detachAllListeners() {
    for (;;) {
        MixerAudioChangeListener* listener = nullptr;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            for (MixerAudioChangeListener* slot : slots_) {
                if (slot != nullptr) {
                    listener = slot;
                    break;
                }
            }
        }
        if (listener == nullptr) return;
        // Going through attach also clears the listener's own pointer, so its destructor does not
        // come back to this mixer. A listener that points elsewhere keeps its pointer and loses
        // just its slot here.
        if (listener->getMixer() == this) {
            listener->attach(nullptr);
        } else {
            removeListener(listener);
        }
    }
}

// The caller holds mutex_. The description is passed in so that the virtual toString runs before
// the lock is taken.
void MixerAudio::clearSlotsOf(MixerAudioChangeListener* listener, const UniStr& description) {
    UniLogger* logger = destroying_ ? nullptr : getLogger();
    for (MixerAudioChangeListener*& slot : slots_) {
        if (slot == listener) {
            slot = nullptr;
            if (logger != nullptr) {
                logger->debug("%s: Removing MixerAudioChangeListener %p", description.c_str(),
                              static_cast<void*>(listener));
            }
        }
    }
}

bool MixerAudio::addListener(MixerAudioChangeListener* listener) {
    const UniStr description = toString(false);
    UniLogger* logger = getLogger();
    std::lock_guard<std::mutex> guard(mutex_);
    // Adding a listener again moves it instead of doubling it, so it sits in at most one slot and
    // hears a change once.
    clearSlotsOf(listener, description);
    if (logger != nullptr) {
        logger->debug("%s: Adding MixerAudioChangeListener %p", description.c_str(),
                      static_cast<void*>(listener));
    }
    if (listener == nullptr) return false;
    for (MixerAudioChangeListener*& slot : slots_) {
        if (slot == nullptr) {
            slot = listener;
            return true;
        }
    }
    if (logger != nullptr) {
        logger->error("%s: Could not add MixerAudioChangeListener %p; too many listeners",
                      description.c_str(), static_cast<void*>(listener));
    }
    return false;
}

void MixerAudio::removeListener(MixerAudioChangeListener* listener) {
    const UniStr description = destroying_ ? UniStr() : toString(false);
    std::unique_lock<std::mutex> lock(mutex_);
    // The slot is emptied before the wait, so notifications that start meanwhile no longer pick
    // the listener up.
    clearSlotsOf(listener, description);
    // A notification in progress on another thread may still hold it.
    const int own = tlsNotifyingMixer == this ? 1 : 0;
    // The wait releases the mutex, which the notifying thread needs for its slot checks and for
    // counting down.
    idle_.wait(lock, [&] { return notifying_ <= own; });
}

void MixerAudio::notifyChange(MixerLine* line, MixerLControl* control) {
    MixerAudioChangeListener* snapshot[kListenerSlots];
    int n = 0;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        for (MixerAudioChangeListener* slot : slots_) {
            if (slot != nullptr) snapshot[n++] = slot;
        }
        if (n == 0) return;
        // Raised under the same lock as the snapshot: a removal comes either before the snapshot,
        // and is not in it, or after, and sees the count.
        ++notifying_;
    }
    // Saved and put back, since a listener may set off a notification of another mixer on this
    // thread.
    const MixerAudio* outer = tlsNotifyingMixer;
    tlsNotifyingMixer = this;
    for (int i = 0; i < n; ++i) {
        // Skip one removed by an earlier listener of this same call.
        bool listed = false;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            for (MixerAudioChangeListener* slot : slots_) listed = listed || slot == snapshot[i];
        }
        // Called without the lock, so the listener may add or remove listeners. A removal on
        // another thread after the check above still waits for the count.
        if (listed) snapshot[i]->onMixerChange(line, control);
    }
    tlsNotifyingMixer = outer;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        --notifying_;
    }
    idle_.notify_all();
}

int MixerAudio::getListenerCount() {
    std::lock_guard<std::mutex> guard(mutex_);
    int n = 0;
    for (MixerAudioChangeListener* slot : slots_) n += slot != nullptr ? 1 : 0;
    return n;
}

UniStr MixerAudio::describeSourceLines(bool detailed) {
    UniStr text;
    const int count = getSourceLineCount();
    for (int i = 0; i < count; ++i) {
        MixerLine* line = getSourceLine(i);
        if (line == nullptr) continue;
        text += line->toString(detailed);
        text += "\n";
    }
    return text;
}

UniStr MixerAudio::describeDestinationLines(bool detailed) {
    UniStr text;
    const int count = getDestinationLineCount();
    for (int i = 0; i < count; ++i) {
        MixerLine* line = getDestinationLine(i);
        if (line == nullptr) continue;
        text += line->toString(detailed);
        text += "\n";
    }
    return text;
}

// Reaches the lines listed at this moment; the default MixerLine::setOption passes the flag on to
// their controls.
void MixerAudio::setOption(bool option) {
    option_ = option;
    for (int i = 0; i < getSourceLineCount(); ++i) {
        if (MixerLine* line = getSourceLine(i)) line->setOption(option);
    }
    for (int i = 0; i < getDestinationLineCount(); ++i) {
        if (MixerLine* line = getDestinationLine(i)) line->setOption(option);
    }
}

const char* MixerAudio::directionName(int direction) {
    switch (direction) {
        case DIRECTION_CAPTURE:
            return "CAPTURE";
        case DIRECTION_PLAYBACK:
            return "PLAYBACK";
        case DIRECTION_BOTH:
            return "CAPTURE&PLAYBACK";
        default:
            return "?";
    }
}
