// The statistics window's rows: each kind's value texts and default labels,
// the text and HTML exports, the presentation rows' blank column, and the
// rows built for a record by the call's media and presentation.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <memory>

#include "platform/foundation/Bundle.h"
#include "ui/shell/kit/UIUtils.h"
#include "ui/state/CallStatisticsText.h"

using namespace state;

namespace {

const CallStatItemMaker kPlain = CallStatItemMaker::plain();

struct TextCase {
    const char* name;
    CallStatItem item;
    const char* rx;
    const char* tx;
};

}  // namespace

TEST(StateCallStatistics, ValueTextsOfEachKind) {
    const TextCase cases[] = {
        {"bandwidth -1 / -1024", kPlain.kbps("B", -1, -1024), "0 kb/s", "--"},
        {"bandwidth 2048000 / -1023", kPlain.kbps("B", 2048000, -1023), "2000 kb/s", "0 kb/s"},
        {"bandwidth 1023 / -2048", kPlain.kbps("B", 1023, -2048), "0 kb/s", "--"},
        {"clock 48000 / 999", kPlain.hz("C", 48000, 999), "48 kHz", "999 Hz"},
        {"clock -1 / 1000", kPlain.hz("C", -1, 1000), "--", "1 kHz"},
        {"clock 0 / 44100", kPlain.hz("C", 0, 44100), "0 Hz", "44 kHz"},
        {"fps 29.5 / 29.4", kPlain.fps("F", 29.5, 29.4), "30 f/s", "29 f/s"},
        {"fps -1 / 0", kPlain.fps("F", -1, 0), "--", "0 f/s"},
        {"percent 0.25 / -1", kPlain.percent("P", 0.25, -1), "25 %", "--"},
        {"percent 0.004 / 0.005", kPlain.percent("P", 0.004, 0.005), "0 %", "1 %"},
        {"ms 12 / -1", kPlain.ms("M", 12, -1), "12 ms", "--"},
        {"ints 0 / -1", kPlain.ints("I", 0, -1), "0", "--"},
        {"ints 7 / 4294967296", kPlain.ints("I", 7, 4294967296LL), "7", "4294967296"},
        {"size 1280x720 / -1x-1", kPlain.res("R", 1280, 720, -1, -1), "1280x720", "--"},
        {"size 0x720 / 640x0", kPlain.res("R", 0, 720, 640, 0), "--", "--"},
        {"codec empty / name", kPlain.codec("K", "", "H264"), "--", "H264"},
        {"security", kPlain.security("S", true, false), "Encrypted", "Unencrypted"},
        {"plain", kPlain.row("L", "a", "b"), "a", "b"},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(c.item.rx, c.rx) << c.name;
        EXPECT_EQ(c.item.tx, c.tx) << c.name;
        EXPECT_FALSE(c.item.isSection) << c.name;
        EXPECT_FALSE(c.item.isSpacer) << c.name;
    }
}

TEST(StateCallStatistics, LabelsIndentedWithDefaults) {
    struct LabelCase {
        CallStatItem item;
        const char* label;
    };
    const LabelCase cases[] = {
        {kPlain.codec(QString(), "", ""), "  Codec"},
        {kPlain.codec("", "", ""), "  Codec"},  // empty too
        {kPlain.codec("Own", "", ""), "  Own"},
        {kPlain.kbps(QString(), 0, 0), "  Bandwidth"},
        {kPlain.kbps("", 0, 0), "  "},  // empty is a label: only codec replaces it
        {kPlain.res(QString(), 1, 1, 1, 1), "  Resolution"},
        {kPlain.fps(QString(), 0, 0), "  Frame Rate"},
        {kPlain.security(QString(), false, false), "  Security"},
        {kPlain.ms("Jitter", 0, 0), "  Jitter"},
        {kPlain.section("Video"), "Video"},
        {kPlain.spacer(), "  "},
    };
    for (const LabelCase& c : cases) EXPECT_EQ(c.item.label, c.label) << c.label;
}

TEST(StateCallStatistics, ExportsAsTextAndHtml) {
    const CallStatItem section = kPlain.section("Audio");
    EXPECT_TRUE(section.isSection);
    EXPECT_EQ(section.toString(), "Audio,Receive,Transmit\n");
    EXPECT_EQ(section.toHtml(),
              "<tr>\n  <th>Audio</th>\n  <th>Receive</th>\n  <th>Transmit</th>\n</tr>\n");
    EXPECT_EQ(kPlain.section("").toString(), "Receive,Transmit\n");

    const CallStatItem spacer = kPlain.spacer();
    EXPECT_TRUE(spacer.isSpacer);
    EXPECT_EQ(spacer.toString(), "\n");
    EXPECT_EQ(spacer.toHtml(), "<tr>\n  <td colspan=\"3\">&nbsp;</td>\n");

    const CallStatItem value = kPlain.ms("Jitter", 12, -1);
    EXPECT_EQ(value.toString(), "  Jitter,12 ms,--\n");
    EXPECT_EQ(value.toHtml(),
              "<tr>\n  <td>  Jitter</td>\n  <td>12 ms</td>\n  <td>--</td>\n</tr>\n");

    // A codec name is text, not markup.
    EXPECT_EQ(kPlain.codec("", "a<b>&", "").toHtml(),
              "<tr>\n  <td>  Codec</td>\n  <td>a&lt;b&gt;&amp;</td>\n  <td>--</td>\n</tr>\n");
    CallStatItem bare;
    bare.rx = "1";
    bare.tx = "2";
    EXPECT_EQ(bare.toString(), "1,2\n");
}

TEST(StateCallStatistics, PresentationRowsBlankTheColumnNotInUse) {
    const CallStatItemMaker receiving = CallStatItemMaker::presentation({true, false});
    const CallStatItemMaker sending = CallStatItemMaker::presentation({false, true});
    const CallStatItemMaker neither = CallStatItemMaker::presentation({false, false});
    for (const CallStatItem& item : {receiving.ms("J", 1, 2), receiving.section("Presentation"),
                                     receiving.kbps(QString(), 2048, 2048)}) {
        EXPECT_FALSE(item.rx.isEmpty()) << item.label.toStdString();
        EXPECT_TRUE(item.tx.isEmpty()) << item.label.toStdString();
    }
    const CallStatItem sent = sending.ms("J", 1, 2);
    EXPECT_TRUE(sent.rx.isEmpty());
    EXPECT_EQ(sent.tx, "2 ms");
    const CallStatItem both = neither.ms("J", 1, 2);
    EXPECT_EQ(both.rx, "1 ms");
    EXPECT_EQ(both.tx, "2 ms");
    EXPECT_TRUE(receiving.section("P").isSection);
}

namespace {

bridge::CallStatistics sampleRecord() {
    bridge::CallStatistics record;
    record.audioRX.curBitrate = 64 * 1024;
    record.audioTX.curBitrate = 32 * 1024;
    record.videoRX.curBitrate = 1000 * 1024;
    record.videoTX.curBitrate = 500 * 1024;
    record.presRX.curBitrate = 300 * 1024;
    record.presTX.curBitrate = 1;
    record.audioRX.codec = "OPUS";
    record.audioRX.clockRate = 48000;
    record.audioTX.clockRate = 48000;
    record.audioRX.rtpNumPacketsLostDeltaNACK = 3;
    record.videoRX.videoWidth = 1280;
    record.videoRX.videoHeight = 720;
    record.presRX.rtpLostPercentageCumulativeNACK = 0.5;
    return record;
}

QStringList labels(const std::vector<CallStatItem>& rows, size_t from, size_t count) {
    QStringList out;
    for (size_t i = from; i < from + count && i < rows.size(); ++i) out << rows[i].label;
    return out;
}

}  // namespace

TEST(StateCallStatistics, AudioOnlyCallGivesHeaderAndAudioRows) {
    const auto rows = callStatisticsRows(sampleRecord(), {true, false, {}});
    ASSERT_EQ(rows.size(), 16u);
    EXPECT_TRUE(rows[0].isSection);
    EXPECT_EQ(rows[0].label, "");
    EXPECT_EQ(rows[1].label, "  Total Bandwidth");
    // 64 + 1000 + 300 receive; 32 + 500 + 1 bit/s transmit, summed first.
    EXPECT_EQ(rows[1].rx, "1364 kb/s");
    EXPECT_EQ(rows[1].tx, "532 kb/s");
    EXPECT_EQ(labels(rows, 2, 14),
              QStringList({"  ", "Audio", "  Codec", "  Bandwidth", "  Clock Rate", "  Jitter",
                           "  Roundtrip", "  Current Packet Loss", "     After Recovery",
                           "  Total Packet Loss", "     After Recovery", "  Percent Packet Loss",
                           "     After Recovery", "  Security"}));
    EXPECT_TRUE(rows[2].isSpacer);
    EXPECT_EQ(rows[4].rx, "OPUS");
    EXPECT_EQ(rows[4].tx, "--");  // no codec name
    EXPECT_EQ(rows[6].rx, "48 kHz");
    EXPECT_EQ(rows[10].rx, "3");
    for (size_t i : {10u, 12u, 14u}) EXPECT_EQ(rows[i].tx, "--") << i;
}

TEST(StateCallStatistics, VideoCallReceivingPresentationGivesAllBlocks) {
    const auto rows = callStatisticsRows(sampleRecord(), {true, true, {true, false}});
    ASSERT_EQ(rows.size(), 48u);
    const QStringList pictureLabels = {"  ",
                                       "",
                                       "  Codec",
                                       "  Resolution",
                                       "  Bandwidth",
                                       "  Frame Rate",
                                       "  Jitter",
                                       "  Roundtrip",
                                       "  Current Packet Loss",
                                       "     After Recovery",
                                       "  Total Packet Loss",
                                       "     After Recovery",
                                       "  Percent Packet Loss",
                                       "     After Recovery",
                                       "  Concealed Frames",
                                       "  Security"};
    QStringList video = pictureLabels, presentation = pictureLabels;
    video[1] = "Video";
    presentation[1] = "Presentation";
    EXPECT_EQ(labels(rows, 2, 16), video);
    EXPECT_EQ(labels(rows, 18, 16), presentation);
    EXPECT_EQ(rows[34].label, "  ");
    EXPECT_EQ(rows[35].label, "Audio");
    EXPECT_EQ(rows[5].rx, "1280x720");
    EXPECT_EQ(rows[5].tx, "--");
    for (size_t i = 18; i < 34; ++i) {
        if (!rows[i].isSpacer) {
            EXPECT_TRUE(rows[i].tx.isEmpty()) << i;
        }
    }
    EXPECT_EQ(rows[20].rx, "--");  // presentation codec unsampled
    EXPECT_EQ(rows[22].rx, "300 kb/s");
    EXPECT_EQ(rows[31].rx, "50 %");  // presentation loss after recovery
    for (size_t i = 34; i < 48; ++i) {
        if (!rows[i].isSpacer && !rows[i].isSection) {
            EXPECT_FALSE(rows[i].tx.isEmpty()) << i;
        }
    }
    // "After Recovery" rows never show a transmit figure, in any block.
    for (const CallStatItem& row : rows) {
        if (row.label == "     After Recovery") {
            EXPECT_TRUE(row.tx == "--" || row.tx.isEmpty());
        }
    }
}

TEST(StateCallStatistics, PresentationBlockFollowsEitherDirection) {
    EXPECT_EQ(callStatisticsRows(sampleRecord(), {false, false, {false, true}}).size(), 18u);
    EXPECT_EQ(callStatisticsRows(sampleRecord(), {false, false, {}}).size(), 2u);
    EXPECT_EQ(callStatisticsRows(sampleRecord(), {true, true, {}}).size(), 32u);
    const auto sending = callStatisticsRows(sampleRecord(), {false, false, {false, true}});
    EXPECT_EQ(sending[3].label, "Presentation");
    EXPECT_TRUE(sending[4].rx.isEmpty());
    EXPECT_EQ(sending[4].tx, "--");
}

TEST(StateCallStatistics, TextsComeFromTheBundle) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QDir(folder.path()).mkpath("de.lproj");
    QFile strings(folder.path() + "/de.lproj/Localizable.strings");
    ASSERT_TRUE(strings.open(QIODevice::WriteOnly));
    strings.write(
        "\"Receive\" = \"Empfang\";\n\"%ld kb/s\" = \"%ld kbit/s\";\n"
        "\"After Recovery\" = \"Nach Korrektur\";\n\"Codec\" = \"Kodek\";\n");
    strings.close();
    fnd::Bundle bundle(folder.path());
    bundle.setPreferredLanguages({"de"});
    kit::UIUtils::useBundle(&bundle);
    EXPECT_EQ(kPlain.section("A").rx, "Empfang");
    EXPECT_EQ(kPlain.kbps("B", 4096, 0).rx, "4 kbit/s");
    EXPECT_EQ(kPlain.codec(QString(), "", "").label, "  Kodek");
    const auto rows = callStatisticsRows(sampleRecord(), {true, false, {}});
    EXPECT_EQ(rows[10].label, "     Nach Korrektur");
    kit::UIUtils::useBundle(nullptr);
}
