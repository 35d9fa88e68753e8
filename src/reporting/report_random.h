#pragma once
// The pseudo-random numbers of the error reports (the suffix of a report's
// name, the boundary of its upload) come from one generator per process,
// seeded once from the system's entropy source. Every function may be called
// from any thread.

#include <cstdint>
#include <functional>

namespace kld {

// A uniform number R with 0 <= R < 1.
double RandomFraction();
// A uniform integer X with 0 <= X < limit; limit must be positive.
uint32_t RandomBelow(uint32_t limit);

// A source of fractions 0 <= R < 1; RandomFraction unless a test fixes it.
using TFractionSource = std::function<double()>;

}  // namespace kld
