#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "base/object/ReferencedObject.h"
#include "base/object/UniRef.h"
#include "base/text/UniStr.h"
#include "base/thread/UniMutex.h"
#include "capability/ZIVOZone.h"

class ZIVOListener;

// The in-call text protocol ZIVO of one call: the far end opens links and
// places clickable zones over its video picture; a click on a zone sends the
// zone's DTMF key. Requests are lines "Command: arguments" (CR and/or LF,
// empty lines ignored, command names without regard to case):
//
//   OpenLink: <http or https link>
//   ScreenZone: id, x, y, w, h, key [, "label"]   create or replace zone id
//   ScreenZone: id|*, ON|OFF|DELETE              show, hide or delete
//
// The response is "Version: 1.0\r\n" and one line per request line: the result
// code and (verbose, the default) its name.
//
// Threads: processRequest on the call's signalling path, getZoneAt/getZone on
// the call handler's threads. The zone list is under a recursive mutex;
// single-zone notifications are made after releasing it, every-zone ones with
// it held.
class ZIVOHandler : public ReferencedObject {
public:
    enum Result : int {
        ZIVO_OK = 0,
        ZIVO_INTERNAL_ERROR = -1,
        ZIVO_SYNTAX_ERROR = -2,
        ZIVO_ZONE_NOT_FOUND = -3,
        ZIVO_INVALID_ZONE = -4,
        ZIVO_UNSUPPORTED_COMMAND = -5,
    };
    // The content type of ZIVO bodies on the signalling.
    static constexpr const char* CONTENT_TYPE = "application/x-zivo";

    ZIVOHandler();
    ~ZIVOHandler() override;

    // Not owned, may be null. Set by the call handler when it attaches.
    void setListener(ZIVOListener* listener) { listener_.store(listener); }
    ZIVOListener* getListener() const { return listener_.load(); }
    void setVerbose(bool verbose) { verbose_.store(verbose); }

    // Processes every line of a request; the response text.
    UniStr processRequest(const UniStrAbstract& request);
    // The first enabled zone in list order that contains the point, with a
    // reference added (the caller releases it), or null.
    ZIVOZone* getZoneAt(double x, double y);
    // The zone with this id, with a reference added, or null.
    ZIVOZone* getZone(int id);
    int getZoneCount() const;
    // "vZones_[%4d]: <zone>\n" for the zone at index, or for every zone when
    // index is negative ("NULL POINTER\n" for an empty slot).
    UniStr dumpZones(int index);

    // "ZIVO_OK" ... "ZIVO_UNSUPPORTED_COMMAND"; "ZIVO_UNKNOWN_RESULT".
    static const char* resultName(int result);

private:
    int processLine(const UniStrAbstract& line);
    int processOpenLink(const std::string& link);
    int processScreenZone(const std::string& arguments);
    int createOrReplaceZone(int id, char key, const UniStr& label, double x, double y, double w,
                            double h);
    int setEnabled(int id, bool on);
    int setEnabledAll(bool on);
    int deleteZone(int id);
    int deleteAll();
    // Under zonesMutex_: index of the first zone with this id, or -1.
    int findIndex(int id) const;

    std::vector<UniRef<ZIVOZone>> zones_;  // insertion order; under zonesMutex_
    std::atomic<ZIVOListener*> listener_{nullptr};
    mutable UniMutex zonesMutex_;
    std::atomic<bool> verbose_{true};
};
