#pragma once

// Every audio codec capability class.
#include "capability/CapabilityAudio.h"
#include "capability/CapabilityAudioAMR.h"
#include "capability/CapabilityAudioG711.h"
#include "capability/CapabilityAudioG7221.h"
#include "capability/CapabilityAudioG729.h"
#include "capability/CapabilityAudioOpus.h"
