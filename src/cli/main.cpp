// loopsense: the command-line host of the library.
//
//   loopsense assess REQUEST.json [--diagnosis] [--out FILE]
//
// stdout (or FILE) carries only the JSON response; the library's echo of the
// raw mode and load entries, its log lines and the summary go to stderr.
// Exit codes: 0 done, 2 bad usage or a request that cannot be assessed,
// 1 the response could not be written.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "loopsense/core/errors.hpp"
#include "loopsense/core/json.hpp"
#include "loopsense/core/pyhelpers.hpp"
#include "loopsense/loopdispatch.hpp"

namespace {

constexpr int kBadInput = 2;
constexpr int kOutputFailed = 1;

constexpr const char* kUsage = "usage: loopsense assess REQUEST.json [--diagnosis] [--out FILE]\n";

struct AssessOptions {
  std::string request_path;
  bool diagnosis = false;
  std::optional<std::string> out_path;
};

int fail(const std::string& message, int code = kBadInput) {
  std::cerr << "loopsense: " << message << '\n';
  return code;
}

// One line of text, whatever the error message holds.
std::string one_line(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

std::optional<AssessOptions> parse_assess_args(const std::vector<std::string>& args, std::string& error) {
  AssessOptions options;
  bool have_request = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--diagnosis") {
      options.diagnosis = true;
    } else if (a == "--out") {
      if (i + 1 >= args.size()) {
        error = "--out needs a file name";
        return std::nullopt;
      }
      options.out_path = args[++i];
    } else if (a.rfind("--out=", 0) == 0) {
      options.out_path = a.substr(6);
    } else if (a.size() > 1 && a[0] == '-') {
      error = "unknown option '" + a + "'";
      return std::nullopt;
    } else if (!have_request) {
      options.request_path = a;
      have_request = true;
    } else {
      error = "more than one request file given";
      return std::nullopt;
    }
  }
  if (!have_request) {
    error = "no request file given";
    return std::nullopt;
  }
  if (options.out_path && options.out_path->empty()) {
    error = "--out needs a file name";
    return std::nullopt;
  }
  return options;
}

bool read_file(const std::string& path, std::string& text, std::string& error) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    error = "is a directory";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = std::strerror(errno);
    return false;
  }
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) {
    error = "read error";
    return false;
  }
  text = std::move(buf).str();
  return true;
}

// Writes under a temporary name beside the target and renames it, so the
// target is either the whole response or untouched.
bool write_file_atomically(const std::string& path, const std::string& text, std::string& error) {
  namespace fs = std::filesystem;
  const fs::path target(path);
  fs::path partial = target;
  partial += "." + std::to_string(::getpid()) + ".part";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    if (!out) {
      error = std::strerror(errno);
      return false;
    }
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) {
      error = "write error";
      std::error_code ignored;
      fs::remove(partial, ignored);
      return false;
    }
  }
  std::error_code ec;
  fs::rename(partial, target, ec);
  if (ec) {
    error = ec.message();
    std::error_code ignored;
    fs::remove(partial, ignored);
    return false;
  }
  return true;
}

// What the JSON text held, in JSON's own words.
const char* json_kind(const loopsense::Value& v) {
  using Kind = loopsense::Value::Kind;
  switch (v.kind()) {
    case Kind::Null: return "null";
    case Kind::Bool: return "a boolean";
    case Kind::Int:
    case Kind::Float: return "a number";
    case Kind::Str: return "a string";
    case Kind::Dict: return "an object";
    default: return "an array";
  }
}

const loopsense::Value* find_in(const loopsense::Value& v, const char* key) {
  if (!v.is_dict()) return nullptr;
  return v.dict().find(key);
}

std::string text_of(const loopsense::Value* v) {
  if (v == nullptr || v->is_null()) return "";
  return loopsense::py_str(*v);
}

void print_summary(const loopsense::Value& request, const loopsense::Value& response) {
  using loopsense::Value;
  const Value* info = find_in(request, "loop_info");
  const std::string name = info ? text_of(find_in(*info, "loop_name")) : "";
  const std::string id = info ? text_of(find_in(*info, "loop_id")) : "";
  std::ostringstream s;
  s << "loop " << (name.empty() ? "(unnamed)" : name);
  if (!id.empty()) s << " (ID " << id << ")";
  if (response.is_null()) {
    std::cerr << s.str() << ": no response\n";
    return;
  }
  const Value* state = find_in(response, "tasks_state_all");
  const Value* results = find_in(response, "tasks_return_all");
  if (const Value* n = state ? find_in(*state, "data_length") : nullptr) s << ": " << text_of(n) << " samples";
  if (const Value* dst = state ? find_in(*state, "data_sampling_time") : nullptr)
    s << " at " << text_of(dst) << " s";
  std::cerr << s.str() << '\n';
  if (state != nullptr) {
    std::cerr << "  error code " << text_of(find_in(*state, "error_code_all")) << ", warning code "
              << text_of(find_in(*state, "warning_code_all")) << '\n';
  }
  if (results == nullptr) return;
  if (const Value* op_state = find_in(*results, "Loop_operating_state"); op_state && op_state->is_number()) {
    static const char* const kStates[] = {"invalid", "manual", "automatic"};
    const auto k = static_cast<int64_t>(op_state->as_float());
    std::cerr << "  operating state: " << (k >= 0 && k <= 2 ? kStates[k] : text_of(op_state).c_str());
    const std::string text = text_of(find_in(*results, "loop_state_str_EN"));
    if (!text.empty()) std::cerr << " (" << text << ")";
    std::cerr << '\n';
  }
  if (const Value* score = find_in(*results, "comprehensive_score"); score && !score->is_null())
    std::cerr << "  overall score: " << text_of(score) << '\n';
  for (const char* key : {"Monitor_Res_Msg_CN", "Monitor_Res_Msg_EN"}) {
    const std::string msg = text_of(find_in(*results, key));
    if (!msg.empty()) std::cerr << "  " << msg << '\n';
  }
}

int run_assess(const AssessOptions& options) {
  std::string text, error;
  if (!read_file(options.request_path, text, error))
    return fail("cannot read '" + options.request_path + "': " + error);

  loopsense::Value request;
  try {
    request = loopsense::parse_json(text);
  } catch (const loopsense::Error& e) {
    return fail(options.request_path + ": " + one_line(e.what()));
  }
  if (!request.is_dict())
    return fail(options.request_path + ": the request is not a JSON object (got " +
                json_kind(request) + ")");

  loopsense::loopdispatch::set_echo_stream(std::cerr);
  loopsense::Value response;
  try {
    response = loopsense::loopdispatch::loopsense_main(request, options.diagnosis);
  } catch (const loopsense::loopdispatch::CustomError& e) {
    return fail("request refused, error " + std::to_string(e.error_code) + ": " + one_line(e.what()));
  } catch (const loopsense::Error& e) {
    return fail(std::string(e.kind()) + ": " + one_line(e.what()));
  } catch (const std::exception& e) {
    return fail(std::string("internal error: ") + one_line(e.what()));
  }

  const std::string json = loopsense::dump_json(response, true);
  if (options.out_path) {
    if (!write_file_atomically(*options.out_path, json, error))
      return fail("cannot write '" + *options.out_path + "': " + error, kOutputFailed);
  } else {
    std::cout.write(json.data(), static_cast<std::streamsize>(json.size()));
    std::cout.flush();
    if (!std::cout) return fail("cannot write the response to stdout", kOutputFailed);
  }
  print_summary(request, response);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::cerr << kUsage;
    return kBadInput;
  }
  if (args[0] == "--help" || args[0] == "-h") {
    std::cout << kUsage;
    return 0;
  }
  if (args[0] != "assess") {
    fail("unknown command '" + args[0] + "'");
    std::cerr << kUsage;
    return kBadInput;
  }
  std::string error;
  const auto options = parse_assess_args(std::vector<std::string>(args.begin() + 1, args.end()), error);
  if (!options) {
    fail(error);
    std::cerr << kUsage;
    return kBadInput;
  }
  try {
    return run_assess(*options);
  } catch (const std::exception& e) {
    return fail(std::string("internal error: ") + one_line(e.what()));
  }
}
