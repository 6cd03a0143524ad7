#pragma once

#include <cstdint>

#include "base/container/UniRecord.h"
#include "base/text/UniStr.h"

// One thing the user can share in a call: the whole desktop or one window of
// the window server. The name is what the user sees; the other four fields
// are the identity (operator== leaves the name out, so a window whose title
// changes stays the same application and keeps its key).
//
//   index  field             value text
//   0      "name"            as is
//   1      "window_handle"   hexadecimal with "0x" (0 for the desktop)
//   2      "thread_id"       unsigned decimal (0 here)
//   3      "process_id"      unsigned decimal (1 for the desktop)
//   4      "grabfullscreen"  "0" or "1" (1 only for the desktop)
//
// Fields are fixed at construction: setValue refuses every name.
class Application : public UniRecordInt {
public:
    static constexpr int kFieldName = 0;
    static constexpr int kFieldWindowHandle = 1;
    static constexpr int kFieldThreadId = 2;
    static constexpr int kFieldProcessId = 3;
    static constexpr int kFieldGrabFullScreen = 4;
    static constexpr int kFieldCount = 5;

    Application(const UniStrAbstract& name, uint64_t windowHandle, uint64_t threadId,
                uint64_t processId, bool grabFullScreen);
    // The desktop entry: "Desktop", window 0, thread 0, process 1, full screen.
    static Application* createDesktop();

    const UniStr& name() const { return name_; }
    uint64_t windowHandle() const { return windowHandle_; }
    uint64_t threadId() const { return threadId_; }
    uint64_t processId() const { return processId_; }
    bool grabFullScreen() const { return grabFullScreen_; }

    // Same window, thread, process and full-screen flag; the name is not compared.
    bool operator==(const Application& other) const;

    using UniRecord::getValue;
    int getFieldCount() const override { return kFieldCount; }
    UniStr getValue(int index) const override;
    UniStr getFieldName(int index) const override;
    bool setValue(const UniStrAbstract& name, const UniStrAbstract& value) override;
    bool hasField(const UniStrAbstract& name) const override;
    int getFieldIndex(const UniStrAbstract& name) const override;
    // "name" compares without regard to case (strcasecmp order); the other
    // fields compare as numbers.
    int compareField(int index, const UniRecord* other) const override;
    UniRecord* clone() const override;

protected:
    ~Application() override = default;

private:
    UniStr name_;
    uint64_t windowHandle_;
    uint64_t threadId_;
    uint64_t processId_;
    bool grabFullScreen_;
};
