// Fuzz target of the WAV reader: the input is a RIFF/WAVE file, read through
// DecoderWAV from an exact-size copy (seekable or, by the first byte, as a
// stream), then into a UniWav and converted to 16 bits and mono as the
// notification sounds are. Checks what must hold: a failed file reports an
// error with the format reset, a good one reads at most its data chunk, every
// conversion keeps its sizes inside the sound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/object/UniErrorCode.h"
#include "base/stream/ReaderMem.h"
#include "codec/wav/DecoderWAV.h"
#include "codec/wav/UniWav.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

// The same bytes without seeking.
class StreamOnly : public ReaderMem {
public:
    using ReaderMem::ReaderMem;
    bool isSeekable() override { return false; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 200000) return 0;
    const bool stream = (data[0] & 1) != 0;
    const std::vector<uint8_t> file(data + 1, data + size);
    ReaderMem* memory = stream ? new StreamOnly(file.data(), static_cast<long>(file.size()))
                               : new ReaderMem(file.data(), static_cast<long>(file.size()));
    auto* decoder = new DecoderWAV(memory);
    memory->release();
    if (decoder->getLastError() != NO_ERROR) {
        check(decoder->getChannels() == -1 && decoder->getSampleRate() == -1);
        uint8_t byte;
        check(decoder->readBytes(&byte, 1) < 0);
        decoder->release();
        return 0;
    }
    check(decoder->getSize() >= 0);
    auto* wav = new UniWav(decoder, 1 << 20);
    check(wav->getDataSize() <= decoder->getSize());
    check(wav->getDataSize() <= static_cast<int>(file.size()));
    for (UniWav* converted : {wav->to16Bit(), wav->toMono(), wav->clone()}) {
        if (converted == nullptr) continue;
        volatile uint8_t sum = 0;
        const uint8_t* bytes = converted->getData();
        for (int i = 0; i < converted->getDataSize(); ++i)
            sum = static_cast<uint8_t>(sum + bytes[i]);
        converted->release();
    }
    wav->release();
    decoder->release();
    return 0;
}
