/*
 * Builds QRV and rtpdump byte streams by hand, runs them through PacketQRVReader and compares the
 * packets, the inherited tag and code, the candidate flags and the final error with worked-out
 * values. The put helpers append raw fields to a byte vector, so record layouts are stated here
 * independently of PacketQRVWriterV3, which has round-trip tests of its own. Readers and writers
 * are reference counted and end with release(), while a packet from readPacket belongs to the
 * caller and is deleted. A null packet ends a stream, and getLastError then tells a normal end
 * from refused content.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/file/ReaderFile.h"
#include "base/file/WriterFile.h"
#include "base/stream/ByteOrder.h"
#include "base/stream/ReaderMem.h"
#include "codec/dump/PacketQRV.h"
#include "codec/dump/PacketQRVReader.h"
#include "codec/dump/PacketQRVWriterV3.h"
#include "testsupport/ScratchFolder.h"

namespace {

// The array reference of five accepts just four characters and their terminator, so a literal of
// another length does not compile.
constexpr uint32_t cc(const char (&text)[5]) {
    return PacketQRV::fourCC(text);
}

// Collects written bytes in memory so that a test can compare them. It reports the full size each
// time, so no short or failed write is exercised through it.
class VectorWriter : public Writer {
public:
    int writeBytes(const void* data, int size) override {
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        out.insert(out.end(), bytes, bytes + size);
        return size;
    }
    std::vector<uint8_t> out;
};

// The first byte 0x80 means RTP version 2 without padding, extension or contributing sources,
// which keeps the header at 12 bytes. The payload type is not masked and must stay below 128, or
// it would spill into the marker bit. For example, type 96 with the marker gives 0x80 | 0x60 =
// 0xE0. Filler 0x5A covers the rest, sequence number and timestamp included, and first payload
// bytes beyond the packet's end are dropped.
std::vector<uint8_t> rtpPacket(int payloadType, int payloadBytes, bool marker = false,
                               std::vector<uint8_t> firstPayloadBytes = {}) {
    std::vector<uint8_t> packet(12 + payloadBytes, 0x5A);
    packet[0] = 0x80;
    packet[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | payloadType);
    for (size_t i = 0; i < firstPayloadBytes.size() && 12 + i < packet.size(); ++i) {
        packet[12 + i] = firstPayloadBytes[i];
    }
    return packet;
}

void putU32(std::vector<uint8_t>& out, uint32_t value) {
    uint8_t bytes[4];
    byte_order::writeU32(bytes, value);
    out.insert(out.end(), bytes, bytes + 4);
}

void putU16(std::vector<uint8_t>& out, uint16_t value) {
    uint8_t bytes[2];
    byte_order::writeU16(bytes, value);
    out.insert(out.end(), bytes, bytes + 2);
}

// A QRV1 record has a 12-byte header of time, marker and body length. It has no magic, tag or
// code, so the record opens directly with its time.
void putQrv1(std::vector<uint8_t>& out, uint32_t time, uint32_t marker,
             const std::vector<uint8_t>& body) {
    putU32(out, time);
    putU32(out, marker);
    putU32(out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
}

// QRV2 and QRV3 share this header of six 32-bit words, 24 bytes, and differ here in the magic
// alone. The marker is taken from the top bit of the second RTP byte, so 0xE0 gives 1. A body
// under two bytes has no such byte and gets 0.
void putQrv(std::vector<uint8_t>& out, uint32_t magic, uint32_t tag, uint32_t code, uint32_t time,
            const std::vector<uint8_t>& body) {
    putU32(out, magic);
    putU32(out, tag);
    putU32(out, code);
    putU32(out, time);
    putU32(out, body.size() >= 2 ? body[1] >> 7 : 0);
    putU32(out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
}

// Lays out an rtpdump file: a text line ended by a newline, a 16-byte binary header with the start
// time, then the packets. Packet times are millisecond offsets from that start, growing by stepMs
// from 0.
std::vector<uint8_t> rtpdumpFile(const std::vector<std::vector<uint8_t>>& packets,
                                 uint32_t stepMs = 20) {
    const std::string line = "#!rtpplay1.0 127.0.0.1/5004\n";
    std::vector<uint8_t> out(line.begin(), line.end());
    putU32(out, 1000);    // start seconds
    putU32(out, 250000);  // start microseconds
    putU32(out, 0x7F000001);
    putU16(out, 5004);
    putU16(out, 0);
    uint32_t offset = 0;
    for (const auto& packet : packets) {
        // The first length counts this 8-byte packet header as well, the second the RTP packet
        // alone: 172 bytes of RTP are stored as 180 and 172. Both are 16 bits wide, so a packet
        // here must not exceed 65527 bytes.
        putU16(out, static_cast<uint16_t>(packet.size() + 8));
        putU16(out, static_cast<uint16_t>(packet.size()));
        putU32(out, offset);
        out.insert(out.end(), packet.begin(), packet.end());
        offset += stepMs;
    }
    return out;
}

// Reads every record; the codes, and the error that ended the stream.
struct ReadAll {
    std::vector<uint32_t> codes;
    // Parallel to codes: the entry at an index belongs to the same record.
    std::vector<int> versions;
    int error = 0;
};

// The filter selects the candidates for rtpdump recognition, and maxLength limits the body of a
// record, not its header. Returning normally already shows that the reader reached a null packet.
ReadAll readAll(const std::vector<uint8_t>& file, int filter = 0, int maxLength = 16384) {
    ReadAll result;
    ReaderMem* memory = new ReaderMem(file.data(), static_cast<long>(file.size()));
    PacketQRVReader* reader = new PacketQRVReader(memory);
    // The reader holds its own reference to its source, so the caller can give up its own at once
    // and releasing the reader is enough later.
    memory->release();
    reader->setFilter(filter);
    while (PacketQRV* packet = reader->readPacket(maxLength)) {
        result.codes.push_back(packet->getCode());
        result.versions.push_back(packet->getVersion());
        delete packet;
    }
    // The error has to be fetched before the release, which may destroy the reader.
    result.error = reader->getLastError();
    reader->release();
    return result;
}

// Checks the writer's return values, which count header and body: 24 + 172 = 196 and 24 + 1 = 25.
// Each field is then read back, and the packet is written again through a second writer with the
// same tag to compare the raw bytes.
TEST(PacketQRV, WriterRecordReadsBack) {
    VectorWriter* sink = new VectorWriter;
    PacketQRVWriterV3* writer = new PacketQRVWriterV3(sink, cc("TVSH"));
    const std::vector<uint8_t> rtp = rtpPacket(96, 160, true);
    ASSERT_EQ(rtp.size(), 172u);
    EXPECT_EQ(writer->writeRecord(rtp.data(), 172, cc("OPUS"), 123456), 196);
    EXPECT_EQ(writer->writeRecord(rtp.data(), 1, 0, 5), 25);  // too short for a marker: 0
    EXPECT_TRUE(writer->flush());
    ASSERT_EQ(sink->out.size(), 196u + 25u);

    ReaderMem* memory = new ReaderMem(sink->out.data(), static_cast<long>(sink->out.size()));
    PacketQRVReader* reader = new PacketQRVReader(memory);
    memory->release();
    PacketQRV* packet = reader->readPacket(16384);
    ASSERT_NE(packet, nullptr);
    EXPECT_EQ(packet->getVersion(), 3);
    EXPECT_STREQ(packet->getName(), "QRV3");
    EXPECT_EQ(packet->getTag(), cc("TVSH"));
    EXPECT_EQ(packet->getCode(), cc("OPUS"));
    EXPECT_EQ(packet->getTime(), 123456u);
    EXPECT_EQ(packet->getMarker(), 1u);
    EXPECT_EQ(packet->getLength(), 172u);
    EXPECT_EQ(std::memcmp(packet->getPayload(), rtp.data(), 172), 0);
    EXPECT_EQ(reader->getDurationMs(), 123456);
    // The record as a whole writes back byte for byte.
    VectorWriter* copy = new VectorWriter;
    PacketQRVWriterV3* copier = new PacketQRVWriterV3(copy, cc("TVSH"));
    EXPECT_EQ(copier->writePacket(packet), 196);
    EXPECT_EQ(std::memcmp(copy->out.data(), sink->out.data(), 196), 0);
    delete packet;
    packet = reader->readPacket(16384);
    ASSERT_NE(packet, nullptr);
    EXPECT_EQ(packet->getMarker(), 0u);
    delete packet;
    EXPECT_EQ(reader->readPacket(16384), nullptr);
    EXPECT_EQ(reader->getLastError(), END_OF_FILE);
    copier->release();
    copy->release();
    reader->release();
    writer->release();
    sink->release();
}

// The reader remembers the tag and code of the latest QRV2 or QRV3 record, and a QRV1 record
// leaves them as they are. The third record therefore reports TVSH and H264 through the reader,
// while its packet's own code stays 0.
TEST(PacketQRV, MixedVersionsAndInheritedCodes) {
    std::vector<uint8_t> file;
    putQrv1(file, 10, 0, {1, 2, 3});  // before any QRV2/QRV3: tag and code 0
    putQrv(file, PacketQRV::kMagicV3, cc("TVSH"), cc("H264"), 20, rtpPacket(97, 30));
    putQrv1(file, 30, 1, {4, 5});
    putQrv(file, PacketQRV::kMagicV2, cc("ABCD"), cc("G722"), 40, rtpPacket(9, 160));
    ReaderMem* memory = new ReaderMem(file.data(), static_cast<long>(file.size()));
    PacketQRVReader* reader = new PacketQRVReader(memory);
    memory->release();
    const struct {
        int version;
        uint32_t time;
        uint32_t length;
        uint32_t tag;
        uint32_t code;
    } expected[] = {
        {1, 10, 3, 0, 0},
        {3, 20, 42, cc("TVSH"), cc("H264")},
        {1, 30, 2, cc("TVSH"), cc("H264")},
        {2, 40, 172, cc("ABCD"), cc("G722")},
    };
    for (const auto& e : expected) {
        PacketQRV* packet = reader->readPacket(16384);
        ASSERT_NE(packet, nullptr);
        EXPECT_EQ(packet->getVersion(), e.version);
        EXPECT_EQ(packet->getTime(), e.time);
        EXPECT_EQ(packet->getLength(), e.length);
        EXPECT_EQ(reader->getTag(), e.tag);
        EXPECT_EQ(reader->getCode(), e.code);
        if (e.version == 1) {
            EXPECT_EQ(packet->getCode(), 0u);  // a QRV1 record has no code field
            EXPECT_EQ(packet->getPayload(), packet->getData());
        } else {
            EXPECT_EQ(packet->getCode(), e.code);
            // The payload follows the six header words, 6 * 4 = 24 bytes into the data.
            EXPECT_EQ(packet->getPayload(), packet->getData() + 24);
        }
        delete packet;
    }
    reader->release();
}

// Every cut of a valid file: the whole records before the cut come out, then
// null with END_OF_FILE; nothing is read past the data.
TEST(PacketQRV, TruncationTable) {
    // The three records take 24 + 172, 12 + 40 and 24 + 32 bytes, so they end at 196, 248 and 304.
    // A cut at 247 must give one record, a cut at 248 two. Cut 0 is an empty file, which also ends
    // with END_OF_FILE.
    std::vector<uint8_t> file;
    std::vector<size_t> ends;
    putQrv(file, PacketQRV::kMagicV3, cc("TVSH"), cc("G71U"), 1, rtpPacket(0, 160));
    ends.push_back(file.size());
    putQrv1(file, 2, 0, std::vector<uint8_t>(40, 7));
    ends.push_back(file.size());
    putQrv(file, PacketQRV::kMagicV2, cc("TVSH"), 0, 3, rtpPacket(96, 20));
    ends.push_back(file.size());
    for (size_t cut = 0; cut <= file.size(); ++cut) {
        SCOPED_TRACE(cut);
        // Exactly the cut bytes on the heap, so a read past them is caught.
        std::vector<uint8_t> part(file.begin(), file.begin() + cut);
        const ReadAll result = readAll(part);
        size_t whole = 0;
        while (whole < ends.size() && ends[whole] <= cut) ++whole;
        EXPECT_EQ(result.codes.size(), whole);
        EXPECT_EQ(result.error, END_OF_FILE);
    }
}

// The body is 12 + 400 = 412 bytes, so a limit of 411 refuses it and 412 lets it through: the
// limit is inclusive and leaves the 24-byte header out.
TEST(PacketQRV, OversizedRecordsAreRefusedUnread) {
    std::vector<uint8_t> file;
    putQrv(file, PacketQRV::kMagicV3, cc("TVSH"), 0, 1, rtpPacket(0, 400));
    EXPECT_EQ(readAll(file, 0, 411).error, INVALID_CONTENT);
    EXPECT_EQ(readAll(file, 0, 412).codes.size(), 1u);
    // A length beyond what a record holds, whatever the caller allows.
    std::vector<uint8_t> huge;
    putU32(huge, PacketQRV::kMagicV3);
    putU32(huge, 0);
    putU32(huge, 0);
    putU32(huge, 0);
    putU32(huge, 0);
    // Read as a signed 32-bit number this length would be -16, so a signed comparison with the
    // limit would let it pass.
    putU32(huge, 0xFFFFFFF0u);
    huge.resize(huge.size() + 20000, 0);
    ReaderMem* memory = new ReaderMem(huge.data(), static_cast<long>(huge.size()));
    PacketQRVReader* reader = new PacketQRVReader(memory);
    EXPECT_EQ(reader->readPacket(1 << 30), nullptr);
    EXPECT_EQ(reader->getLastError(), INVALID_CONTENT);
    // Position 24 is the end of the header, so the refusal came from the length field alone. For
    // this check the test keeps its own reference to memory until after the read, unlike the other
    // tests.
    EXPECT_EQ(memory->getPosition(), 24);  // the body was not touched
    memory->release();
    reader->release();
    std::vector<uint8_t> qrv1;
    putQrv1(qrv1, 1, 0, std::vector<uint8_t>(PacketQRV::kMaxBodyBytes + 1, 1));
    EXPECT_EQ(readAll(qrv1, 0, 1 << 20).error, INVALID_CONTENT);
}

TEST(PacketQRV, RtpdumpAnnexCRecognition) {
    // Frames last 20 ms, so 32 kbit/s gives 32000 * 0.02 / 8 = 80 bytes and 24 kbit/s gives 60. A
    // payload fits a rate when it is a whole number of frames. 240 is both 3 * 80 and 4 * 60, and
    // the 32 kbit/s code then wins.
    const struct {
        const char* label;
        std::vector<int> payloads;
        uint32_t code;
    } cases[] = {
        {"32 kbit/s", {80, 160, 240}, cc("S142")},
        {"24 kbit/s", {60, 120, 180}, cc("S143")},
        {"240 bytes fit both", {240, 240}, cc("S142")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::vector<uint8_t>> packets;
        for (int size : c.payloads) packets.push_back(rtpPacket(102, size));
        const ReadAll result = readAll(rtpdumpFile(packets), PacketQRVReader::FILTER_AUDIO);
        ASSERT_EQ(result.codes.size(), c.payloads.size());
        for (uint32_t code : result.codes) EXPECT_EQ(code, c.code);
        EXPECT_EQ(result.error, END_OF_FILE);
    }
}

TEST(PacketQRV, RtpdumpVideoAndStaticRecognition) {
    // The low five bits of the first payload byte are the H.264 NAL type: 0x67 & 0x1F = 7 and 0x06
    // & 0x1F = 6. The two RFC 2429 rows differ in the last bit of the second byte, and that bit
    // alone turns the answer to H264. Rows with filter 0 get their code from the static payload
    // type and need no candidates.
    const struct {
        const char* label;
        std::vector<uint8_t> packet;
        int filter;
        uint32_t code;
    } cases[] = {
        {"H.264 NAL type 7", rtpPacket(109, 30, false, {0x67, 0x42}), PacketQRVReader::FILTER_VIDEO,
         cc("H264")},
        {"RFC 2429 header", rtpPacket(110, 30, false, {0x04, 0x00}), PacketQRVReader::FILTER_VIDEO,
         cc("2429")},
        {"RFC 2429 with picture header bits", rtpPacket(110, 30, false, {0x04, 0x01}),
         PacketQRVReader::FILTER_VIDEO, cc("H264")},
        {"SEI clears H.264 but still H264", rtpPacket(109, 30, false, {0x06, 0x05}),
         PacketQRVReader::FILTER_VIDEO, cc("H264")},
        {"static mu-law", rtpPacket(0, 160), 0, cc("G71U")},
        {"static H.263", rtpPacket(34, 100), 0, cc("H263")},
        {"static G.722", rtpPacket(9, 160), 0, cc("G722")},
        // A static type without a code of its own goes through recognition.
        {"unmapped static type", rtpPacket(5, 160), PacketQRVReader::FILTER_VIDEO, cc("H264")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case has a file and reader of its own, so candidates ruled out by one row cannot
        // affect the next.
        const ReadAll result = readAll(rtpdumpFile({c.packet}), c.filter);
        ASSERT_EQ(result.codes.size(), 1u);
        EXPECT_EQ(result.codes[0], c.code);
        // Packets from an rtpdump file are handed out as version 3 records, although the file
        // holds no QRV header.
        EXPECT_EQ(result.versions[0], 3);
    }
}

TEST(PacketQRV, RtpdumpDetailsAndDetectionReset) {
    // A static packet touches no candidate. A payload-type change resets the
    // candidates after that packet was recognised, so it tells on the next.
    std::vector<uint8_t> file =
        rtpdumpFile({rtpPacket(0, 160, true), rtpPacket(102, 100), rtpPacket(102, 100),
                     rtpPacket(103, 80), rtpPacket(103, 80)});
    ReaderMem* memory = new ReaderMem(file.data(), static_cast<long>(file.size()));
    PacketQRVReader* reader = new PacketQRVReader(memory);
    memory->release();
    reader->setFilter(PacketQRVReader::FILTER_AUDIO);
    EXPECT_FALSE(reader->hasVideoCandidates());
    const struct {
        uint32_t code;
        bool audioCandidatesAfter;
    } steps[] = {
        {cc("G71U"), true},
        {cc("S141"), true},   // 100 bytes fit no frame size; then the type changed
        {cc("S141"), false},  // same type: the flags stay cleared
        {cc("S141"), true},   // still cleared when recognised; reset after
        {cc("S142"), true},
    };
    // The start time in milliseconds: 1000 s * 1000 + 250000 us / 1000 = 1000250. The packet
    // offsets of 20 ms add to it.
    uint32_t time = 1000u * 1000u + 250u;
    for (const auto& step : steps) {
        PacketQRV* packet = reader->readPacket(16384);
        ASSERT_NE(packet, nullptr);
        EXPECT_TRUE(reader->isRtpdump());
        EXPECT_EQ(packet->getTag(), cc("rtpd"));
        EXPECT_EQ(packet->getCode(), step.code);
        EXPECT_EQ(packet->getTime(), time);
        // The flags are read after the packet was handled, so they show what the next packet will
        // meet. Packet four has 80 bytes, which fit 32 kbit/s, but meets cleared flags and still
        // gets S141. The reset after it lets packet five, of the same size, get S142.
        EXPECT_EQ(reader->hasAudioCandidates(), step.audioCandidatesAfter);
        EXPECT_EQ(packet->getMarker(), step.code == cc("G71U") ? 1u : 0u);
        time += 20;
        delete packet;
    }
    reader->release();
}

// Runs both formats through real files, one written by PacketQRVWriterV3 and one laid out by
// rtpdumpFile, and reads them with the same loop. The reader gets no hint of the format and has to
// find it from the content.
TEST(PacketQRV, FilesWrittenAndReadBack) {
    ScratchFolder folder;
    const std::string qrvPath = folder.file("call_AO.qrv");
    WriterFile* file = new WriterFile(qrvPath.c_str(), WriterFile::MODE_TRUNCATE);
    PacketQRVWriterV3* writer = new PacketQRVWriterV3(file, cc("TVSH"));
    for (uint32_t i = 0; i < 50; ++i) {
        const std::vector<uint8_t> rtp = rtpPacket(9, 160, i == 0);
        ASSERT_EQ(
            writer->writeRecord(rtp.data(), static_cast<unsigned>(rtp.size()), cc("G722"), i * 20),
            196);
    }
    // The writer is released while the file under it is still open, and the file is closed before
    // it is read back below.
    writer->release();
    file->close();
    file->release();
    const std::string rtpPath = folder.write("call_AI.rtp", [] {
        std::vector<std::vector<uint8_t>> packets(30, rtpPacket(8, 160));
        const std::vector<uint8_t> bytes = rtpdumpFile(packets);
        return std::string(bytes.begin(), bytes.end());
    }());
    for (const std::string& path : {qrvPath, rtpPath}) {
        SCOPED_TRACE(path);
        ReaderFile* input = new ReaderFile(path.c_str(), ReaderFile::MODE_BINARY);
        PacketQRVReader* reader = new PacketQRVReader(input);
        input->release();
        int count = 0;
        uint32_t lastTime = 0;
        while (PacketQRV* packet = reader->readPacket(16384)) {
            EXPECT_EQ(packet->getLength(), 172u);
            EXPECT_EQ(packet->getCode(), path == qrvPath ? cc("G722") : cc("G71A"));
            lastTime = packet->getTime();
            ++count;
            delete packet;
        }
        EXPECT_EQ(reader->getLastError(), END_OF_FILE);
        EXPECT_EQ(count, path == qrvPath ? 50 : 30);
        // The last times are 49 * 20 = 980 for the 50 QRV records, which start at 0, and 1000250 +
        // 29 * 20 = 1000830 for the 30 rtpdump packets.
        EXPECT_EQ(lastTime, path == qrvPath ? 980u : 1000250u + 29u * 20u);
        reader->release();
    }
}

TEST(PacketQRV, RecordSetters) {
    // The arguments are time, marker, body length and version.
    PacketQRV packet(7, 1, 10, 1);
    EXPECT_STREQ(packet.getName(), "QRV1");
    packet.setCode(cc("H264"));
    EXPECT_EQ(packet.getCode(), 0u);  // a QRV1 record has none
    // Offset 8 holds the length in a QRV1 header but the code in a QRV3 one. Had setCode stored
    // its value regardless of the version, it would have overwritten the length of 10.
    EXPECT_EQ(byte_order::readU32(packet.getData() + 8), 10u);
    // The version has to change before the code is set, since setCode has no effect on a QRV1
    // record. The marker of 1 given at construction survives the change and moves to offset 16.
    packet.setVersion(3);
    packet.setCode(cc("H264"));
    packet.setTag(cc("TVSH"));
    packet.setTime(99);
    packet.setLength(20);
    const uint8_t* header = packet.getData();
    EXPECT_EQ(byte_order::readU32(header), PacketQRV::kMagicV3);
    EXPECT_EQ(byte_order::readU32(header + 4), cc("TVSH"));
    EXPECT_EQ(byte_order::readU32(header + 8), cc("H264"));
    EXPECT_EQ(byte_order::readU32(header + 12), 99u);
    EXPECT_EQ(byte_order::readU32(header + 16), 1u);
    EXPECT_EQ(byte_order::readU32(header + 20), 20u);
    EXPECT_EQ(packet.getLength(), 20u);                       // the body
    // The cast reaches the base class's own getLength, which counts the buffer: 24 + 20 = 44. The
    // same call on a PacketQRV gives 20, so the static type decides which length a caller sees.
    EXPECT_EQ(static_cast<Packet&>(packet).getLength(), 44);  // header and body in the buffer
    // An unknown version still gives a printable name instead of a null pointer.
    PacketQRV odd(0, 0, 0, 7);
    EXPECT_STREQ(odd.getName(), "QRV?");
}

}  // namespace
