#pragma once

#include "base/text/UniStr.h"

class DataStoreHost;
class HttpAction;
class LogLine;
class UniLogger;

// The service's call-history forms: the positional form of an entry in the
// "callHistoryLoadAll" reply, and the form fields of "callHistorySave".
//
// Positional form: a JSON array
//
//   [ "v1.x", start date, end date, duration, remote party, call type,
//     start timestamp, end timestamp, is guest, remote display string ]
//
// dates in the digits layout of UniDate; the duration from version 2
// ("v1.2") on, the timestamps from version 2 on, the guest flag (boolean) and
// the display string from version 4 on. The call type is a decimal number
// (as a JSON number or a string).
class CallHistoryForm {
public:
    static constexpr int GUEST_VERSION = 4;
    static constexpr int DURATION_VERSION = 2;

    // A new entry (one reference, the caller's) from one reply field: key is
    // the entry's index on the service (its non-zero decimal value the key),
    // value the positional form of the requested version. Null, with the
    // reason logged, when the form is not an array, an element is missing
    // or of another type, or the version differs from the requested one.
    static LogLine* parseEntry(const UniStrAbstract& key, const UniStrAbstract& value,
                               int requestedVersion, DataStoreHost* core, UniLogger* logger);

    // "startDate", "endDate" ("%Y%m%d%H%M%S", the end empty when not a valid
    // date), "duration" (whole seconds), "remoteParty" and "callType".
    static void addSaveParameters(HttpAction& request, const LogLine& entry);
};
