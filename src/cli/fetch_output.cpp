/*
 * Turns a fetch result into JSON or CSV text. Each writer walks the result's times and its values
 * matrix row by row and appends text to a Pieces buffer. The buffer hands its text to the ByteSink
 * once it holds at least 64 KiB at the end of a row, and sends whatever is left when the writer
 * finishes. Pieces holds the sink by reference, so the sink must outlive the writer's call.
 */
#include "fetch_output.hpp"

#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

namespace loopsense::cli {
namespace {

// Collects text and hands it on whenever a piece is full.
class Pieces {
 public:
  // Reserves 80 KiB, so the one row that may run past the 64 KiB threshold usually fits without
  // regrowing.
  explicit Pieces(const ByteSink& sink) : sink_(sink) { text_.reserve(kPiece + kPiece / 4); }
  Pieces(const Pieces&) = delete;
  Pieces& operator=(const Pieces&) = delete;

  void add(std::string_view s) { text_.append(s); }
  void add(char c) { text_.push_back(c); }
  void add_integer(int64_t v) {
    // 24 characters hold any int64_t (up to 20 characters with the sign), so to_chars cannot fail
    // here and ec is not checked.
    char buf[24];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    text_.append(buf, end);
  }
  // The shortest text that reads back as the same float.
  void add_finite(float v) {
    char buf[32];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    // If conversion fails, nothing is appended.
    text_.append(buf, ec == std::errc() ? end : buf);
  }
  // Called at the end of each row: a full piece goes to the sink.
  void row_done() {
    // Checked only at row ends, so each piece ends on a row boundary and may pass kPiece by up to
    // one row.
    if (text_.size() >= kPiece) flush();
  }
  void flush() {
    if (!text_.empty()) sink_(text_);
    text_.clear();
  }

 private:
  static constexpr std::size_t kPiece = 64 * 1024;
  const ByteSink& sink_;
  std::string text_;
};

}  // namespace

void write_fetch_json(const seriesfetch::AlignedPair& p, const std::vector<int64_t>& tags, const ByteSink& sink) {
  Pieces out(sink);
  out.add("{\"times\": [");
  for (std::size_t i = 0; i < p.times.size(); ++i) {
    if (i) out.add(',');
    out.add_integer(p.times[i]);
    // A long times array is also handed on in pieces.
    out.row_done();
  }
  out.add("],\n\"tag_ids\": [");
  for (std::size_t i = 0; i < tags.size(); ++i) {
    if (i) out.add(',');
    out.add_integer(tags[i]);
  }
  out.add("],\n\"values\": [");
  for (std::size_t r = 0; r < p.values.rows; ++r) {
    out.add(r ? ",\n[" : "\n[");
    for (std::size_t c = 0; c < p.values.cols; ++c) {
      if (c) out.add(',');
      // values.cols is expected to match tags.size(), so the columns line up with tag_ids.
      const float v = p.values(r, c);
      if (std::isnan(v)) out.add("null");
      else if (std::isinf(v)) out.add(v > 0 ? "Infinity" : "-Infinity");
      else out.add_finite(v);
    }
    out.add(']');
    out.row_done();
  }
  out.add("]}\n");
  out.flush();
}

void write_fetch_csv(const seriesfetch::AlignedPair& p, const std::vector<int64_t>& tags, const ByteSink& sink) {
  Pieces out(sink);
  out.add("time");
  for (int64_t t : tags) {
    out.add(',');
    out.add_integer(t);
  }
  out.add('\n');
  for (std::size_t r = 0; r < p.values.rows; ++r) {
    // times must have at least values.rows entries.
    out.add_integer(p.times[r]);
    for (std::size_t c = 0; c < p.values.cols; ++c) {
      out.add(',');
      const float v = p.values(r, c);
      // The comma is already written, so a missing value leaves an empty cell and keeps the
      // columns aligned: tags 101,102 with NaN for 101 give "t,,1.5".
      if (std::isnan(v)) continue;
      if (std::isinf(v)) out.add(v > 0 ? "inf" : "-inf");
      else out.add_finite(v);
    }
    out.add('\n');
    out.row_done();
  }
  out.flush();
}

}  // namespace loopsense::cli
