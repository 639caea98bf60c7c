#pragma once
// Calls into OpenBLAS, one thread at a time.
//
// The library links Debian's single-threaded OpenBLAS, which starts no
// threads but keeps one set of work buffers for the whole process and hands
// them out without a lock: two threads inside it at once compute in the same
// buffers and return each other's numbers (eight threads each multiplying
// 160 x 160 matrices 300 times got from 18 to 394 wrong products of 2,400).
// So every call into BLAS or LAPACK holds this lock; a program on one thread
// pays an uncontended lock per call.

#include <mutex>

namespace loopsense::numeric {

[[nodiscard]] inline std::unique_lock<std::mutex> lapack_lock() {
  static std::mutex mutex;
  return std::unique_lock<std::mutex>(mutex);
}

}  // namespace loopsense::numeric
