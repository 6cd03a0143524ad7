#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "conference/Conference.h"
#include "log/json/JSON_object.h"
#include "support/ConferenceTestSupport.h"
#include "testsupport/PythonJson.h"

namespace conference_test {

// Every JSON text a suite's tests feed, read by Python once at the end of
// the suite (one interpreter per suite).
class PythonCheckedSamples {
public:
    static std::vector<std::string>& samples() {
        static std::vector<std::string> all;
        return all;
    }
    static void checkAll() {
        std::string refusals;
        EXPECT_TRUE(python_json::allAccepted(samples(), &refusals)) << refusals;
        samples().clear();
    }
};

// Conferences on a fake host with a recording listener.
class ConferenceFixture : public ::testing::Test {
protected:
    static void TearDownTestSuite() { PythonCheckedSamples::checkAll(); }

    UniRef<Conference> make(const char* id) {
        UniRef<Conference> conference =
            UniRef<Conference>::adopt(new Conference(&host_, UniStr(id)));
        conference->setListener(listener_.get());
        return conference;
    }

    JSON_object parsed(const std::string& text) {
        PythonCheckedSamples::samples().push_back(text);
        JSON_object object;
        EXPECT_TRUE(object.fromString(UniStr(text.c_str()))) << text;
        return object;
    }

    // Applies a conference object and delivers its events; the outcome.
    int update(Conference& conference, const std::string& object, bool reportMembership = true) {
        const int outcome = conference.updateFromNotification(parsed(object));
        conference.notifyListener(reportMembership);
        return outcome;
    }

    std::vector<std::string> events() {
        std::vector<std::string> lines = listener_->lines();
        listener_->clear();
        return lines;
    }

    FakeConferenceHost host_;
    UniRef<RecordingConferenceListener> listener_ =
        UniRef<RecordingConferenceListener>::adopt(new RecordingConferenceListener());
};

}  // namespace conference_test
