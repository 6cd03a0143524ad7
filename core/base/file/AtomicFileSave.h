#pragma once

#include <cstddef>
#include <string>

// How a file is replaced by AtomicFileSave. The savers of the tree differ in
// what they promise, so each says it here instead of writing its own steps.
struct AtomicSaveOptions {
    // Mode of the new file. With exactMode it holds whatever the process's
    // umask says (private files must not come out wider or narrower); without
    // it the umask narrows it as for any new file.
    unsigned mode = 0600;
    bool exactMode = true;
    // Name of the temporary file: the target's name followed by this suffix,
    // or, when empty, a fresh unique name beside the target (for writers that
    // may race on one target).
    std::string temporarySuffix;
    // Flush the bytes to the disk before the rename (a crash then leaves the
    // old file or the new one, never an empty one).
    bool syncData = true;
    // Also sync the folder after the rename, so that the new name itself
    // survives a crash. Best effort: the data is already safe by then.
    bool syncFolder = false;
};

// Replaces a file without ever leaving it half written: the bytes go to a
// temporary file beside the target (so the rename stays within one file
// system), and commit() renames it over the target in one step. Until then,
// and whenever a step fails, the old file stays whole; the temporary file
// never outlives the object unless it became the target. The temporary file
// is opened without following a symbolic link.
//
// Not locked: one thread uses an object at a time.
class AtomicFileSave {
public:
    AtomicFileSave(std::string targetPath, AtomicSaveOptions options);
    ~AtomicFileSave();
    AtomicFileSave(const AtomicFileSave&) = delete;
    AtomicFileSave& operator=(const AtomicFileSave&) = delete;

    // True while the temporary file is open for writing.
    bool isOpen() const { return fd_ >= 0; }
    // Writes all the bytes (retrying short and interrupted writes); false when
    // the system refused them or the file is not open.
    bool write(const void* data, size_t size);
    // Syncs (as the options say), closes and renames the temporary file over
    // the target. False when any of it failed; the target is then untouched.
    bool commit();
    // As commit(), but the file stays open and its descriptor passes to the
    // caller, who appends to it from then on and closes it; -1 on failure.
    int commitKeepingOpen();
    // The errno value of the first failing system call; 0 when none failed.
    int getSystemError() const { return systemError_; }

private:
    bool finish(bool keepOpen);
    void fail(int systemError);
    void discardTemporary();

    std::string target_;
    std::string temporary_;
    AtomicSaveOptions options_;
    int fd_ = -1;
    int systemError_ = 0;
    bool committed_ = false;
};

// The whole content in one call: true when the target now holds exactly these
// bytes.
bool saveFileAtomically(const std::string& targetPath, const void* data, size_t size,
                        const AtomicSaveOptions& options = {});
