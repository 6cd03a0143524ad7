#pragma once

#include <string>

// One raw recording of the echo-canceller handler: headerless 16-bit PCM.
// The recordings hold raw microphone and loudspeaker audio, so the file is
// created (or truncated) with mode 0600 and never through a symbolic link.
class AECRecordingFile {
public:
    explicit AECRecordingFile(const std::string& path);
    ~AECRecordingFile();
    AECRecordingFile(const AECRecordingFile&) = delete;
    AECRecordingFile& operator=(const AECRecordingFile&) = delete;

    // 0 when open, -2 when the file cannot be opened.
    int getError() const { return fd_ >= 0 ? 0 : -2; }
    // The bytes written, -1 on a write error, -2 when not open.
    int write(const void* data, int length);
    void flush();

private:
    int fd_ = -1;
};

// Creates the folder (and its missing parents) with mode 0700; true when it exists afterwards.
bool aecCreatePrivateFolder(const std::string& folder);
