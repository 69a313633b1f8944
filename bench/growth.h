#pragma once

#include <string>
#include <vector>

namespace torvex::bench {

// Least-squares fits of a cost series y(n): a + b n, and a + b n + c n².
struct GrowthFit {
  double linear_a = 0, linear_b = 0, linear_r2 = 0;
  double quadratic_a = 0, quadratic_b = 0, quadratic_c = 0, quadratic_r2 = 0;
  // "flat", "linear" or "quadratic": flat when the line rises by less than a quarter over the
  // range of n, which timings on a busy machine can easily stray by; quadratic when the square
  // term makes more than a quarter of the cost at the largest n and the line misses a point by
  // more than a fifth while the parabola meets every point within a tenth; else linear.
  std::string verdict;
};

GrowthFit FitGrowth(const std::vector<double>& n, const std::vector<double>& y);

}  // namespace torvex::bench
