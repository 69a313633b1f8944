/*
 * Fits a line and a parabola to a cost series by least squares and judges from them how the cost
 * grows with n. FitGrowth runs PolynomialFit once for each degree and RSquared on each result,
 * then weighs the line's rise, the square term's share and the worst relative miss of both fits.
 * The R² values are handed back for the reader and take no part in the verdict.
 */
#include "bench/growth.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

namespace torvex::bench {
namespace {

// Solves the normal equations of a polynomial fit of the given degree (1 or 2) by Gaussian
// elimination with partial pivoting; n is scaled to [0, 1] first to keep them well conditioned.
template <int kTerms>
std::array<double, kTerms> PolynomialFit(const std::vector<double>& n, const std::vector<double>& y,
                                         double scale) {
  // The last column holds the right-hand side, so the elimination carries it along with its row.
  std::array<std::array<double, kTerms + 1>, kTerms> m{};
  for (std::size_t k = 0; k < n.size(); ++k) {
    double x = n[k] / scale;
    std::array<double, kTerms> powers{};
    powers[0] = 1;
    for (int p = 1; p < kTerms; ++p) powers[p] = powers[p - 1] * x;
    for (int r = 0; r < kTerms; ++r) {
      for (int c = 0; c < kTerms; ++c) m[r][c] += powers[r] * powers[c];
      m[r][kTerms] += powers[r] * y[k];
    }
  }
  for (int col = 0; col < kTerms; ++col) {
    int pivot = col;
    for (int r = col + 1; r < kTerms; ++r) {
      if (std::fabs(m[r][col]) > std::fabs(m[pivot][col])) pivot = r;
    }
    std::swap(m[col], m[pivot]);
    // Sizes that are all 5 scale to x = 1; for three points both rows start as 3 3, and the second
    // pivot becomes 3 - 1 * 3 = 0.
    if (m[col][col] == 0) throw std::runtime_error("growth fit needs distinct sizes");
    // Rows above the pivot are cleared too, so the matrix ends up diagonal and needs no back
    // substitution.
    for (int r = 0; r < kTerms; ++r) {
      if (r == col) continue;
      double f = m[r][col] / m[col][col];
      for (int c = col; c <= kTerms; ++c) m[r][c] -= f * m[col][c];
    }
  }
  std::array<double, kTerms> coefficients{};
  // The fit is in x = n / scale, so the coefficient of the p-th power is divided by scale to the
  // p: with scale 1000, a square coefficient of 5 becomes 0.000005.
  double unscale = 1;
  for (int p = 0; p < kTerms; ++p) {
    coefficients[p] = m[p][kTerms] / m[p][p] / unscale;
    unscale *= scale;
  }
  return coefficients;
}

double RSquared(const std::vector<double>& n, const std::vector<double>& y, double a, double b,
                double c) {
  double mean = 0;
  for (double v : y) mean += v;
  mean /= static_cast<double>(y.size());
  double residual = 0, total = 0;
  for (std::size_t k = 0; k < n.size(); ++k) {
    double fitted = a + b * n[k] + c * n[k] * n[k];
    residual += (y[k] - fitted) * (y[k] - fitted);
    total += (y[k] - mean) * (y[k] - mean);
  }
  // A constant series has no variation to explain, so it counts as a full fit instead of dividing
  // by zero.
  return total == 0 ? 1 : 1 - residual / total;
}

}  // namespace

GrowthFit FitGrowth(const std::vector<double>& n, const std::vector<double>& y) {
  if (n.size() != y.size() || n.size() < 3) throw std::runtime_error("growth fit needs 3 points");
  double scale = *std::max_element(n.begin(), n.end());
  GrowthFit fit;
  auto line = PolynomialFit<2>(n, y, scale);
  fit.linear_a = line[0];
  fit.linear_b = line[1];
  fit.linear_r2 = RSquared(n, y, line[0], line[1], 0);
  auto parabola = PolynomialFit<3>(n, y, scale);
  fit.quadratic_a = parabola[0];
  fit.quadratic_b = parabola[1];
  fit.quadratic_c = parabola[2];
  fit.quadratic_r2 = RSquared(n, y, parabola[0], parabola[1], parabola[2]);

  const double smallest = *std::min_element(n.begin(), n.end());
  const double line_at_start = fit.linear_a + fit.linear_b * smallest;
  const double line_rise = fit.linear_b * (scale - smallest);
  const double at_max = fit.quadratic_a + fit.quadratic_b * scale + fit.quadratic_c * scale * scale;
  const double square_part = std::fabs(fit.quadratic_c * scale * scale);
  // How far each fit strays from the point it strays most from, as a share of the point (points
  // far below the largest count as a twentieth of it, or tiny ones would decide).
  double largest = 0;
  for (double v : y) largest = std::max(largest, std::fabs(v));
  double line_miss = 0, parabola_miss = 0;
  for (std::size_t k = 0; k < n.size(); ++k) {
    // With a largest value of 100, a point of 1 counts as 5, so a miss of 0.5 is a tenth and not a
    // half.
    const double size = std::max(std::fabs(y[k]), 0.05 * largest);
    if (size == 0) continue;
    const double on_line = fit.linear_a + fit.linear_b * n[k];
    const double on_parabola =
        fit.quadratic_a + fit.quadratic_b * n[k] + fit.quadratic_c * n[k] * n[k];
    line_miss = std::max(line_miss, std::fabs(on_line - y[k]) / size);
    parabola_miss = std::max(parabola_miss, std::fabs(on_parabola - y[k]) / size);
  }
  if (std::fabs(line_rise) < 0.25 * std::fabs(line_at_start)) {
    fit.verdict = "flat";
  } else if (square_part > 0.25 * std::fabs(at_max) && line_miss > 0.2 && parabola_miss < 0.1) {
    fit.verdict = "quadratic";
  } else {
    fit.verdict = "linear";
  }
  return fit;
}

}  // namespace torvex::bench
