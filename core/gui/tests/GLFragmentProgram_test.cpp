/*
 * Runs fragment programs and colour mixing on a real OpenGL context and compares pixels, current
 * colour and log lines with expected values. The tests share one display, while the context is
 * acquired before each test and released after it, so the bodies can call OpenGL directly. State a
 * test switches, such as the program mode or GLEW's flag, is put back within that test.
 */
#include "gui/gl/GLFragmentProgram.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include "gui/gl/GLColor.h"
#include "support/GLTestDisplay.h"
#include "testsupport/LogCapture.h"

namespace {

class GLFragmentProgramTest : public GLTestDisplay {
public:
    static void SetUpTestSuite() { startDisplay(64, 64); }
    static void TearDownTestSuite() { stopDisplay(); }
    void SetUp() override { ctx_->acquire(); }
    void TearDown() override { ctx_->releaseCtx(); }

    // Fills the window with a quad in the current state; the centre pixel.
    static void drawQuad(uint8_t rgba[4]) {
        glViewport(0, 0, 64, 64);
        // With both matrices at identity, the corners at -1 and 1 are the window's edges, so the
        // quad covers the pixel read at (32, 32).
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        // The black background makes a quad that was not drawn read as 0, 0, 0.
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glBegin(GL_QUADS);
        glVertex2d(-1, -1);
        glVertex2d(1, -1);
        glVertex2d(1, 1);
        glVertex2d(-1, 1);
        glEnd();
        glReadPixels(32, 32, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    }
};

TEST_F(GLFragmentProgramTest, ALoadedProgramDrawsAndABadOneIsRefusedWithTheDriversReason) {
    LogCapture log("libquenbitogl.GLFragmentProgram", UniLogger::LEVEL_DEBUG);
    GLFragmentProgram* program = new GLFragmentProgram(ctx_);
    ASSERT_NE(program->getProgramId(), 0u);
    ASSERT_TRUE(
        program->load("!!ARBfp1.0\n"
                      "PARAM tint = {0.25, 0.5, 0.75, 1.0};\n"
                      "MUL result.color, fragment.color, tint;\n"
                      "END\n"));
    EXPECT_EQ(
        log.count("Loaded fragment program (id=" + std::to_string(program->getProgramId()) + ")."),
        1);
    // Loading alone does not apply the program; drawing uses it only while this mode is enabled.
    glEnable(GL_FRAGMENT_PROGRAM_ARB);
    glColor4d(1, 1, 1, 1);
    uint8_t pixel[4];
    drawQuad(pixel);
    glDisable(GL_FRAGMENT_PROGRAM_ARB);
    // White times the tint gives 0.25 x 255 = 63.75, 127.5 and 191.25; the tolerance of 1 allows
    // for the driver's rounding.
    EXPECT_NEAR(pixel[0], 64, 1);
    EXPECT_NEAR(pixel[1], 128, 1);
    EXPECT_NEAR(pixel[2], 191, 1);

    const struct {
        const char* name;
        const char* source;
    } bad[] = {
        {"unknown operand", "!!ARBfp1.0\nMOV result.color, nowhere;\nEND\n"},
        {"no header", "MOV result.color, fragment.color;\nEND\n"},
        {"no END", "!!ARBfp1.0\nMOV result.color, fragment.color;\n"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.name);
        // The count is taken before each attempt, so the check below proves that a failed load
        // logs exactly one line.
        const size_t before = log.lines().size();
        EXPECT_FALSE(program->load(c.source));
        const std::vector<std::string> lines = log.lines();
        ASSERT_EQ(lines.size(), before + 1);
        const std::string reason = "Failed to load fragment program. Reason = ";
        const size_t at = lines.back().find(reason);
        ASSERT_NE(at, std::string::npos) << lines.back();
        // The driver's own text follows, not an empty one.
        EXPECT_GT(lines.back().size(), at + reason.size() + 2) << lines.back();
    }
    program->release();
}

TEST_F(GLFragmentProgramTest, ColoursMixAndFadeAsTheCurrentColour) {
    // A mix takes t of the first colour and 1 - t of the second. At t = 0.25 alpha is 0.25 x 1.0 +
    // 0.75 x 0.5 = 0.625. The extra factor scales alpha alone: at t = 0.5 the mixed 0.75 is halved
    // to 0.375.
    const GLColor on{1.0, 0.5, 0.0, 1.0};
    const GLColor off{0.0, 0.0, 1.0, 0.5};
    const struct {
        double t;
        double alpha;
        double rgba[4];
    } cases[] = {
        {1.0, 1.0, {1.0, 0.5, 0.0, 1.0}},
        {0.0, 1.0, {0.0, 0.0, 1.0, 0.5}},
        {0.25, 1.0, {0.25, 0.125, 0.75, 0.625}},
        {0.5, 0.5, {0.5, 0.25, 0.5, 0.375}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.t);
        if (c.alpha == 1.0) {
            on.applyMix(off, c.t);
        } else {
            on.applyMix(off, c.t, c.alpha);
        }
        GLdouble current[4];
        glGetDoublev(GL_CURRENT_COLOR, current);
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(current[k], c.rgba[k], 1e-6) << k;
    }
    // The factor halves alpha from 1.0 to 0.5 and leaves green at its own 0.5.
    on.apply(0.5);
    GLdouble current[4];
    glGetDoublev(GL_CURRENT_COLOR, current);
    EXPECT_NEAR(current[3], 0.5, 1e-6);
    EXPECT_NEAR(current[1], 0.5, 1e-6);
}

// A driver without ARB_fragment_program (GLEW's flag cleared for the test):
// no program name, and a load says why it cannot.
TEST_F(GLFragmentProgramTest, WithoutTheExtensionLoadingIsRefused) {
    LogCapture log("libquenbitogl.GLFragmentProgram", UniLogger::LEVEL_DEBUG);
    // The flag is global to the process, so it is saved here and restored at the end for the other
    // tests.
    const GLboolean saved = __GLEW_ARB_fragment_program;
    __GLEW_ARB_fragment_program = GL_FALSE;
    GLFragmentProgram* program = new GLFragmentProgram(ctx_);
    EXPECT_EQ(program->getProgramId(), 0u);
    EXPECT_FALSE(program->load("!!ARBfp1.0\nMOV result.color, fragment.color;\nEND\n"));
    EXPECT_EQ(log.count("Failed to load fragment program (not supported)", UniLogger::LEVEL_ERROR),
              1);
    program->release();
    __GLEW_ARB_fragment_program = saved;
}

}  // namespace
