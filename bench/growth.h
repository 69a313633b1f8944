#pragma once

#include <string>
#include <vector>

namespace torvex::bench {

// Least-squares fits of a cost series y(n): a + b n, and a + b n + c n².
struct GrowthFit {
  double linear_a = 0, linear_b = 0, linear_r2 = 0;
  double quadratic_a = 0, quadratic_b = 0, quadratic_c = 0, quadratic_r2 = 0;
  // "flat", "linear" or "quadratic": the simplest form whose dropped term would change the
  // fitted cost at the largest n by less than a tenth.
  std::string verdict;
};

GrowthFit FitGrowth(const std::vector<double>& n, const std::vector<double>& y);

}  // namespace torvex::bench
