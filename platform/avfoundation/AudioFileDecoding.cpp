#include "platform/avfoundation/AudioFileDecoding.h"

#include <dlfcn.h>

namespace avfoundation {

namespace {

// The module's entry point, or why there is none; looked up once.
struct DecoderModule {
    DecodeAudioFileFunction decode = nullptr;
    std::string failure;
};

const DecoderModule& decoderModule() {
    static const DecoderModule module = [] {
        DecoderModule found;
        // Kept loaded for the process's life: the decoders hold no state
        // between files, and unloading FFmpeg is not worth the risk.
        void* handle = dlopen(UNI_AVFOUNDATION_DECODER_PATH, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* why = dlerror();
            found.failure = std::string("cannot load the audio decoder: ") +
                            (why != nullptr ? why : UNI_AVFOUNDATION_DECODER_PATH);
            return found;
        }
        found.decode =
            reinterpret_cast<DecodeAudioFileFunction>(dlsym(handle, DECODE_AUDIO_FILE_SYMBOL));
        if (found.decode == nullptr) {
            found.failure = std::string("the audio decoder has no ") + DECODE_AUDIO_FILE_SYMBOL;
        }
        return found;
    }();
    return module;
}

}  // namespace

bool decodeAudioFile(const std::string& path, int sampleRate, int maxSeconds,
                     std::vector<int16_t>* samples, std::string* error) {
    const DecoderModule& module = decoderModule();
    if (module.decode == nullptr) {
        *error = path + ": " + module.failure;
        return false;
    }
    return module.decode(path.c_str(), sampleRate, maxSeconds, samples, error);
}

}  // namespace avfoundation
