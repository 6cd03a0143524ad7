#pragma once

#include "base/object/ReferencedObject.h"

class GLRenderCtx;
class UniLogger;
class UniStrAbstract;

// An ARB assembly fragment program of one context (ARB_fragment_program).
// Like a texture it keeps a plain pointer to its context and must go first.
class GLFragmentProgram : public ReferencedObject {
public:
    explicit GLFragmentProgram(GLRenderCtx* ctx);

    // Compiles the program text; false, with the driver's reason in an error
    // line, when the extension is missing or the text is refused or exceeds
    // the native limits.
    bool load(const UniStrAbstract& source);
    bool load(const char* source);

    unsigned getProgramId() const { return programId_; }

protected:
    ~GLFragmentProgram() override;

private:
    GLRenderCtx* ctx_;
    UniLogger* logger_;
    unsigned programId_ = 0;
};
