#pragma once

// The FFmpeg headers of the picture tests and benchmarks (libavfilter,
// libswscale, libavutil's frames), declared as C: FFmpeg's headers carry no
// C++ guard. A test includes this file among its leading #include lines, so
// that a test batch parses them at file scope (an extern "C" block after the
// includes would put them inside the file's namespace).

// UINT64_C and friends before libavutil, which wants them defined in C++.
#include <cstdint>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}
