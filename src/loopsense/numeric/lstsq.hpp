#pragma once
// Linear least squares as numpy.linalg.lstsq computes it (LAPACK dgelsd), on
// column-major matrices that callers can fill in place.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace loopsense::numeric {

// Dense column-major matrix of doubles, the layout LAPACK works on. Move-only:
// large regression matrices are handed to the solver, never copied by accident.
class Matrix {
 public:
  Matrix() = default;
  // Uninitialised storage for rows x cols values.
  Matrix(int64_t rows, int64_t cols);
  static Matrix zeros(int64_t rows, int64_t cols);

  Matrix(Matrix&&) noexcept = default;
  Matrix& operator=(Matrix&&) noexcept = default;
  Matrix copy() const;

  int64_t rows() const { return rows_; }
  int64_t cols() const { return cols_; }
  double* data() { return data_.get(); }
  const double* data() const { return data_.get(); }
  double* col(int64_t j) { return data_.get() + j * rows_; }
  const double* col(int64_t j) const { return data_.get() + j * rows_; }
  double& operator()(int64_t i, int64_t j) { return data_[j * rows_ + i]; }
  double operator()(int64_t i, int64_t j) const { return data_[j * rows_ + i]; }

 private:
  struct Release {
    void operator()(double* p) const noexcept;
  };
  int64_t rows_ = 0;
  int64_t cols_ = 0;
  std::unique_ptr<double[], Release> data_;
};

struct LstsqResult {
  Matrix x;                        // n x nrhs solution (minimum norm)
  std::vector<double> residuals;   // per column of b; empty unless rank == n < m
  int64_t rank = 0;
  std::vector<double> s;           // singular values of a, descending
};

// numpy.linalg.lstsq(a, b, rcond): a is m x n, b is m x nrhs. rcond defaults to
// eps * max(m, n) (numpy's rcond=None). A non-finite value in a or b is a
// LinAlgError, raised before LAPACK sees it; rows of a and b must agree.
LstsqResult lstsq(const Matrix& a, const Matrix& b, std::optional<double> rcond = std::nullopt);

// The same problem handed over as one buffer [a | b] of m x (n + nrhs), which
// the solver overwrites. Callers that build a large a fill this buffer
// directly, so the solve needs no copy of it.
LstsqResult lstsq_inplace(Matrix&& ab, int64_t n, std::optional<double> rcond = std::nullopt);

// Least squares over rows that arrive in blocks, with numpy.linalg.lstsq's
// answer for all rows together. Each block is factored (Householder QR of
// [a | b]) together with the triangle the blocks before it left, so a tall
// problem needs one block of memory: callers write each block's rows straight
// into the solver's buffer. dgelsd then solves the final triangle with rcond
// eps * max(rows, n) by default. Values beyond about 1e270, or all below about
// 1e-270 but not zero, belong to lstsq, which scales them first
// (blocks_need_scaling tells).
class BlockLstsq {
 public:
  BlockLstsq(int64_t n, int64_t nrhs, int64_t block_rows = 8192);

  int64_t block_rows() const { return cap_; }
  // Column j of the next block (a's n columns, then b's nrhs columns), room
  // for block_rows() rows.
  double* column(int64_t j);
  // Takes the first `rows` rows written into the block (LinAlgError for a
  // non-finite value).
  void add_rows(int64_t rows);
  int64_t rows() const { return total_; }

  LstsqResult solve(std::optional<double> rcond = std::nullopt);

 private:
  int64_t n_, nrhs_, c_, cap_, ld_;
  int64_t total_ = 0;
  int64_t top_ = 0;  // rows of the triangle kept just above the block
  Matrix buf_;
  std::vector<double> tau_, work_;
};

// True when values hold a magnitude that BlockLstsq must not take unscaled
// (see there); non-finite values count as needing lstsq's checks as well.
bool blocks_need_scaling(const double* values, std::size_t count);

}  // namespace loopsense::numeric
