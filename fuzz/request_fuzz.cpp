// libFuzzer target: bytes -> JSON reader -> the raw-data view laid out as
// `loopsense plot --request` draws it (ticks, labels and reduced series; the
// layout only, nothing is rendered) -> the whole assessment with the valve
// diagnosis -> response writer, as `loopsense assess --diagnosis` runs it.
// Only the library's documented errors (loopsense::Error and its kinds) may
// come out; anything else escapes and is reported as a crash. The target
// works in a folder of its own, and after every input nothing may be there
// but the dump folder holding complete dumps.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

#include "loopsense/chartview.hpp"
#include "loopsense/core/errors.hpp"
#include "loopsense/core/json.hpp"
#include "loopsense/core/logging.hpp"
#include "loopsense/internal/chartlayout.hpp"
#include "loopsense/loopdispatch.hpp"

namespace fs = std::filesystem;

namespace {

class DiscardBuf : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

struct Sandbox {
  fs::path root;
  fs::path dumps;
  DiscardBuf buf;
  std::ostream discard{&buf};

  Sandbox() {
    std::string pattern = (fs::temp_directory_path() / "request_fuzz_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root = pattern;
    dumps = root / "csv";
    fs::current_path(root);
    loopsense::logger()->set_level(spdlog::level::off);
  }
  ~Sandbox() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  // Nothing but the dump folder in the sandbox, nothing but complete dumps
  // in it (a dump may start with a dot when the loop's name does; a file
  // still under its temporary name ends in ".part"); the dumps are cleared
  // for the next input.
  void check_and_clear() const {
    for (const auto& e : fs::directory_iterator(root)) {
      if (e.path() != dumps) {
        std::fprintf(stderr, "file outside the dump folder: %s\n", e.path().c_str());
        std::abort();
      }
    }
    if (!fs::exists(dumps)) return;
    for (const auto& e : fs::directory_iterator(dumps)) {
      const std::string name = e.path().filename().string();
      if (!e.is_regular_file() || name.ends_with(".part") || !name.ends_with("_1s.bin")) {
        std::fprintf(stderr, "unexpected file in the dump folder: %s\n", name.c_str());
        std::abort();
      }
      fs::remove(e.path());
    }
  }
};

Sandbox& sandbox() {
  static Sandbox s;
  return s;
}

// The raw-data view of a request, laid out and closed; a figure left partly
// drawn by an error is laid out too.
void lay_out_raw_view(const loopsense::Value& request) {
  namespace cv = loopsense::chartview;
  try {
    cv::plot_data_figure(request);
  } catch (const loopsense::Error&) {
    // Refused as `plot --request` refuses it.
  }
  for (const auto& figure : cv::open_figures()) cv::layout_figure(*figure, cv::settings());
  cv::close_all();
}

}  // namespace

// What fontconfig (under the layout's text measures) keeps for the life of the
// process without freeing it at exit is no leak of ours; the sanitizer job's
// suppressions say the same.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  Sandbox& box = sandbox();
  try {
    const loopsense::Value request =
        loopsense::parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
    if (request.is_dict()) {
      lay_out_raw_view(request);
      loopsense::loopdispatch::AssessOptions options;
      options.diagnosis = true;
      options.echo = &box.discard;
      options.dump_folder = box.dumps;
      const loopsense::Value response = loopsense::loopdispatch::loopsense_main(request, options);
      const std::string text = loopsense::dump_json(response, true);
      if (text.empty()) std::abort();
    }
  } catch (const loopsense::Error&) {
    // A documented refusal: the command reports it in one line.
  }
  box.check_and_clear();
  return 0;
}
