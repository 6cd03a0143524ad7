#include "devices/audio/CoreAudioServices.h"

#include "devices/audio/CoreAudioDucking.h"
#include "platform/coreaudio/CoreAudioBackend.h"

void CoreAudioServices::shutdown() {
    CoreAudioDucking::getInstance()->shutdown();
    coreaudio::closeServices();
}
