// The sRGB colour profile we embed in deep pictures, so that an editor does not guess the colours
// of a 16-bit file (it tends to take such files as linear).
#pragma once

#include <cstdint>
#include <vector>

// An ICC version 2 display profile: D50-adapted sRGB primaries and the sRGB tone curve.
const std::vector<uint8_t>& SrgbIccProfile();
