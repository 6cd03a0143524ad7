// Fuzz target of the capability JSON reader: reads the input as a JSON object
// and as an array of objects, builds capabilities through createFromJSON and,
// for each one accepted, exercises printing, cloning, comparing, intersecting
// and set matching, and checks that the JSON the capability writes is read
// back by the same reader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "capability/CapSet.h"
#include "capability/Capability.h"
#include "log/json/JSON_array.h"
#include "log/json/JSON_object.h"

namespace {

constexpr size_t kMaxInput = 16 * 1024;

void check(bool condition) {
    if (!condition) std::abort();
}

void exercise(Capability& cap) {
    (void)cap.toString(false);
    (void)cap.toString(true);
    (void)cap.getPacketizationOverhead(Capability::OVERHEAD_RTP_UDP_IP);
    (void)Capability::getPreferredPayloadType(cap);
    (void)cap.isUsable(0);

    // What a capability writes, its own reader takes back.
    const JSON_object written = cap.toJSON();
    Capability* back = Capability::createFromJSON(written);
    check(back != nullptr);
    check(back->getType() == cap.getType());

    Capability* copy = cap.clone();
    check(copy->getType() == cap.getType());
    check(copy->toJSON().toString() == written.toString());
    (void)copy->compare(*back, 0);
    copy->intersect(*back, 0);
    back->release();
    copy->release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    const char* text = reinterpret_cast<const char*>(data);
    const int length = static_cast<int>(size);

    JSON_object object;
    if (object.fromText(text, length)) {
        if (Capability* cap = Capability::createFromJSON(object)) {
            exercise(*cap);
            cap->release();
        }
    }

    JSON_array array;
    if (array.fromText(text, length)) {
        auto* set = new CapSet();
        for (int i = 0; i < array.getCount() && i < 16; ++i) {
            bool found = false;
            JSON_object* element = array.getObject(i, &found);
            if (!found) continue;
            if (Capability* cap = Capability::createFromJSON(*element)) {
                exercise(*cap);
                set->add(cap);
                cap->release();
            }
        }
        CapSet* matched = set->match(*set);
        (void)matched->toString(true, 2);
        (void)matched->toJSON();
        (void)set->equals(*matched, 0);
        (void)set->getMaxBitRateBps();
        (void)set->getVideoFormats(-1);
        matched->release();
        set->release();
    }
    return 0;
}
