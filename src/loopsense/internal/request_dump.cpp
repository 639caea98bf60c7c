/*
 * Validates the request's loop name and id, makes the dump folder when missing, then writes the
 * pickled request under a name built from loop name, id, local time and sample count.
 */
#include "loopsense/internal/request_dump.hpp"

#include <ctime>
#include <string>
#include <string_view>
#include <system_error>

#include "loopsense/core/errors.hpp"
#include "loopsense/internal/core/new_file.hpp"
#include "loopsense/internal/core/pickle.hpp"
#include "loopsense/internal/core/pyhelpers.hpp"

namespace loopsense::loopdispatch {

namespace {

std::string local_time_text() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  // The format yields 19 characters, well within buf; n excludes the terminating NUL.
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y_%m_%d_%H_%M_%S", &local);
  return std::string(buf, n);
}

// The parts of the file name come from the request: none may lead the file
// out of the dump folder.
void require_plain_name_part(const std::string& part, std::string_view what) {
  // The explicit length 3 keeps the embedded NUL in the set; a plain literal would end before it.
  const bool separator = part.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos;
  if (separator || part == "." || part == "..")
    throw ValueError(std::string(what) + " cannot be used in a file name: " + py_repr(Value(part)));
}

}  // namespace

void dump_request(const Value& request, const Dict& loop_info, std::size_t n,
                  const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  const Value& loop_name = loop_info.get("loop_name");
  if (!loop_name.is_str())
    throw TypeError("unsupported operand type(s) for +: '" + py_type_name(loop_name) + "' and 'str'");
  const Value& loop_id = loop_info.get("loop_id");
  // py_str accepts an id of any type, so numeric ids become text before the check.
  const std::string id_text = py_str(loop_id);
  require_plain_name_part(loop_name.as_str(), "loop_name");
  require_plain_name_part(id_text, "loop_id");

  std::error_code ec;
  if (!fs::exists(folder, ec)) {
    // exists follows links, so a dangling link looks missing; it is reported here.
    if (fs::is_symlink(fs::symlink_status(folder, ec)))
      throw OSError("cannot create the folder '" + folder.string() + "': it is a dangling link to '" +
                    fs::read_symlink(folder, ec).string() + "'");
    // A false return with no error (folder made meanwhile) is not an error.
    if (!fs::create_directory(folder, ec) && ec)
      throw OSError("cannot create the folder '" + folder.string() + "': " + ec.message());
  }
  const std::string file_name = loop_name.as_str() + "_ID" + id_text + "_" + local_time_text() + "_" +
                                std::to_string(n) + "_1s.bin";
  write_new_file(folder, file_name, pickle_dumps(request));
}

}  // namespace loopsense::loopdispatch
