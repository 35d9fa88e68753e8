#include "reporting/report_random.h"

#include <mutex>
#include <random>

namespace kld {

namespace {

// The generator and the lock that lets two threads draw from it.
struct SharedGenerator {
  SharedGenerator() {
    std::random_device entropy;
    std::seed_seq seed{entropy(), entropy(), entropy(), entropy()};
    engine.seed(seed);
  }
  std::mutex lock;
  std::mt19937_64 engine;
};

SharedGenerator& Generator() {
  // Never destroyed: threads that end after main may still draw from it.
  static SharedGenerator* const generator = new SharedGenerator;
  return *generator;
}

}  // namespace

double RandomFraction() {
  SharedGenerator& generator = Generator();
  std::lock_guard<std::mutex> guard(generator.lock);
  std::uniform_real_distribution<double> distribution(0.0, 1.0);
  double value = distribution(generator.engine);
  // Rounding can yield the upper end itself; the suffix rule needs R < 1.
  while (value >= 1.0) value = distribution(generator.engine);
  return value;
}

uint32_t RandomBelow(uint32_t limit) {
  SharedGenerator& generator = Generator();
  std::lock_guard<std::mutex> guard(generator.lock);
  return std::uniform_int_distribution<uint32_t>(0, limit - 1)(generator.engine);
}

}  // namespace kld
