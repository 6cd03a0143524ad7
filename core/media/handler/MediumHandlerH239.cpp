#include "media/handler/MediumHandlerH239.h"

MediumHandlerH239::MediumHandlerH239(TlcMedium* medium, MediumHandlerOwner* owner,
                                     MediumVideoLines* lines, MillisecondClock* clock,
                                     VideoDecoderFactory* decoders)
    : MediumHandlerV(medium, owner, lines, kLoggerName, clock, nullptr, decoders) {}

MediumHandlerH239::~MediumHandlerH239() = default;
