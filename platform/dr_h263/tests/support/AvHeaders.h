#pragma once

// libavcodec for the tests that measure against it (C headers).
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}
