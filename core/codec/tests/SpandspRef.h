#pragma once

// spandsp as a reference implementation of G.711 and G.722. Its umbrella
// header pulls in libtiff; the codec headers alone are enough, after
// telephony.h and in this order.
#include <cstdint>

// clang-format off
#include <spandsp/telephony.h>
#include <spandsp/bit_operations.h>
#include <spandsp/g711.h>
#include <spandsp/g722.h>
// clang-format on
