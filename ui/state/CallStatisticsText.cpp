/*
 * Lays one statistics record out as the ordered rows of the window. callStatisticsRows() chooses
 * the blocks from the context's flags, not from the figures in the record, and the block helpers
 * append to the same vector, so the order of the calls is the order on screen. Video and
 * presentation share one block layout and differ in title, maker and data pair; the loss rows are
 * common to these and audio. Nothing is kept between calls.
 */
#include "ui/state/CallStatisticsText.h"

#include "ui/shell/kit/KitFormat.h"
#include "ui/shell/kit/UIUtils.h"

namespace state {

namespace {

using bridge::CallStatisticsData;

QString rowTitle(const char* key) {
    return kit::UIUtils::bundleString(QString::fromUtf8(key));
}

// The three blanks come on top of the two that row() adds, which sets the line below its parent.
// The text doesn't say what was recovered, so each such row must directly follow the total it
// belongs to.
QString afterRecovery() {
    return kit::fillFormat(QStringLiteral("   %@"), {rowTitle("After Recovery")});
}

// The loss rows that video, presentation and audio share.
void addLossRows(std::vector<CallStatItem>& rows, const CallStatItemMaker& make,
                 const CallStatisticsData& r, const CallStatisticsData& t) {
    rows.push_back(make.ms(rowTitle("Jitter"), r.rtpJitterMs, t.rtpJitterMs));
    rows.push_back(make.ms(rowTitle("Roundtrip"), r.rtpRoundtripMs, t.rtpRoundtripMs));
    rows.push_back(make.ints(rowTitle("Current Packet Loss"), r.rtpNumPacketsLostDelta,
                             t.rtpNumPacketsLostDelta));
    // There is no transmit figure here; -1 is negative, so ints() shows the placeholder for it.
    rows.push_back(make.ints(afterRecovery(), r.rtpNumPacketsLostDeltaNACK, -1));
    rows.push_back(
        make.ints(rowTitle("Total Packet Loss"), r.rtpNumPacketsLost, t.rtpNumPacketsLost));
    rows.push_back(make.ints(afterRecovery(), r.rtpNumPacketsLostNACK, -1));
    rows.push_back(make.percent(rowTitle("Percent Packet Loss"), r.rtpLostPercentageCumulative,
                                t.rtpLostPercentageCumulative));
    // The -1 is tested as a fraction before scaling, so it shows the placeholder and not "-100 %".
    rows.push_back(make.percent(afterRecovery(), r.rtpLostPercentageCumulativeNACK, -1));
}

// Sixteen rows: spacer, section, codec, resolution, bandwidth, frame rate,
// the eight loss rows, concealed frames and security.
void addPictureBlock(std::vector<CallStatItem>& rows, const CallStatItemMaker& make,
                     const char* title, const CallStatisticsData& r, const CallStatisticsData& t) {
    rows.push_back(make.spacer());
    rows.push_back(make.section(rowTitle(title)));
    // The null labels in this block select each kind's default label.
    rows.push_back(make.codec(QString(), r.codec, t.codec));
    rows.push_back(make.res(QString(), r.videoWidth, r.videoHeight, t.videoWidth, t.videoHeight));
    rows.push_back(make.kbps(QString(), r.curBitrate, t.curBitrate));
    rows.push_back(make.fps(QString(), r.videoFps, t.videoFps));
    addLossRows(rows, make, r, t);
    rows.push_back(make.ints(rowTitle("Concealed Frames"), r.fecNumPacketsRecovered, -1));
    // Security is a plain yes or no, so unlike the figures above it has no placeholder: a false
    // flag reads "Unencrypted".
    rows.push_back(make.security(QString(), r.isEncrypted, t.isEncrypted));
}

// Fourteen rows: spacer, section, codec, bandwidth, clock rate, the eight
// loss rows and security.
void addAudioBlock(std::vector<CallStatItem>& rows, const CallStatisticsData& r,
                   const CallStatisticsData& t) {
    // Audio uses the plain maker even during a presentation, so both of its columns stay filled.
    const CallStatItemMaker make = CallStatItemMaker::plain();
    rows.push_back(make.spacer());
    rows.push_back(make.section(rowTitle("Audio")));
    rows.push_back(make.codec(QString(), r.codec, t.codec));
    rows.push_back(make.kbps(QString(), r.curBitrate, t.curBitrate));
    rows.push_back(make.hz(rowTitle("Clock Rate"), r.clockRate, t.clockRate));
    addLossRows(rows, make, r, t);
    rows.push_back(make.security(QString(), r.isEncrypted, t.isEncrypted));
}

}  // namespace

std::vector<CallStatItem> callStatisticsRows(const bridge::CallStatistics& record,
                                             const CallStatisticsTextContext& context) {
    std::vector<CallStatItem> rows;
    // Room for the fullest window, 2 + 16 + 16 + 14 rows, so the vector doesn't reallocate while
    // it is filled; adjust the number when a block gains rows.
    rows.reserve(48);
    const CallStatItemMaker plain = CallStatItemMaker::plain();
    // The empty title leaves a heading that carries just the two column titles.
    rows.push_back(plain.section(QString("")));
    // Summed before formatting, so three small rates still add up.
    rows.push_back(plain.kbps(
        rowTitle("Total Bandwidth"),
        record.audioRX.curBitrate + record.videoRX.curBitrate + record.presRX.curBitrate,
        record.audioTX.curBitrate + record.videoTX.curBitrate + record.presTX.curBitrate));
    if (context.hasVideo) {
        addPictureBlock(rows, plain, "Video", record.videoRX, record.videoTX);
    }
    // Either direction brings up the whole block; the maker gets both flags and blanks the column
    // not in use.
    if (context.presentation.rxStarted || context.presentation.txStarted) {
        addPictureBlock(rows, CallStatItemMaker::presentation(context.presentation), "Presentation",
                        record.presRX, record.presTX);
    }
    if (context.hasAudio) addAudioBlock(rows, record.audioRX, record.audioTX);
    return rows;
}

}  // namespace state
