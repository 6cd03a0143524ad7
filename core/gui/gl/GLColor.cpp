/*
 * Hands colours to OpenGL as its current colour, so a context must be current on the calling
 * thread.
 */
#include "gui/gl/GLColor.h"

#include <GL/glew.h>

void GLColor::apply() const {
    glColor4d(r, g, b, a);
}

void GLColor::apply(double alpha) const {
    glColor4d(r, g, b, a * alpha);
}

void GLColor::applyMix(const GLColor& other, double t) const {
    const GLColor mix = mixed(other, t);
    glColor4d(mix.r, mix.g, mix.b, mix.a);
}

void GLColor::applyMix(const GLColor& other, double t, double alpha) const {
    const GLColor mix = mixed(other, t);
    // A mixed alpha of 0.8 with alpha 0.5 is applied as 0.4.
    glColor4d(mix.r, mix.g, mix.b, mix.a * alpha);
}
