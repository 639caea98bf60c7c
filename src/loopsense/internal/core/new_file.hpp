#pragma once
// A file written as a new file that never takes another's place: where its
// name is taken (by a file, a folder, a link, even one that dangles), it gets
// the first free one of "<stem>_1<ext>", "<stem>_2<ext>", ... ("x_1.bin",
// "x_2.bin" for "x.bin"). Two writers of one name, in one process or two,
// each keep their file.
//
// The folder is opened once and everything happens relative to it (a link
// to a folder is followed, as anywhere in the path). The text goes into a
// hidden temporary file made new in the folder (".<name>.<random>.part", as
// write_file_atomically names it, and removed by SIGINT, SIGTERM and SIGXFSZ
// as there), is flushed to disk, and then takes the free name without
// replacing anything: a rename that refuses an existing name or, where the
// file system has no such rename, a second hard link. A new file gets the mode
// any new file gets (0666 less the umask) and appears only once complete.
// In a folder where no name may be removed (the append-only attribute), where
// a temporary file could never go again, none is made: the file is made under
// the free name itself, exclusively, and a failure part way leaves it there,
// cut short.

#include <filesystem>
#include <string>
#include <string_view>

namespace loopsense {

// Writes bytes to a new file in folder, named `name` when that is free, and
// returns the name it was given. On failure nothing is left behind (but in
// such a folder) and OSError says "cannot write '<folder>/<name>': <why>".
std::string write_new_file(const std::filesystem::path& folder, const std::string& name, std::string_view bytes);

}  // namespace loopsense
