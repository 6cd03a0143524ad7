// The core's recording names: the moment with its milliseconds, so that two
// recordings of one second never share their files, and a name whose
// metadata file exists is never used again.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "app/core/TaveshCore.h"
#include "base/time/UniDate.h"
#include "datastore/recording/RecordedCall.h"
#include "support/StartedCore.h"

namespace {

TEST(TaveshCoreRecording, NamesFollowTheMomentToTheMillisecond) {
    const UniDate date(2026, 12, 29, 10, 15, 0, 42, 2, 1, UniDate::LAYOUT_RFC1123);
    EXPECT_STREQ(TaveshCore::recordingFileName(date).c_str(), "20261229-101500-042.rec");
}

TEST(TaveshCoreRecording, RecordingsMadeAtOnceGetTheirOwnFiles) {
    StartedCore started;
    ASSERT_TRUE(started.error().empty()) << started.error();
    std::set<std::string> names;
    for (int i = 0; i < 5; ++i) {
        const UniRef<RecordedCall> recording = started.core().createRecordedCall();
        const std::string path = recording->getFile(RecordedCall::FILE_METADATA).c_str();
        const std::string name = path.substr(path.find_last_of('/') + 1);
        EXPECT_TRUE(std::regex_match(name, std::regex(R"(\d{8}-\d{6}-\d{3}\.rec)"))) << name;
        // Each one's metadata exists before the next is named.
        std::ofstream(path) << "name = x\n";
        EXPECT_TRUE(names.insert(name).second) << name;
    }
    started.stop();
}

}  // namespace
