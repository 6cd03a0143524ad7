#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "base/object/UniErrorCode.h"
#include "base/object/UniRef.h"
#include "testsupport/ScratchFolder.h"
#include "video/h264/ParserByteStreamH264.h"
#include "video/tests/support/VideoTestMedia.h"

namespace h264_access_unit_test {

using video_test::ChunkReader;

struct ProbePacket {
    long pos = -1;
    long size = -1;
};

// The packets ffprobe's H.264 parser cuts from a raw stream: byte position and size.
std::vector<ProbePacket> probePackets(const std::string& path) {
    const std::string out = video_test::runCommand(
        "ffprobe -v error -show_packets -show_entries packet=pos,size -of default=nw=1 " + path);
    std::vector<ProbePacket> packets;
    std::istringstream lines(out);
    std::string line;
    ProbePacket p;
    while (std::getline(lines, line)) {
        if (line.rfind("size=", 0) == 0) p.size = std::stol(line.substr(5));
        if (line.rfind("pos=", 0) == 0) p.pos = std::stol(line.substr(4));
        if (p.pos >= 0 && p.size >= 0) {
            packets.push_back(p);
            p = ProbePacket{};
        }
    }
    return packets;
}

struct GatheredPicture {
    std::string bytes;
    std::vector<int> offsets;
};

// Every access unit of the stream, the reader handing out at most `chunk`
// more bytes per call (0: all at once). Stops at the end or at an error.
std::vector<GatheredPicture> gatherAll(const std::string& stream, size_t chunk, int* last) {
    auto reader = UniRef<ChunkReader>::adopt(new ChunkReader(stream, chunk == 0));
    if (chunk != 0) reader->limit(0);
    ParserByteStreamH264 parser(reader.get());
    std::vector<uint8_t> buffer(ParserByteStreamH264::kWorkBufferSize);
    std::vector<GatheredPicture> pictures;
    size_t available = chunk == 0 ? stream.size() : 0;
    for (int calls = 0; calls < 100000; ++calls) {
        const int r = parser.readAccessUnit(buffer.data());
        if (r == 0 && chunk != 0 && available < stream.size()) {
            // Dry: let more bytes arrive, closing the stream with the last ones.
            available = std::min(stream.size(), available + chunk);
            reader->limit(available);
            if (available == stream.size()) reader->close();
            continue;
        }
        if (r <= 0) {
            *last = r;
            break;
        }
        GatheredPicture p;
        p.bytes.assign(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(r));
        for (int i = 0; parser.getAccessUnitNalOffset(i) >= 0; ++i)
            p.offsets.push_back(parser.getAccessUnitNalOffset(i));
        pictures.push_back(std::move(p));
    }
    reader.reset();
    return pictures;
}

struct AccessUnitStream {
    const char* name;
    const char* options;
};

const AccessUnitStream kAccessUnitStreams[] = {
    {"baseline_three_slices", "-profile:v baseline -x264-params slices=3"},
    // Delimiters, two slices, and B pictures with and without references.
    {"high_b_delimiters_two_slices", "-profile:v high -bf 3 -x264-params aud=1:slices=2"},
};

// Our pictures are ffprobe's packets: same count, and each one the stream's
// bytes at the packet's position, the last picture included; read whole and
// with the reader running dry every 701 bytes.
TEST(H264AccessUnits, PicturesAreTheProbesPackets) {
    ScratchFolder folder;
    // One ffmpeg run makes every stream (10 testsrc2 pictures each).
    std::string command =
        "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=160x96:rate=15";
    for (const AccessUnitStream& c : kAccessUnitStreams) {
        command += std::string(" -frames:v 10 -pix_fmt yuv420p -c:v libx264 ") + c.options +
                   " -f h264 " + (folder / (std::string(c.name) + ".h264"));
    }
    int status = 0;
    const std::string log = video_test::runCommand(command, &status);
    ASSERT_EQ(status, 0) << "ffmpeg with libx264 could not make the streams: " << log;

    for (const AccessUnitStream& c : kAccessUnitStreams) {
        const std::string path = folder / (std::string(c.name) + ".h264");
        const std::string stream = test_files::readFile(path);
        const std::vector<ProbePacket> packets = probePackets(path);
        ASSERT_EQ(packets.size(), 10u) << c.name;
        for (size_t chunk : {size_t{0}, size_t{701}}) {
            int last = 0;
            const std::vector<GatheredPicture> pictures = gatherAll(stream, chunk, &last);
            EXPECT_EQ(last, END_OF_FILE) << c.name << " chunk " << chunk;
            ASSERT_EQ(pictures.size(), packets.size()) << c.name << " chunk " << chunk;
            for (size_t i = 0; i < packets.size(); ++i) {
                const std::string expected = stream.substr(static_cast<size_t>(packets[i].pos),
                                                           static_cast<size_t>(packets[i].size));
                const GatheredPicture& p = pictures[i];
                EXPECT_EQ(p.bytes.size(), expected.size()) << c.name << " picture " << i;
                EXPECT_TRUE(p.bytes == expected) << c.name << " picture " << i;
                // One recorded offset per unit of the picture handed out, each at a start code.
                ASSERT_EQ(p.offsets.size(), video_test::splitAnnexB(p.bytes).size())
                    << c.name << " picture " << i;
                EXPECT_EQ(p.offsets.front(), 0);
                for (int offset : p.offsets) {
                    ASSERT_LT(static_cast<size_t>(offset) + 3, p.bytes.size());
                    EXPECT_TRUE(p.bytes.compare(static_cast<size_t>(offset), 3,
                                                std::string("\0\0\1", 3)) == 0 ||
                                p.bytes.compare(static_cast<size_t>(offset), 4,
                                                std::string("\0\0\0\1", 4)) == 0)
                        << c.name << " picture " << i << " offset " << offset;
                }
            }
        }
    }
}

}  // namespace h264_access_unit_test
