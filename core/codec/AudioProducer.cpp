#include "codec/AudioProducer.h"

int AudioProducerPCM::getBitRate() {
    const int bits = getBitsPerSample();
    const int rate = getSampleRate();
    if (bits == -1 || rate == -1) return -1;
    return bits * rate;
}
