#pragma once
// The one way loopsense writes a whole file, as cp writes one. A missing name,
// or a regular file with no other name, is written under a temporary name in
// its folder and renamed to it once complete, so that it is either the whole
// text or untouched. The new file takes the old one's permission bits, and
// its owner and group where the process may give them (root may; others only
// a group they are in); set-user-ID stays only when the owner is kept,
// set-group-ID only when the group is. Extended attributes and ACLs are not
// carried over. A file the user may not write (cp's test: opening it for
// writing) is refused and left as it was. A file with other hard links, one
// in a folder where no new file can be made, or one whose name no new file
// can take (another user's file in a sticky folder, a file mounted on its
// own: creating the temporary file or renaming it fails with EACCES, EPERM,
// EROFS, EBUSY or EXDEV) is written in place as cp writes it: cut to nothing
// and written through, so that it keeps its other names, owner and
// attributes, but is not all or nothing: a failure part way leaves it cut
// short. Where the rename is what fails, the temporary file is removed before
// the old file is cut, so that writing in place needs no more room than cp
// needs. In a folder where no name may be renamed or removed (the
// append-only attribute), no temporary file is made at all, as none could go
// again: an existing file is written in place, a missing one made under its
// own name (exclusively, and left cut short by a failure part way).
//
// A symbolic link is followed (a relative one from the folder it lies in) to
// the name it leads to, which these rules then apply to (a new file is made
// there when the link dangles); the link stays. A character device or a FIFO
// (a terminal, a pipe, /dev/null) is written straight through and stays what
// it is; opening a FIFO waits for its reader. A directory, a socket, a block
// device or a loop of links is refused.
//
// The folder the name lies in is opened once, after the links have been
// followed; the old file, the temporary file, the rename and the clean-up are
// all taken relative to it, so that whoever may change the folder's path
// meanwhile cannot send the write (and the old file's owner) elsewhere.
//
// The temporary file is hidden, has a random part in its name and is created
// new (never through an existing name or a symbolic link someone planted in
// the folder), readable by the writer alone until it has the old file's
// mode; it is flushed to disk before the rename. SIGINT, SIGTERM and SIGXFSZ
// arriving while it is written remove it before the process ends (see
// partial_files.hpp); a SIGKILL leaves it behind. A file written in place has
// no temporary file: a signal leaves it as far as it was written.

#include <filesystem>
#include <functional>
#include <string_view>

namespace loopsense {

// Writes bytes to target. On failure the temporary file is removed and
// OSError says "cannot write '<target>': <why>" ("'<target>' (a link to
// '<name>')" when the target's links lead elsewhere), "Permission denied"
// for a file the user may not write.
void write_file_atomically(const std::filesystem::path& target, std::string_view bytes);

// The same for text made piece by piece: `produce` hands the bytes to the
// sink it is given, in order, and the file holds them all or is untouched
// (what is written straight through or in place has gone as it was given).
// An exception from `produce` removes the temporary file and goes on.
// `produce` may be called twice, and must then hand the same bytes again:
// once into the temporary file and, where that cannot take the name, once
// into the old file in place (the text is made from data held in memory).
using ByteSink = std::function<void(std::string_view)>;
void write_file_atomically(const std::filesystem::path& target, const std::function<void(const ByteSink&)>& produce);

// For tests: hook, when set, runs in every later write right after its
// temporary file has been created (and registered for removal), before
// anything is written to it. An empty function removes it.
void set_partial_file_hook(std::function<void()> hook);

}  // namespace loopsense
