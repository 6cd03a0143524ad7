#pragma once

#include <functional>
#include <string>
#include <vector>

#include "BridgeCall.h"

// A conference of a scripted conferencing service as the interface's records
// read it: the core hosted in this process through the bridge signs in
// through a carrier (its deployment names the carrier and trusts its CA),
// which provisions a SIP account whose registrar is the service; once
// registered, the service's notifications reach the dispatchers: after each
// conference event the records are printed as it left them (the conference,
// whether it is the current one, its participants with their names and
// states), and each participant notification (who joined or left) as the
// main thread receives it.
//
// The caller runs the carrier (provisioning the account) and the service
// (running its script), owns the process's scratch XDG folders and a
// QCoreApplication on this thread; the run turns the main thread's events
// while it waits.
namespace bridgeprobe {

struct ConferenceOptions {
    std::string carrierCaPem;        // the carrier's CA, as PEM text
    std::string resources;           // the hosting's resources folder (UNI_RESOURCE_DIR)
    std::string whiteLabel;          // the bundle's white-label file, copied there
    std::string devices;             // a scratch folder for the file devices
    std::string username, password;  // the carrier account
    // What the script makes of the conference: its id, the other
    // participants at the end (in the records' order) and how many joined
    // and left on the way.
    std::string conferenceId = "c1";
    std::vector<std::string> finalOthers;
    int joins = 0, leaves = 0;
    // The service ran its script; checked at the end.
    std::function<bool()> serviceDone;
    std::function<void(const std::string&)> print;
};

struct ConferenceResult {
    bool pass = false;
    std::string failure;
    // What each conference event left in the records ("conferenceCreated:
    // c1* room-c1: s1 Your call Connected (6) self"), in order.
    std::vector<std::string> lines;
    // Each participant notification ("participant joined a Ann"), in order.
    std::vector<std::string> participantLines;
    // The conference at the end: "id:state" of each participant.
    std::vector<std::string> participants;
    std::vector<Bar> bars;
};

ConferenceResult runConference(const ConferenceOptions& options);

}  // namespace bridgeprobe
