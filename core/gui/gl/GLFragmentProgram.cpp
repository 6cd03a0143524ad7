/*
 * Manages one ARB program object: the constructor reserves an id, load() fills it with program
 * text and the destructor deletes it. Each of them acquires the context first and releases it on
 * the way out, so the caller need not hold it. An id of 0 means no program could be made, which
 * load() and the destructor both test for. With a null context the GL calls go to whatever context
 * is current.
 */
#include "gui/gl/GLFragmentProgram.h"

#include <GL/glew.h>

#include <cstring>

#include "base/logging/UniLogger.h"
#include "base/text/UniStrAbstract.h"
#include "gui/gl/GLRenderCtx.h"

GLFragmentProgram::GLFragmentProgram(GLRenderCtx* ctx)
    : ctx_(ctx), logger_(UniLogger::getLogger("libquenbitogl.GLFragmentProgram")) {
    if (ctx_ != nullptr) ctx_->acquire();
    if (GLEW_ARB_fragment_program) {
        GLuint id = 0;
        glGenProgramsARB(1, &id);
        programId_ = id;
    }
    if (ctx_ != nullptr) ctx_->releaseCtx();
}

GLFragmentProgram::~GLFragmentProgram() {
    if (ctx_ != nullptr) ctx_->acquire();
    if (GLEW_ARB_fragment_program && programId_ != 0) {
        // Deleting a bound program puts the default program 0 in its place, so fragment programs
        // are switched off first; otherwise later drawing would run with program 0.
        glBindProgramARB(GL_FRAGMENT_PROGRAM_ARB, programId_);
        glDisable(GL_FRAGMENT_PROGRAM_ARB);
        const GLuint id = programId_;
        glDeleteProgramsARB(1, &id);
    }
    if (ctx_ != nullptr) ctx_->releaseCtx();
}

bool GLFragmentProgram::load(const UniStrAbstract& source) {
    return load(source.c_str());
}

bool GLFragmentProgram::load(const char* source) {
    if (ctx_ != nullptr) ctx_->acquire();
    if (!GLEW_ARB_fragment_program || programId_ == 0) {
        if (ctx_ != nullptr) ctx_->releaseCtx();
        logger_->error("%p: Failed to load fragment program (not supported)",
                       static_cast<void*>(this));
        return false;
    }
    const char* text = source != nullptr ? source : "";
    glBindProgramARB(GL_FRAGMENT_PROGRAM_ARB, programId_);
    // glGetError hands out older errors first, so they are drained here; one left over would be
    // taken for a fault in this text.
    while (glGetError() != GL_NO_ERROR) {
    }
    glProgramStringARB(GL_FRAGMENT_PROGRAM_ARB, GL_PROGRAM_FORMAT_ASCII_ARB,
                       static_cast<GLsizei>(strlen(text)), text);
    const GLenum error = glGetError();
    bool loaded = false;
    if (error == GL_INVALID_OPERATION) {
        const GLubyte* reason = glGetString(GL_PROGRAM_ERROR_STRING_ARB);
        logger_->error("%p: Failed to load fragment program. Reason = %s.",
                       static_cast<void*>(this),
                       reason != nullptr ? reinterpret_cast<const char*>(reason) : "");
    } else if (error == GL_NO_ERROR) {
        // The driver may accept a text that exceeds what the hardware runs natively, so acceptance
        // alone does not count as loaded.
        GLint native = 0;
        glGetProgramivARB(GL_FRAGMENT_PROGRAM_ARB, GL_PROGRAM_UNDER_NATIVE_LIMITS_ARB, &native);
        if (native != 0) {
            logger_->info("%p: Loaded fragment program (id=%d).", static_cast<void*>(this),
                          static_cast<int>(programId_));
            loaded = true;
        } else {
            logger_->error("%p: Failed to load fragment program under native limits.",
                           static_cast<void*>(this));
        }
    }
    if (ctx_ != nullptr) ctx_->releaseCtx();
    return loaded;
}
