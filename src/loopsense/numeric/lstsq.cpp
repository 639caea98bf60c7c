#include "loopsense/numeric/lstsq.hpp"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <limits>
#include <string>

#include "loopsense/core/errors.hpp"
#include "loopsense/internal/numeric/lapack_lock.hpp"

#if defined(__linux__)
#include <sys/mman.h>
#endif

extern "C" {
void dgelsd_(const int* m, const int* n, const int* nrhs, double* a, const int* lda, double* b,
             const int* ldb, double* s, const double* rcond, int* rank, double* work,
             const int* lwork, int* iwork, int* info);
void dgeqrf_(const int* m, const int* n, double* a, const int* lda, double* tau, double* work,
             const int* lwork, int* info);

// LAPACK reports an illegal argument through xerbla, whose reference version
// stops the program and whose OpenBLAS version prints to stdout. Neither may
// happen inside a host: the report is kept and the caller raises LinAlgError.
void xerbla_(const char* srname, const int* info, std::size_t srname_len);
}

namespace loopsense::numeric {

namespace {

thread_local std::string lapack_argument_error;

int lapack_int(int64_t v) {
  if (v > INT_MAX) throw LinAlgError("Array too large for LAPACK: dimension " + std::to_string(v));
  return static_cast<int>(v);
}

void raise_on_info(int info, const char* routine) {
  if (info < 0) {
    std::string msg = lapack_argument_error.empty()
                          ? std::string(routine) + ": illegal argument " + std::to_string(-info)
                          : lapack_argument_error;
    lapack_argument_error.clear();
    throw LinAlgError(msg);
  }
  if (info > 0) throw LinAlgError("SVD did not converge in Linear Least Squares");
}

// Largest biased exponent field among the values (0x7ff for inf or NaN).
uint64_t max_exponent(const double* p, std::size_t n) {
  constexpr uint64_t mask = 0x7ff0000000000000ULL;
  uint64_t e0 = 0, e1 = 0, e2 = 0, e3 = 0;
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const uint64_t a = std::bit_cast<uint64_t>(p[i]) & mask;
    const uint64_t b = std::bit_cast<uint64_t>(p[i + 1]) & mask;
    const uint64_t c = std::bit_cast<uint64_t>(p[i + 2]) & mask;
    const uint64_t d = std::bit_cast<uint64_t>(p[i + 3]) & mask;
    e0 = a > e0 ? a : e0;
    e1 = b > e1 ? b : e1;
    e2 = c > e2 ? c : e2;
    e3 = d > e3 ? d : e3;
  }
  for (; i < n; ++i) {
    const uint64_t a = std::bit_cast<uint64_t>(p[i]) & mask;
    e0 = a > e0 ? a : e0;
  }
  return std::max(std::max(e0, e1), std::max(e2, e3)) >> 52;
}

// dgelsd scales a matrix whose largest magnitude lies outside
// [eps-scaled tiny, its inverse]; the factor-first path below is taken only
// well inside that range, where dgelsd would not scale either.
bool moderate_exponent(uint64_t e) { return e >= 1023 - 900 && e <= 1023 + 900; }

double sum_of_squares(const double* p, int64_t n) {
  double r = 0.0;
  for (int64_t i = 0; i < n; ++i) r += p[i] * p[i];
  return r;
}

// Calls dgelsd with a workspace query first. b has ldb >= max(m, n) rows.
int64_t call_dgelsd(int m, int n, int nrhs, double* a, int lda, double* b, int ldb, double* s,
                    double rcond) {
  int rank = 0, info = 0, lwork = -1, iwork_query = 0;
  double work_query = 0.0;
  const auto lock = lapack_lock();
  dgelsd_(&m, &n, &nrhs, a, &lda, b, &ldb, s, &rcond, &rank, &work_query, &lwork, &iwork_query,
          &info);
  raise_on_info(info, "DGELSD");
  lwork = std::max(1, static_cast<int>(work_query));
  std::vector<double> work(static_cast<std::size_t>(lwork));
  std::vector<int> iwork(static_cast<std::size_t>(std::max(1, iwork_query)));
  dgelsd_(&m, &n, &nrhs, a, &lda, b, &ldb, s, &rcond, &rank, work.data(), &lwork, iwork.data(),
          &info);
  raise_on_info(info, "DGELSD");
  return rank;
}

// Tall problems: dgelsd itself starts with a QR factorisation of a and
// applies Q' to b. Factoring [a | b] at once gives R and Q'b in one pass over
// the large buffer; dgelsd then solves the small triangular system with the
// same rcond, so the rank decision and the minimum-norm solution are the ones
// of the whole problem.
LstsqResult solve_tall(Matrix& ab, int64_t m, int64_t n, int64_t nrhs, double rcond) {
  const int mi = lapack_int(m), ci = lapack_int(n + nrhs);
  int info = 0, lwork = -1;
  double work_query = 0.0;
  std::vector<double> tau(static_cast<std::size_t>(std::min(m, n + nrhs)));
  {
    const auto lock = lapack_lock();
    dgeqrf_(&mi, &ci, ab.data(), &mi, tau.data(), &work_query, &lwork, &info);
    raise_on_info(info, "DGEQRF");
    lwork = std::max(1, static_cast<int>(work_query));
    std::vector<double> work(static_cast<std::size_t>(lwork));
    dgeqrf_(&mi, &ci, ab.data(), &mi, tau.data(), work.data(), &lwork, &info);
    raise_on_info(info, "DGEQRF");
  }

  Matrix r = Matrix::zeros(n, n);
  for (int64_t j = 0; j < n; ++j) std::memcpy(r.col(j), ab.col(j), sizeof(double) * (j + 1));
  LstsqResult out;
  out.x = Matrix(n, nrhs);
  for (int64_t k = 0; k < nrhs; ++k) std::memcpy(out.x.col(k), ab.col(n + k), sizeof(double) * n);
  out.s.resize(static_cast<std::size_t>(n));
  const int ni = lapack_int(n), ri = lapack_int(nrhs);
  out.rank = call_dgelsd(ni, ni, ri, r.data(), ni, out.x.data(), ni, out.s.data(), rcond);
  if (out.rank == n) {
    // |Q'b| below row n: what the factorisation left of each b column there.
    out.residuals.resize(static_cast<std::size_t>(nrhs));
    for (int64_t k = 0; k < nrhs; ++k) {
      const int64_t last = std::min(m - 1, n + k);
      out.residuals[k] = sum_of_squares(ab.col(n + k) + n, last - n + 1);
    }
  }
  return out;
}

constexpr int64_t kTallPathMinSize = 1 << 16;

}  // namespace

void Matrix::Release::operator()(double* p) const noexcept { std::free(p); }

Matrix::Matrix(int64_t rows, int64_t cols) : rows_(rows), cols_(cols) {
  if (rows < 0 || cols < 0) throw ValueError("negative dimensions are not allowed");
  // A regression matrix of a day's record spans tens of megabytes, written
  // once and read a few times; on 4 KiB pages the first touch of every page
  // costs more than the solve. Large buffers are asked for on huge pages.
  constexpr std::size_t huge = std::size_t{2} << 20;
  const std::size_t bytes = std::max<std::size_t>(sizeof(double) * rows * cols, 1);
  const bool large = bytes >= 2 * huge;
  const std::size_t align = large ? huge : 64;
  void* p = std::aligned_alloc(align, (bytes + align - 1) / align * align);
  if (!p) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
  if (large) madvise(p, bytes, MADV_HUGEPAGE);
#endif
  data_.reset(static_cast<double*>(p));
}

Matrix Matrix::zeros(int64_t rows, int64_t cols) {
  Matrix m(rows, cols);
  std::fill_n(m.data_.get(), rows * cols, 0.0);
  return m;
}

Matrix Matrix::copy() const {
  Matrix m(rows_, cols_);
  if (rows_ * cols_ > 0) std::memcpy(m.data_.get(), data_.get(), sizeof(double) * rows_ * cols_);
  return m;
}

LstsqResult lstsq(const Matrix& a, const Matrix& b, std::optional<double> rcond) {
  if (a.rows() != b.rows()) throw LinAlgError("Incompatible dimensions");
  const int64_t m = a.rows(), n = a.cols(), nrhs = b.cols();
  Matrix ab(m, n + nrhs);
  if (m * n > 0) std::memcpy(ab.data(), a.data(), sizeof(double) * m * n);
  if (m * nrhs > 0) std::memcpy(ab.col(n), b.data(), sizeof(double) * m * nrhs);
  return lstsq_inplace(std::move(ab), n, rcond);
}

LstsqResult lstsq_inplace(Matrix&& ab_in, int64_t n, std::optional<double> rcond) {
  Matrix ab = std::move(ab_in);
  const int64_t m = ab.rows();
  if (n < 0 || n > ab.cols()) throw ValueError("lstsq: column count out of range");
  const int64_t nrhs = ab.cols() - n;

  const uint64_t ea = max_exponent(ab.data(), static_cast<std::size_t>(m * n));
  const uint64_t eb = max_exponent(ab.col(n), static_cast<std::size_t>(m * nrhs));
  if (ea == 0x7ff || eb == 0x7ff) throw LinAlgError("Array must not contain infs or NaNs");

  const double rc =
      rcond.value_or(std::numeric_limits<double>::epsilon() * static_cast<double>(std::max(m, n)));

  LstsqResult out;
  if (m == 0 || n == 0) {
    out.x = Matrix::zeros(n, nrhs);
    if (n == 0 && m > 0) {
      out.residuals.resize(static_cast<std::size_t>(nrhs));
      for (int64_t k = 0; k < nrhs; ++k) out.residuals[k] = sum_of_squares(ab.col(k), m);
    }
    return out;
  }
  if (nrhs == 0) {
    // LAPACK needs a right-hand side; rank and singular values come from a
    // zero column, as numpy does it.
    Matrix padded = Matrix::zeros(m, n + 1);
    std::memcpy(padded.data(), ab.data(), sizeof(double) * m * n);
    LstsqResult r = lstsq_inplace(std::move(padded), n, rc);
    r.x = Matrix(n, 0);
    r.residuals.clear();
    return r;
  }

  if (m >= 2 * n && m * (n + nrhs) >= kTallPathMinSize && moderate_exponent(ea) &&
      moderate_exponent(eb))
    return solve_tall(ab, m, n, nrhs, rc);

  const int mi = lapack_int(m), ni = lapack_int(n), ri = lapack_int(nrhs);
  out.s.resize(static_cast<std::size_t>(std::min(m, n)));
  if (m >= n) {
    out.rank = call_dgelsd(mi, ni, ri, ab.data(), mi, ab.col(n), mi, out.s.data(), rc);
    out.x = Matrix(n, nrhs);
    for (int64_t k = 0; k < nrhs; ++k) std::memcpy(out.x.col(k), ab.col(n + k), sizeof(double) * n);
    if (out.rank == n && m > n) {
      out.residuals.resize(static_cast<std::size_t>(nrhs));
      for (int64_t k = 0; k < nrhs; ++k) out.residuals[k] = sum_of_squares(ab.col(n + k) + n, m - n);
    }
  } else {
    Matrix bx = Matrix::zeros(n, nrhs);
    for (int64_t k = 0; k < nrhs; ++k) std::memcpy(bx.col(k), ab.col(n + k), sizeof(double) * m);
    out.rank = call_dgelsd(mi, ni, ri, ab.data(), mi, bx.data(), ni, out.s.data(), rc);
    out.x = std::move(bx);
  }
  return out;
}

BlockLstsq::BlockLstsq(int64_t n, int64_t nrhs, int64_t block_rows)
    : n_(n), nrhs_(nrhs), c_(n + nrhs), cap_(std::max<int64_t>(block_rows, 1)), ld_(c_ + cap_) {
  if (n < 1 || nrhs < 1) throw ValueError("BlockLstsq needs at least one column in a and in b");
  buf_ = Matrix::zeros(ld_, c_);
  tau_.resize(static_cast<std::size_t>(c_));
  const int m = lapack_int(ld_), ci = lapack_int(c_);
  int info = 0, lwork = -1;
  double query = 0.0;
  const auto lock = lapack_lock();
  dgeqrf_(&m, &ci, buf_.data(), &m, tau_.data(), &query, &lwork, &info);
  raise_on_info(info, "DGEQRF");
  work_.resize(static_cast<std::size_t>(std::max(1, static_cast<int>(query))));
}

double* BlockLstsq::column(int64_t j) { return buf_.col(j) + c_; }

void BlockLstsq::add_rows(int64_t rows) {
  if (rows < 0 || rows > cap_) throw ValueError("BlockLstsq: block row count out of range");
  if (rows == 0) return;
  for (int64_t j = 0; j < c_; ++j)
    if (max_exponent(column(j), static_cast<std::size_t>(rows)) == 0x7ff)
      throw LinAlgError("Array must not contain infs or NaNs");

  // [triangle so far; block] in rows c - top .. c + rows - 1.
  const int64_t s0 = c_ - top_;
  const int m = lapack_int(top_ + rows), ci = lapack_int(c_), ld = lapack_int(ld_);
  const int lwork = static_cast<int>(work_.size());
  int info = 0;
  {
    const auto lock = lapack_lock();
    dgeqrf_(&m, &ci, buf_.data() + s0, &ld, tau_.data(), work_.data(), &lwork, &info);
    raise_on_info(info, "DGEQRF");
  }

  // Keep the new triangle just above the block, below-diagonal parts zeroed.
  const int64_t new_top = std::min<int64_t>(top_ + rows, c_);
  const int64_t d0 = c_ - new_top;
  for (int64_t j = 0; j < c_; ++j) {
    double* col = buf_.col(j);
    for (int64_t i = 0; i < new_top; ++i) col[d0 + i] = i <= j ? col[s0 + i] : 0.0;
  }
  top_ = new_top;
  total_ += rows;
}

LstsqResult BlockLstsq::solve(std::optional<double> rcond) {
  const double rc = rcond.value_or(std::numeric_limits<double>::epsilon() *
                                   static_cast<double>(std::max(total_, n_)));
  LstsqResult out;
  if (total_ == 0) {
    out.x = Matrix::zeros(n_, nrhs_);
    return out;
  }
  // Row i of the triangle sits at row c - top + i; rows it does not have are 0.
  const int64_t d0 = c_ - top_;
  Matrix r = Matrix::zeros(n_, n_);
  out.x = Matrix::zeros(n_, nrhs_);
  const int64_t have = std::min(top_, n_);
  for (int64_t j = 0; j < n_; ++j)
    for (int64_t i = 0; i < have && i <= j; ++i) r(i, j) = buf_(d0 + i, j);
  for (int64_t k = 0; k < nrhs_; ++k)
    for (int64_t i = 0; i < have; ++i) out.x(i, k) = buf_(d0 + i, n_ + k);
  out.s.resize(static_cast<std::size_t>(n_));
  const int ni = lapack_int(n_), ri = lapack_int(nrhs_);
  out.rank = call_dgelsd(ni, ni, ri, r.data(), ni, out.x.data(), ni, out.s.data(), rc);
  out.s.resize(static_cast<std::size_t>(std::min(total_, n_)));
  if (out.rank == n_ && total_ > n_) {
    out.residuals.resize(static_cast<std::size_t>(nrhs_));
    for (int64_t k = 0; k < nrhs_; ++k) {
      double acc = 0.0;
      for (int64_t i = n_; i < std::min(top_, n_ + k + 1); ++i) {
        const double v = buf_(d0 + i, n_ + k);
        acc += v * v;
      }
      out.residuals[k] = acc;
    }
  }
  return out;
}

bool blocks_need_scaling(const double* values, std::size_t count) {
  const uint64_t e = max_exponent(values, count);
  if (e == 0) {
    for (std::size_t i = 0; i < count; ++i)
      if (values[i] != 0.0) return true;
    return false;
  }
  return !moderate_exponent(e);
}

}  // namespace loopsense::numeric

extern "C" void xerbla_(const char* srname, const int* info, std::size_t srname_len) {
  std::string name(srname, strnlen(srname, srname_len));
  while (!name.empty() && name.back() == ' ') name.pop_back();
  loopsense::numeric::lapack_argument_error =
      "On entry to " + name + " parameter number " + std::to_string(*info) + " had an illegal value";
}
