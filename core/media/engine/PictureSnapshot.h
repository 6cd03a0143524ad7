#pragma once

#include <string>

class UniImgBuffer;

// Writes a source picture (I420, or the colour planes of I420A) as a PNG file
// of 8-bit RGB, through libavcodec's PNG encoder: the snapshots of a call's
// pictures. The picture is locked while it is read. The file is written
// beside its name and renamed over it, so a failed write leaves no partial
// file. False (nothing written) for an empty or odd-sized picture, another
// format, or a failure of the encoder or the file.
bool writePictureSnapshotPNG(UniImgBuffer* picture, const std::string& path);
