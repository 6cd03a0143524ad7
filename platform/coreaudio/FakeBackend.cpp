/*
 * Stands in for a sound server with devices held in memory, where nothing happens by itself: input
 * arrives when pushInput is called, a queued buffer is consumed when pullOutput is called, and
 * changes are announced by calls such as changeRate or setDefault. Open streams are kept in
 * inputs_ and queues_ as plain pointers that their own destructors remove. One recursive mutex_
 * guards devices, registrations and these sets, and each stream has a stateMutex_ of its own,
 * taken after mutex_ where both are held. Callbacks and listeners are called after this code has
 * released its locks, so they can call the back-end again. FakeOtherPlayback is separate, with its
 * own mutex and streams, and records what was set on them.
 */
#include "platform/coreaudio/FakeBackend.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>

namespace coreaudio {

// Streams count the callbacks running outside the back-end's lock, so that
// stop() can wait for them as the real services do.
class FakeBackend::FakeInput : public InputStream {
public:
    // Does not enter the stream in inputs_; openInput does that while it holds the back-end's
    // lock.
    FakeInput(FakeBackend* owner, std::string uid, InputCallback* callback)
        : owner_(owner), uid_(std::move(uid)), callback_(callback) {}
    ~FakeInput() override {
        // Stopping comes first: it waits out running callbacks, and since started_ is then false,
        // a pushInput that still finds the stream in inputs_ is turned away by enter().
        stop();
        std::lock_guard<std::recursive_mutex> guard(owner_->mutex_);
        owner_->inputs_.erase(this);
    }
    int start() override {
        std::lock_guard<std::recursive_mutex> guard(owner_->mutex_);
        // A refused start leaves started_ as it was, so the stream keeps receiving nothing if it
        // had not been running.
        if (owner_->failInputStart) return kErrorFailed;
        std::lock_guard<std::mutex> state(stateMutex_);
        started_ = true;
        return kOk;
    }
    // Clears started_ before waiting, so that no new callback can enter and busy_ can only fall.
    // Called from inside the stream's own callback it would wait for itself and not return.
    int stop() override {
        std::unique_lock<std::mutex> state(stateMutex_);
        started_ = false;
        idle_.wait(state, [this] { return busy_ == 0; });
        return kOk;
    }
    // Claims the stream for one callback. A true answer must be paired with one leave(), or stop()
    // waits for good; a false answer must not be.
    bool enter() {
        std::lock_guard<std::mutex> state(stateMutex_);
        if (!started_) return false;
        ++busy_;
        return true;
    }
    void leave() {
        std::lock_guard<std::mutex> state(stateMutex_);
        // The count can exceed one when several threads push at once, so waiters are woken by the
        // last one out.
        if (--busy_ == 0) idle_.notify_all();
    }

    FakeBackend* owner_;
    std::string uid_;
    InputCallback* callback_;
    std::mutex stateMutex_;
    std::condition_variable idle_;
    bool started_ = false;
    // Callbacks between enter() and leave(); guarded, like started_, by stateMutex_.
    int busy_ = 0;
};

// Buffers circulate: the owner allocates and enqueues them, pullOutput takes the oldest through
// enter() and hands it to the callback, which may enqueue it again. The queue owns the storage
// throughout, and queued_ merely points to it.
class FakeBackend::FakeQueue : public OutputQueue {
public:
    FakeQueue(FakeBackend* owner, std::string uid, OutputCallback* callback)
        : owner_(owner), uid_(std::move(uid)), callback_(callback) {}
    ~FakeQueue() override {
        stop();
        std::lock_guard<std::recursive_mutex> guard(owner_->mutex_);
        owner_->queues_.erase(this);
    }
    int allocateBuffer(uint32_t bytes, OutputBuffer** buffer) override {
        // Each buffer gets a heap object of its own, so the pointer given to the caller stays good
        // when buffers_ grows and moves its elements.
        auto owned = std::make_unique<Owned>();
        owned->storage.assign(bytes, 0);
        // data points into storage, so storage must not be resized after this line. byteSize stays
        // 0 until the owner fills the buffer.
        owned->buffer.data = owned->storage.data();
        owned->buffer.capacity = bytes;
        *buffer = &owned->buffer;
        std::lock_guard<std::mutex> state(stateMutex_);
        buffers_.push_back(std::move(owned));
        return kOk;
    }
    int enqueue(OutputBuffer* buffer) override {
        std::lock_guard<std::mutex> state(stateMutex_);
        // A size above the capacity would make pullOutput read past the storage when it records.
        // The size is the one thing checked here; enqueueing before start() is allowed, and the
        // buffer waits until then.
        if (buffer->byteSize > buffer->capacity) return kErrorFailed;
        queued_.push_back(buffer);
        return kOk;
    }
    int start() override {
        std::lock_guard<std::recursive_mutex> guard(owner_->mutex_);
        if (owner_->failOutputStart) return kErrorFailed;
        std::lock_guard<std::mutex> state(stateMutex_);
        started_ = true;
        return kOk;
    }
    // With failOutputStop set it returns before touching started_, so the queue goes on being
    // served. On success, buffers still queued stay in queued_ and are the first to be taken after
    // a later start().
    int stop() override {
        {
            // This lock is confined to its own block: a callback that the wait below depends on
            // may need mutex_ for a call into the back-end, and holding it here would block both.
            std::lock_guard<std::recursive_mutex> guard(owner_->mutex_);
            if (owner_->failOutputStop) return kErrorFailed;
        }
        std::unique_lock<std::mutex> state(stateMutex_);
        started_ = false;
        idle_.wait(state, [this] { return busy_ == 0; });
        return kOk;
    }
    // Takes the oldest queued buffer for one callback; null when none.
    OutputBuffer* enter() {
        std::lock_guard<std::mutex> state(stateMutex_);
        // A stopped queue and an empty one look the same to pullOutput, which passes over either
        // and tries the next queue.
        if (!started_ || queued_.empty()) return nullptr;
        OutputBuffer* buffer = queued_.front();
        queued_.erase(queued_.begin());
        // Counted in the same locked step that removes the buffer, so stop() cannot return between
        // the two while the callback is still to come.
        ++busy_;
        return buffer;
    }
    void leave() {
        std::lock_guard<std::mutex> state(stateMutex_);
        if (--busy_ == 0) idle_.notify_all();
    }
    int queuedCount() {
        std::lock_guard<std::mutex> state(stateMutex_);
        return static_cast<int>(queued_.size());
    }

    // Keeps a buffer's descriptor and the bytes it points to alive together, until the queue is
    // destroyed.
    struct Owned {
        OutputBuffer buffer;
        std::vector<uint8_t> storage;
    };
    FakeBackend* owner_;
    std::string uid_;
    OutputCallback* callback_;
    std::mutex stateMutex_;
    std::condition_variable idle_;
    std::vector<std::unique_ptr<Owned>> buffers_;
    // Oldest first; the pointers lead into the objects held by buffers_.
    std::vector<OutputBuffer*> queued_;
    bool started_ = false;
    int busy_ = 0;
};

// Streams still open are not deleted here, and their destructors lock the back-end's mutex_, so
// each of them has to be destroyed before the back-end.
FakeBackend::~FakeBackend() = default;

// The uid is not checked for duplicates; with two equal ones, device() finds the first.
void FakeBackend::addDevice(const Device& device) {
    {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        devices_.push_back(device);
    }
    fireDeviceList();
}

// Removes the device alone. Registrations, open streams and a default naming this uid remain:
// operations on it then answer kErrorNoDevice, while pushInput and pullOutput, which compare uids
// without looking up the device, still reach its streams. Listeners are told even if no device
// matched.
void FakeBackend::removeDevice(const std::string& uid) {
    {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        devices_.erase(std::remove_if(devices_.begin(), devices_.end(),
                                      [&](const Device& d) { return d.uid == uid; }),
                       devices_.end());
    }
    fireDeviceList();
}

// The uid need not belong to a device. Streams opened on the default uid move with this call,
// because their uid is resolved anew at each push or pull.
void FakeBackend::setDefault(bool isInput, const std::string& uid) {
    {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        (isInput ? defaultInput_ : defaultOutput_) = uid;
    }
    fireDeviceList();
}

void FakeBackend::fireDeviceList() {
    // Works on a copy, so a listener may add or remove listeners during the call without
    // disturbing the loop. One removed meanwhile is still called in this round and must live until
    // it ends.
    std::vector<DeviceListListener*> listeners;
    {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        listeners = listListeners_;
    }
    for (DeviceListListener* listener : listeners) listener->onDeviceListChanged();
}

// Turns a default uid into the device's own, and only for the matching direction:
// kDefaultOutputUid with isInput true comes back unchanged. Takes no lock, so the caller holds
// mutex_, as the callers here do.
std::string FakeBackend::resolve(const std::string& uid, bool isInput) {
    if (uid == kDefaultInputUid && isInput) return defaultInput_;
    if (uid == kDefaultOutputUid && !isInput) return defaultOutput_;
    return uid;
}

// Locks again when called from an operation that already holds mutex_, which is why the mutex is
// recursive. The pointer leads into devices_, so it must not be kept across a change of the device
// list.
FakeBackend::Device* FakeBackend::device(const std::string& uid) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    for (Device& d : devices_) {
        if (d.uid == uid) return &d;
    }
    return nullptr;
}

FakeBackend::Direction* FakeBackend::direction(const std::string& uid, bool isInput) {
    Device* d = device(resolve(uid, isInput));
    if (d == nullptr) return nullptr;
    Direction* dir = isInput ? &d->in : &d->out;
    // A device without channels in this direction counts as absent, so asking an output-only
    // device for its input rate gives kErrorNoDevice.
    return dir->channels > 0 ? dir : nullptr;
}

// A listener is called at most once per call and receives the whole address list, not just its own
// part: registered for volume on elements 1 and 2, and given both, it gets one call with a count
// of 2.
void FakeBackend::notify(const std::string& uid, bool isInput,
                         const std::vector<PropertyAddress>& addresses) {
    std::vector<PropertyListener*> listeners;
    {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        for (const Registration& r : registrations_) {
            // Compares the uid as it was registered, without resolving it. A registration made
            // under a default uid is reached only by a notify with that same string.
            if (r.uid != uid || r.isInput != isInput) continue;
            bool wanted = false;
            for (const PropertyAddress& a : addresses) {
                wanted = wanted || (a.selector == r.selector && a.element == r.element);
            }
            if (wanted &&
                std::find(listeners.begin(), listeners.end(), r.listener) == listeners.end()) {
                listeners.push_back(r.listener);
            }
        }
    }
    for (PropertyListener* listener : listeners) {
        listener->onPropertiesChanged(addresses.data(), static_cast<int>(addresses.size()));
    }
}

// Changes the rate as if from outside and announces it, whereas setNominalRate stores it silently.
// An unknown device changes nothing and announces nothing.
void FakeBackend::changeRate(const std::string& uid, bool isInput, double rate) {
    {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        Direction* dir = direction(uid, isInput);
        if (dir == nullptr) return;
        dir->nominalRate = rate;
    }
    notify(uid, isInput, {{Property::NominalSampleRate, 0}});
}

// Delivers one block to the started inputs whose uid resolves to this one, and returns how many
// were called, at most kMaxStreams. The callbacks run on the calling thread, one after another.
int FakeBackend::pushInput(const std::string& uid, const int16_t* samples, int frames) {
    // A fixed array: the push itself allocates nothing, so that a test can
    // count what the callbacks allocate.
    FakeInput* targets[kMaxStreams];
    int count = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        for (FakeInput* input : inputs_) {
            // enter() stands last so that it runs only for a stream that will be stored, each
            // success being matched by the leave() below. Entering under mutex_ also keeps the
            // stream alive after the lock is released, as its destructor waits for busy_ to fall
            // to 0.
            if (count < kMaxStreams && resolve(input->uid_, true) == uid && input->enter())
                targets[count++] = input;
        }
    }
    for (int i = 0; i < count; ++i) {
        targets[i]->callback_->onInput(samples, frames);
        targets[i]->leave();
    }
    return count;
}

// Consumes one buffer from one queue per call, even if several queues play on the device. False
// means that no started queue there had a buffer waiting.
bool FakeBackend::pullOutput(const std::string& uid) {
    FakeQueue* target = nullptr;
    OutputBuffer* buffer = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        for (FakeQueue* queue : queues_) {
            if (resolve(queue->uid_, false) != uid) continue;
            buffer = queue->enter();
            if (buffer != nullptr) {
                target = queue;
                // Recorded before onBufferDone, since the callback is free to overwrite the buffer
                // with the next samples.
                if (recordPlayed) {
                    std::vector<int16_t>& sink = played_[uid];
                    const auto* first = reinterpret_cast<const int16_t*>(buffer->data);
                    // byteSize counts bytes and a sample takes two, so 960 bytes add 480 samples.
                    sink.insert(sink.end(), first, first + buffer->byteSize / 2);
                }
                break;
            }
        }
    }
    if (target == nullptr) return false;
    target->callback_->onBufferDone(buffer);
    target->leave();
    return true;
}

std::vector<int16_t> FakeBackend::played(const std::string& uid) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return played_[uid];
}

// Returns the rate of the latest open on this device, also after that stream has closed, or 0 if
// there was none. The uid is not resolved here: ask with the device's own uid, not a default one.
double FakeBackend::openRate(const std::string& uid, bool isInput) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    auto found = openRates_[isInput ? 1 : 0].find(uid);
    return found == openRates_[isInput ? 1 : 0].end() ? 0 : found->second;
}

uint32_t FakeBackend::openFrames(const std::string& uid, bool isInput) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    auto found = openFrames_[isInput ? 1 : 0].find(uid);
    return found == openFrames_[isInput ? 1 : 0].end() ? 0 : found->second;
}

int FakeBackend::queuedBuffers(const std::string& uid) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    int count = 0;
    for (FakeQueue* queue : queues_) {
        // Counts waiting buffers only; one that is with its callback has already left the queue.
        if (resolve(queue->uid_, false) == uid) count += queue->queuedCount();
    }
    return count;
}

int FakeBackend::listenerCount(const std::string& uid, bool isInput) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return static_cast<int>(
        std::count_if(registrations_.begin(), registrations_.end(),
                      [&](const Registration& r) { return r.uid == uid && r.isInput == isInput; }));
}

int FakeBackend::listDevices(bool isInput, std::vector<DeviceInfo>* devices) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    // Cleared before the failure check, so a failed call leaves the list empty and not with old
    // entries.
    devices->clear();
    if (failListDevices) return kErrorFailed;
    for (const Device& d : devices_) {
        if ((isInput ? d.in.channels : d.out.channels) <= 0) continue;
        DeviceInfo info;
        info.uid = d.uid;
        info.name = d.name;
        info.inputChannels = d.in.channels;
        info.outputChannels = d.out.channels;
        info.objectId = d.objectId;
        info.activePort = d.activePort;
        info.bus = d.bus;
        info.builtIn = d.builtIn;
        info.isMonitor = d.isMonitor;
        info.isDefault = d.uid == (isInput ? defaultInput_ : defaultOutput_);
        devices->push_back(info);
    }
    return kOk;
}

int FakeBackend::availableRates(const std::string& uid, bool isInput,
                                std::vector<RateRange>* ranges) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    Direction* dir = direction(uid, isInput);
    // An unknown device is reported ahead of failRates, and in both cases the caller's ranges stay
    // untouched.
    if (dir == nullptr) return kErrorNoDevice;
    if (failRates) return kErrorFailed;
    *ranges = dir->ranges;
    return kOk;
}

int FakeBackend::getNominalRate(const std::string& uid, bool isInput, double* rate) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    Direction* dir = direction(uid, isInput);
    if (dir == nullptr) return kErrorNoDevice;
    *rate = dir->nominalRate;
    return kOk;
}

// Stores any rate without comparing it with the device's ranges, and calls no listener.
int FakeBackend::setNominalRate(const std::string& uid, bool isInput, double rate) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    Direction* dir = direction(uid, isInput);
    if (dir == nullptr) return kErrorNoDevice;
    dir->nominalRate = rate;
    return kOk;
}

int FakeBackend::getBufferFrameSize(const std::string& uid, bool isInput, uint32_t* frames) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    Direction* dir = direction(uid, isInput);
    if (dir == nullptr) return kErrorNoDevice;
    *frames = dir->bufferFrames;
    return kOk;
}

int FakeBackend::setBufferFrameSize(const std::string& uid, bool isInput, uint32_t frames) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    Direction* dir = direction(uid, isInput);
    if (dir == nullptr) return kErrorNoDevice;
    dir->bufferFrames = frames;
    return kOk;
}

int FakeBackend::getChannelCount(const std::string& uid, bool isInput, uint32_t* channels) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    Direction* dir = direction(uid, isInput);
    if (dir == nullptr) return kErrorNoDevice;
    *channels = static_cast<uint32_t>(dir->channels);
    return kOk;
}

int FakeBackend::getManufacturer(const std::string& uid, bool isInput, std::string* text) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    // Also guarantees that the device() lookup below finds something, so its result can be used
    // without a null test.
    if (direction(uid, isInput) == nullptr) return kErrorNoDevice;
    *text = device(resolve(uid, isInput))->manufacturer;
    // An empty manufacturer answers as a failure, with text already overwritten by the empty
    // string.
    return text->empty() ? kErrorFailed : kOk;
}

int FakeBackend::addPropertyListener(const std::string& uid, bool isInput, Property selector,
                                     uint32_t element, PropertyListener* listener) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (direction(uid, isInput) == nullptr) return kErrorNoDevice;
    // Keeps the uid as given, and equal registrations side by side; each removal takes away one.
    registrations_.push_back({uid, isInput, selector, element, listener});
    return kOk;
}

// Needs the same five values as the registration, but not the device, so a listener can still be
// removed after its device has gone.
int FakeBackend::removePropertyListener(const std::string& uid, bool isInput, Property selector,
                                        uint32_t element, PropertyListener* listener) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return eraseRegistration(registrations_, {uid, isInput, selector, element, listener})
               ? kOk
               : kErrorFailed;
}

int FakeBackend::addDeviceListListener(DeviceListListener* listener) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    listListeners_.push_back(listener);
    return kOk;
}

int FakeBackend::removeDeviceListListener(DeviceListListener* listener) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    auto found = std::find(listListeners_.begin(), listListeners_.end(), listener);
    // A listener added twice is called twice per round and takes two removals; one that is not
    // there gives kErrorFailed.
    if (found == listListeners_.end()) return kErrorFailed;
    listListeners_.erase(found);
    return kOk;
}

bool FakeBackend::isVolumeSettable(const std::string& uid, bool isInput, uint32_t element) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    Direction* dir = direction(uid, isInput);
    if (dir == nullptr) return false;
    auto found = dir->volume.find(element);
    return found != dir->volume.end() && found->second.settable;
}

int FakeBackend::getVolume(const std::string& uid, bool isInput, uint32_t element, float* scalar) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    Direction* dir = direction(uid, isInput);
    if (dir == nullptr) return kErrorNoDevice;
    auto found = dir->volume.find(element);
    // An element without a volume entry cannot even be read, and shares its code with one that
    // cannot be written.
    if (found == dir->volume.end()) return kErrorNotSettable;
    *scalar = found->second.volume;
    return kOk;
}

int FakeBackend::setVolume(const std::string& uid, bool isInput, uint32_t element, float scalar) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    Direction* dir = direction(uid, isInput);
    if (dir == nullptr) return kErrorNoDevice;
    auto found = dir->volume.find(element);
    // The order decides the answer: a missing or read-only element gives kErrorNotSettable even
    // when failWrite is set. Any refusal keeps the old volume, and an accepted scalar is stored
    // without clamping.
    if (found == dir->volume.end() || !found->second.settable) return kErrorNotSettable;
    if (found->second.failWrite) return kErrorFailed;
    found->second.volume = scalar;
    return kOk;
}

bool FakeBackend::isMuteSettable(const std::string& uid, bool isInput, uint32_t element) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    Direction* dir = direction(uid, isInput);
    if (dir == nullptr) return false;
    auto found = dir->mute.find(element);
    return found != dir->mute.end() && found->second.settable;
}

int FakeBackend::getMute(const std::string& uid, bool isInput, uint32_t element, uint32_t* muted) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    Direction* dir = direction(uid, isInput);
    if (dir == nullptr) return kErrorNoDevice;
    auto found = dir->mute.find(element);
    if (found == dir->mute.end()) return kErrorNotSettable;
    *muted = found->second.muted;
    return kOk;
}

int FakeBackend::setMute(const std::string& uid, bool isInput, uint32_t element, uint32_t muted) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    Direction* dir = direction(uid, isInput);
    if (dir == nullptr) return kErrorNoDevice;
    auto found = dir->mute.find(element);
    if (found == dir->mute.end() || !found->second.settable) return kErrorNotSettable;
    if (found->second.failWrite) return kErrorFailed;
    found->second.muted = muted;
    return kOk;
}

int FakeBackend::openInput(const std::string& uid, double rate, uint32_t framesPerCallback,
                           InputCallback* callback, InputStream** stream) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (direction(uid, true) == nullptr) return kErrorNoDevice;
    // The caller receives ownership through stream. The uid is kept unresolved so that a stream on
    // the default input follows setDefault.
    auto* input = new FakeInput(this, uid, callback);
    inputs_.insert(input);
    // Filed under the device that is the default at this moment, index 1 being input and 0 output.
    // A later change of the default does not move the entry.
    openRates_[1][resolve(uid, true)] = rate;
    openFrames_[1][resolve(uid, true)] = framesPerCallback;
    *stream = input;
    return kOk;
}

int FakeBackend::openOutput(const std::string& uid, double rate, uint32_t framesPerBuffer,
                            OutputCallback* callback, OutputQueue** queue) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    // Checked before the device, so this failure is reported for an unknown uid too, and
    // outputQueuesOpened_ does not count the attempt.
    if (failOpenOutput) return kErrorFailed;
    if (direction(uid, false) == nullptr) return kErrorNoDevice;
    auto* output = new FakeQueue(this, uid, callback);
    queues_.insert(output);
    openRates_[0][resolve(uid, false)] = rate;
    openFrames_[0][resolve(uid, false)] = framesPerBuffer;
    ++outputQueuesOpened_;
    *queue = output;
    return kOk;
}

int FakeOtherPlayback::listStreams(std::vector<PlaybackStream>* streams) {
    std::lock_guard<std::mutex> guard(mutex_);
    streams->clear();
    for (const auto& [id, stream] : streams_)
        streams->push_back({id, stream.volumes, stream.muted, stream.restoreKey});
    return kOk;
}

int FakeOtherPlayback::setStreamVolumes(uint32_t id, const std::vector<uint32_t>& volumes) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto found = streams_.find(id);
    if (found == streams_.end()) return kErrorNoDevice;
    // An ended stream gives kErrorNoDevice even while sets are made to fail. A failed set changes
    // no volume and adds nothing to levelsSet.
    if (failSets_) return kErrorFailed;
    found->second.volumes = volumes;
    // Logs the level and not the raw volumes: two channels at 0x8000 are recorded as 50.
    found->second.levelsSet.push_back(volumeLevel(volumes));
    return kOk;
}

int FakeOtherPlayback::setStreamMute(uint32_t id, bool muted) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto found = streams_.find(id);
    if (found == streams_.end()) return kErrorNoDevice;
    if (failSets_) return kErrorFailed;
    found->second.muted = muted;
    ++found->second.muteSets;
    return kOk;
}

int FakeOtherPlayback::setRememberedState(const std::string& restoreKey,
                                          const std::vector<uint32_t>& volumes, bool muted) {
    std::lock_guard<std::mutex> guard(mutex_);
    // failSets_ has no effect here; this refusal is governed by keepsRemembered_ alone.
    if (!keepsRemembered_) return kErrorNotSettable;
    // Replaces an earlier state under the same key. It is only kept for remembered(); addStream
    // does not start new streams from it.
    remembered_[restoreKey] = {volumes, muted};
    return kOk;
}

uint32_t FakeOtherPlayback::addStream(int level, bool muted, const std::string& restoreKey) {
    // The two zero channels are silent, so volumesAtLevel puts both straight at the level: 50
    // gives 0x8000 on each.
    return addStreamVolumes(volumesAtLevel({0, 0}, level), muted, restoreKey);
}

uint32_t FakeOtherPlayback::addStreamVolumes(const std::vector<uint32_t>& volumes, bool muted,
                                             const std::string& restoreKey) {
    std::lock_guard<std::mutex> guard(mutex_);
    const uint32_t id = nextId_++;
    Stream& stream = streams_[id];
    stream.volumes = volumes;
    stream.muted = muted;
    stream.restoreKey = restoreKey;
    return id;
}

void FakeOtherPlayback::endStream(uint32_t id) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto found = streams_.find(id);
    if (found == streams_.end()) return;
    // Moved aside and not dropped, so levelsSet and muteSets still answer for an ended stream,
    // while level, volumes and muted treat it as unknown.
    ended_[id] = std::move(found->second);
    streams_.erase(found);
}

// Leaves nextId_ alone, so an id from before the call does not come to mean a new stream.
void FakeOtherPlayback::clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    streams_.clear();
    ended_.clear();
    remembered_.clear();
    keepsRemembered_ = true;
    failSets_ = false;
}

// Changes the volumes without an entry in levelsSet, which keeps a user's change apart from those
// made through setStreamVolumes. Balance is kept: 0x10000 and 0x8000, level 75, become 26214 and
// 13107 at level 30.
void FakeOtherPlayback::userSetLevel(uint32_t id, int level) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto found = streams_.find(id);
    if (found != streams_.end())
        found->second.volumes = volumesAtLevel(found->second.volumes, level);
}

// Leaves muteSets unchanged, as that counts the calls of setStreamMute that succeeded.
void FakeOtherPlayback::userSetMute(uint32_t id, bool muted) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto found = streams_.find(id);
    if (found != streams_.end()) found->second.muted = muted;
}

void FakeOtherPlayback::setKeepsRememberedState(bool keeps) {
    std::lock_guard<std::mutex> guard(mutex_);
    keepsRemembered_ = keeps;
}

void FakeOtherPlayback::setFailSets(bool fail) {
    std::lock_guard<std::mutex> guard(mutex_);
    failSets_ = fail;
}

int FakeOtherPlayback::level(uint32_t id) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto found = streams_.find(id);
    // An unknown or ended stream gives -1, which no real level can be, so it differs from a silent
    // one at 0.
    return found != streams_.end() ? volumeLevel(found->second.volumes) : -1;
}

std::vector<uint32_t> FakeOtherPlayback::volumes(uint32_t id) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto found = streams_.find(id);
    return found != streams_.end() ? found->second.volumes : std::vector<uint32_t>{};
}

bool FakeOtherPlayback::muted(uint32_t id) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto found = streams_.find(id);
    return found != streams_.end() && found->second.muted;
}

std::vector<int> FakeOtherPlayback::levelsSet(uint32_t id) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto found = streams_.find(id);
    if (found != streams_.end()) return found->second.levelsSet;
    // Falls back to the ended streams, so what was set before a stream ended can still be
    // examined.
    found = ended_.find(id);
    return found != ended_.end() ? found->second.levelsSet : std::vector<int>{};
}

int FakeOtherPlayback::muteSets(uint32_t id) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto found = streams_.find(id);
    if (found != streams_.end()) return found->second.muteSets;
    found = ended_.find(id);
    return found != ended_.end() ? found->second.muteSets : 0;
}

std::map<std::string, FakeOtherPlayback::Remembered> FakeOtherPlayback::remembered() {
    std::lock_guard<std::mutex> guard(mutex_);
    return remembered_;
}

}  // namespace coreaudio
