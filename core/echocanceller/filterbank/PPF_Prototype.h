#pragma once

// The filter bank's prototype low-pass, 5760 taps in natural order (h[0]
// weights the newest analysis sample), designed by
// scripts/design-ppf-prototype.py; read-only.
constexpr int kPPF_PrototypeLength = 5760;
extern const float kPPF_PrototypeNatural[kPPF_PrototypeLength];
