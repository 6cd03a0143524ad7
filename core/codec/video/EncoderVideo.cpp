/*
 * Manages the references a video encoder holds to its source, writer and listener. Each setter
 * adds the new reference before it drops the old one, so passing the object already held cannot
 * destroy it.
 */
#include "codec/video/EncoderVideo.h"

#include "base/stream/Writer.h"
#include "codec/video/FrameProducer.h"

EncoderVideo::~EncoderVideo() {
    uniReleaseAndClear(source_);
    uniReleaseAndClear(writer_);
    uniReleaseAndClear(listener_);
}

bool EncoderVideo::setSource(FrameProducer* source) {
    if (source == nullptr) return false;
    source->addRef();
    uniReleaseAndClear(source_);
    source_ = source;
    return true;
}

void EncoderVideo::setWriter(Writer* writer) {
    if (writer != nullptr) writer->addRef();
    uniReleaseAndClear(writer_);
    writer_ = writer;
}

void EncoderVideo::setListener(EncoderListener* listener) {
    if (listener != nullptr) listener->addRef();
    uniReleaseAndClear(listener_);
    listener_ = listener;
}
