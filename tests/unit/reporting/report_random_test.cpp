/*
 * Checks that RandomFraction and RandomBelow stay in range when two threads draw at the same time,
 * and that the fractions vary.
 */
#include "reporting/report_random.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace kld {
namespace {

// Draws from both functions; every value in range, and the values vary.
void DrawMany(std::vector<double>& fractions, std::vector<uint32_t>& numbers) {
  for (int i = 0; i < 5000; ++i) {
    fractions.push_back(RandomFraction());
    // 2147483647 is 2^31 - 1, and every number must fall below it.
    numbers.push_back(RandomBelow(2147483647u));
  }
}

TEST(ReportRandom, DrawsInRangeFromTwoThreads) {
  std::vector<double> fractions[2];
  std::vector<uint32_t> numbers[2];
  std::thread other(DrawMany, std::ref(fractions[1]), std::ref(numbers[1]));
  DrawMany(fractions[0], numbers[0]);
  other.join();
  std::set<double> distinct;
  for (const auto& list : fractions) {
    for (const double f : list) {
      EXPECT_TRUE(f >= 0.0 && f < 1.0) << f;
      distinct.insert(f);
    }
  }
  for (const auto& list : numbers) {
    for (const uint32_t n : list) EXPECT_LT(n, 2147483647u);
  }
  // Of the 10,000 fractions drawn, more than 9,900 must be distinct.
  EXPECT_GT(distinct.size(), 9900u);
  // A bound of 1 leaves 0 as the only possible value.
  EXPECT_EQ(0u, RandomBelow(1));
}

}  // namespace
}  // namespace kld
