#include <gtest/gtest.h>

#include <signal.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "loopsense/internal/core/atomic_file.hpp"
#include "loopsense/internal/core/new_file.hpp"
#include "loopsense/core/errors.hpp"
#include "loopsense/internal/core/partial_files.hpp"
#include "test_support.hpp"

using namespace loopsense;
namespace fs = std::filesystem;

namespace {

using test_support::in_child;
using test_support::names_in;
using test_support::slurp;

class AtomicFile : public ::testing::Test {
 protected:
  test_support::ScratchDir scratch_{"atomic_file_test"};
  const fs::path& dir_ = scratch_.path();
};

}  // namespace

TEST_F(AtomicFile, ReplacesTheTargetAndLeavesNothingElse) {
  const fs::path target = dir_ / "response.json";
  write_file_atomically(target, "first");
  write_file_atomically(target, "second, longer");
  EXPECT_EQ(slurp(target), "second, longer");
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"response.json"});

  // A name as long as the folder allows still gets its temporary file.
  const fs::path longest = dir_ / std::string(255, 'n');
  write_file_atomically(longest, "x");
  EXPECT_EQ(slurp(longest), "x");
}

// Text made piece by piece lands whole; a producer that fails half way
// leaves the earlier file as it was and no temporary file.
TEST_F(AtomicFile, PiecesLandWholeOrNotAtAll) {
  const fs::path target = dir_ / "response.json";
  write_file_atomically(target, [](const ByteSink& sink) {
    sink("{\"a\": ");
    sink("");
    sink("[1, 2]}");
  });
  EXPECT_EQ(slurp(target), "{\"a\": [1, 2]}");
  EXPECT_THROW(write_file_atomically(target,
                                     [](const ByteSink& sink) {
                                       sink("{\"half");
                                       throw ValueError("stopped");
                                     }),
               ValueError);
  EXPECT_EQ(slurp(target), "{\"a\": [1, 2]}");
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"response.json"});
}

// Anyone who can write into the folder can plant symbolic links under the
// names a writer might use: none of them is followed, the file they point to
// stays as it was, and the target becomes a file of its own.
TEST_F(AtomicFile, PlantedLinksAreNeverFollowed) {
  const fs::path victim = dir_ / "victim.txt";
  std::ofstream(victim) << "precious";
  const std::string pid = std::to_string(::getpid());
  for (const std::string& planted : {".response.json." + pid + ".part", "response.json." + pid + ".part"})
    fs::create_symlink(victim, dir_ / planted);

  const fs::path target = dir_ / "response.json";
  write_file_atomically(target, "response");
  EXPECT_EQ(slurp(victim), "precious");
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(slurp(target), "response");
  EXPECT_EQ(names_in(dir_).size(), 4u);
}

TEST_F(AtomicFile, FailuresNameTheTargetAndLeaveNothingBehind) {
  fs::create_directory(dir_ / "taken");
  struct Case {
    fs::path target;
    std::string why;
  };
  const Case cases[] = {
      {dir_ / "missing" / "out.json", "No such file or directory"},
      {dir_ / "taken", "Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target.string());
    try {
      write_file_atomically(c.target, "text");
      ADD_FAILURE() << "written";
    } catch (const OSError& e) {
      EXPECT_EQ(std::string(e.what()), "cannot write '" + c.target.string() + "': " + c.why);
    }
    EXPECT_EQ(names_in(dir_), std::vector<std::string>{"taken"});
  }
}

// A file size limit stops the process with SIGXFSZ in the middle of the
// write: the temporary file goes with it. Where the signal is ignored, the
// write fails with an error instead, and again nothing stays. So for both
// writers: the one that replaces a file and the one that makes a new one.
TEST_F(AtomicFile, FileSizeLimitLeavesNoTemporaryFile) {
  const std::string big(1 << 20, 'x');
  const std::pair<const char*, std::function<void()>> writers[] = {
      {"write_file_atomically", [&] { write_file_atomically(dir_ / "big.bin", big); }},
      {"write_new_file", [&] { write_new_file(dir_, "big.bin", big); }},
  };
  for (const auto& writer : writers) {
    SCOPED_TRACE(writer.first);
    const auto write_with_limit = [&] {
      const rlimit small{4096, 4096};
      ::setrlimit(RLIMIT_FSIZE, &small);
      writer.second();
    };
    const int killed = in_child(write_with_limit);
    ASSERT_TRUE(WIFSIGNALED(killed)) << killed;
    EXPECT_EQ(WTERMSIG(killed), SIGXFSZ);
    EXPECT_TRUE(names_in(dir_).empty());

    const int refused = in_child([&] {
      ::signal(SIGXFSZ, SIG_IGN);
      try {
        write_with_limit();
      } catch (const OSError&) {
        ::_exit(3);
      }
    });
    ASSERT_TRUE(WIFEXITED(refused));
    EXPECT_EQ(WEXITSTATUS(refused), 3);
    EXPECT_TRUE(names_in(dir_).empty());
  }
}

// SIGINT and SIGTERM while a file is registered remove it, and the process
// still ends by that signal.
TEST_F(AtomicFile, StopSignalsRemoveRegisteredFiles) {
  for (const int sig : {SIGINT, SIGTERM, SIGXFSZ}) {
    SCOPED_TRACE(sig);
    const fs::path partial = dir_ / ".out.part";
    const int status = in_child([&] {
      std::ofstream(partial) << "half";
      PartialFileGuard guard(AT_FDCWD, partial);
      ::raise(sig);
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_FALSE(fs::exists(partial));
  }
}

// A signal the host handles or ignores stays the host's: the file stays, and
// the host's handler is in place after the write as before it.
TEST_F(AtomicFile, TheHostsOwnSignalHandlingIsLeftAlone) {
  static volatile sig_atomic_t seen = 0;
  const fs::path partial = dir_ / ".out.part";
  const int status = in_child([&] {
    ::signal(SIGTERM, [](int) { seen = 1; });
    ::signal(SIGINT, SIG_IGN);
    const auto host_term = ::signal(SIGTERM, SIG_IGN);
    ::signal(SIGTERM, host_term);
    {
      std::ofstream(partial) << "half";
      PartialFileGuard guard(AT_FDCWD, partial);
      ::raise(SIGTERM);
      ::raise(SIGINT);
    }
    if (seen != 1 || !fs::exists(partial)) ::_exit(4);
    if (::signal(SIGTERM, SIG_IGN) != host_term) ::_exit(5);
    // The default action, which the guard took over for SIGXFSZ, is back.
    if (::signal(SIGXFSZ, SIG_DFL) != SIG_DFL) ::_exit(6);
  });
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

namespace {

// What lies at p, without following a link: "link", "file", "chr", "fifo",
// "dir", "socket", "other", or "missing".
std::string node_kind(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return "missing";
  if (S_ISLNK(st.st_mode)) return "link";
  if (S_ISREG(st.st_mode)) return "file";
  if (S_ISCHR(st.st_mode)) return "chr";
  if (S_ISFIFO(st.st_mode)) return "fifo";
  if (S_ISDIR(st.st_mode)) return "dir";
  if (S_ISSOCK(st.st_mode)) return "socket";
  return "other";
}

// Every temporary file left anywhere under dir.
std::vector<std::string> partial_files_under(const fs::path& dir) {
  std::vector<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.path().extension() == ".part") left.push_back(e.path().string());
  return left;
}

}  // namespace

// What the target names decides how it is written, as cp writes a file: a
// regular file or a missing name is replaced whole; a symbolic link is
// followed, link by link from each link's own folder, to the name it leads to,
// and that name is replaced (or made) in its own folder; a character device
// or a FIFO is written straight through and stays what it is; a directory, a
// socket or a loop of links is refused. The target stays the kind of node it
// was, and no temporary file stays anywhere.
TEST_F(AtomicFile, EachKindOfTargetIsWrittenAsCpWouldWriteIt) {
  fs::create_directory(dir_ / "sub");
  std::ofstream(dir_ / "old.txt") << "an older, longer text";
  std::ofstream(dir_ / "sub" / "real.txt") << "old";
  fs::create_symlink("sub/real.txt", dir_ / "to_real");
  // A chain whose second link is relative to its own folder, not to the first's.
  fs::create_symlink("sub/hop", dir_ / "chain");
  fs::create_symlink("../chained.txt", dir_ / "sub" / "hop");
  std::ofstream(dir_ / "chained.txt") << "old";
  fs::create_symlink("sub/made.txt", dir_ / "dangling");
  fs::create_symlink(dir_ / "nowhere" / "x.txt", dir_ / "dangling_far");
  fs::create_symlink("sub", dir_ / "to_sub");
  fs::create_symlink("loop", dir_ / "loop");
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  // A reader is there before the writer comes, so that neither waits; a
  // writer that never comes leaves the reader at the end of the pipe.
  const int reader = ::open((dir_ / "fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const auto from_fifo = [reader] {
    std::string got;
    char buf[256];
    ssize_t n;
    while ((n = ::read(reader, buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
    return got;
  };
  const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = (dir_ / "sock").string();
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, sock_path.c_str(), sock_path.size() + 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  // Device nodes made here need the privilege to make them; without it those
  // cases are left out.
  const bool devices = ::mknod((dir_ / "null").c_str(), S_IFCHR | 0600, ::makedev(1, 3)) == 0 &&
                       ::mknod((dir_ / "full").c_str(), S_IFCHR | 0600, ::makedev(1, 7)) == 0;

  struct Case {
    const char* target;
    std::string error;                       // "" when written
    std::function<std::string()> arrived;    // what holds the text afterwards; none for a device that keeps nothing
    bool needs_devices = false;
  };
  const auto file = [&](const char* name) { return [p = dir_ / name] { return slurp(p); }; };
  const std::string d = dir_.string();
  const Case cases[] = {
      {"old.txt", "", file("old.txt")},
      {"new.txt", "", file("new.txt")},
      {"to_real", "", file("sub/real.txt")},
      {"chain", "", file("chained.txt")},
      {"dangling", "", file("sub/made.txt")},
      {"fifo", "", from_fifo},
      {"null", "", nullptr, true},
      {"full", "cannot write '" + d + "/full': No space left on device", nullptr, true},
      {"sub", "cannot write '" + d + "/sub': Is a directory", nullptr},
      {"to_sub", "cannot write '" + d + "/to_sub': Is a directory", nullptr},
      {"sock", "cannot write '" + d + "/sock': Is a socket", nullptr},
      {"loop", "cannot write '" + d + "/loop': Too many levels of symbolic links", nullptr},
      {"dangling_far",
       "cannot write '" + d + "/dangling_far' (a link to '" + d + "/nowhere/x.txt'): No such file or directory",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    if (c.needs_devices && !devices) continue;
    const fs::path target = dir_ / c.target;
    const std::string kind_before = node_kind(target);
    std::string error;
    try {
      write_file_atomically(target, [](const ByteSink& sink) {
        sink("the ");
        sink("text");
      });
    } catch (const OSError& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.error);
    if (c.arrived) {
      EXPECT_EQ(c.arrived(), "the text");
    }
    EXPECT_EQ(node_kind(target), kind_before == "missing" ? "file" : kind_before);
    EXPECT_EQ(partial_files_under(dir_), std::vector<std::string>{});
  }
  ::close(reader);
  ::close(sock);
}

// /dev/stdout and its kin are links /proc shows into the process's open
// files: one to a regular file replaces that file where it lies; one to a
// file no longer in any folder is refused rather than written to a name made
// up of its description.
TEST_F(AtomicFile, OpenFilesNamedThroughProc) {
  const fs::path kept = dir_ / "kept.json";
  std::ofstream(kept) << "before";
  const int kept_fd = ::open(kept.c_str(), O_RDONLY | O_CLOEXEC);
  const fs::path gone = dir_ / "gone.json";
  std::ofstream(gone) << "before";
  const int gone_fd = ::open(gone.c_str(), O_RDONLY | O_CLOEXEC);
  ::unlink(gone.c_str());

  write_file_atomically("/proc/self/fd/" + std::to_string(kept_fd), "after");
  EXPECT_EQ(slurp(kept), "after");
  const std::string gone_link = "/proc/self/fd/" + std::to_string(gone_fd);
  try {
    write_file_atomically(gone_link, "after");
    ADD_FAILURE() << "written";
  } catch (const OSError& e) {
    EXPECT_EQ(std::string(e.what()), "cannot write '" + gone_link + "' (a link to '" + gone.string() +
                                         " (deleted)'): the file it names is not where its links lead");
  }
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"kept.json"});
  ::close(kept_fd);
  ::close(gone_fd);
}

namespace {

// An existing file written over, as cp writes over one. Each row runs in a
// folder of its own, named after it, on a file "out.json" made there for the
// writer.
struct OverCase {
  enum class Who { anyone, root, not_root };
  const char* name;
  mode_t mode;                     // the file's, before and after
  Who who = Who::anyone;           // whose write the row shows
  bool denied = false;             // the mode keeps the writer out, unless it is root
  bool second_link = false;        // "other.json" is a second name of the file
  bool read_only_folder = false;   // no new file can be made beside it
  bool other_owner = false;        // another user's: nobody's when root writes, root's otherwise
  bool sticky_folder = false;      // in a folder of root's that everyone may write, sticky (as /tmp)
  bool mounted_on_itself = false;  // bind-mounted on its own name, as containers mount single files
};

const OverCase kOverCases[] = {
    {.name = "private", .mode = 0600},
    {.name = "group_readable", .mode = 0640},
    {.name = "executable", .mode = 0755},
    {.name = "set_user_id", .mode = 04755},
    {.name = "set_group_id", .mode = 02750},
    {.name = "read_only", .mode = 0444, .denied = true},
    {.name = "second_link", .mode = 0644, .second_link = true},
    // Root makes files wherever it likes: only others meet such a folder.
    {.name = "read_only_folder", .mode = 0644, .who = OverCase::Who::not_root, .read_only_folder = true},
    // Only root may give a file away.
    {.name = "other_owner", .mode = 0644, .who = OverCase::Who::root, .other_owner = true},
    // No one but the file's owner (or root) may put another file in its
    // place there.
    {.name = "sticky_folder",
     .mode = 0666,
     .who = OverCase::Who::not_root,
     .other_owner = true,
     .sticky_folder = true},
    // Only root may mount; a mount point cannot be renamed over.
    {.name = "mounted_on_itself", .mode = 0644, .who = OverCase::Who::root, .mounted_on_itself = true},
};

std::pair<uid_t, gid_t> nobody_ids() {
  const passwd* pw = ::getpwnam("nobody");
  return pw ? std::pair{pw->pw_uid, pw->pw_gid} : std::pair<uid_t, gid_t>{65534, 65534};
}

// Who writes the rows: the process itself, or another user whom the process
// (root) prepares the files for and becomes in a child for each write.
struct Writer {
  uid_t uid = ::geteuid();
  gid_t gid = ::getegid();
  bool switched = false;
};

// What a child says to the test that started it.
using Tell = std::function<void(const std::string&)>;

// The exit code of a child that could not set up what it was to show.
constexpr int kUnset = 77;

// Runs body in a child, as in_child does: its wait status, and all that it
// (or a child of its own) told.
std::pair<int, std::string> in_child_telling(const std::function<void(const Tell&)>& body) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error(std::string("no pipe: ") + std::strerror(errno));
  const int status = in_child([&] {
    body([&](const std::string& text) { (void)!::write(ends[1], text.data(), text.size()); });
  });
  ::close(ends[1]);
  std::string said;
  char buf[512];
  for (ssize_t n; (n = ::read(ends[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<std::size_t>(n));
  ::close(ends[0]);
  return {status, said};
}

// Turns the process, which is root's, into uid and gid alone; false when it
// cannot, or cannot then reach folder.
bool become(uid_t uid, gid_t gid, const fs::path& folder) {
  return ::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0 && ::access(folder.c_str(), X_OK) == 0;
}

// Moves the process into a mount namespace of its own where it may make one,
// so that what it mounts goes with it. Not so in a chroot, where "/" is no
// mount point: there the caller unmounts what it mounted.
void own_mount_namespace() {
  if (::unshare(CLONE_NEWNS) == 0) ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
}

// Mounts file on itself, in a mount namespace of the process's own where it
// may make one; false when it cannot mount.
bool mount_on_itself(const fs::path& file) {
  own_mount_namespace();
  return ::mount(file.c_str(), file.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

// What writing the new text over c's file says ("" when it is written), or
// why the row could not be set up (second). The write runs in a child when it
// needs another user or a mount.
std::pair<std::string, std::string> write_row(const OverCase& c, const fs::path& file, const Writer& writer) {
  const auto attempt = [&]() -> std::string {
    try {
      write_file_atomically(file, "the new text");
    } catch (const OSError& e) {
      return e.what();
    }
    return "";
  };
  if (!writer.switched && !c.mounted_on_itself) return {attempt(), ""};
  const auto [status, said] = in_child_telling([&](const Tell& tell) {
    if (c.mounted_on_itself && !mount_on_itself(file)) {
      tell(std::string("cannot mount the file on itself: ") + std::strerror(errno));
      ::_exit(kUnset);
    }
    if (writer.switched && !become(writer.uid, writer.gid, file.parent_path())) {
      tell("cannot reach " + file.parent_path().string() + " as uid " + std::to_string(writer.uid));
      ::_exit(kUnset);
    }
    tell(attempt());
    if (c.mounted_on_itself) ::umount2(file.c_str(), MNT_DETACH);  // where no namespace of its own took it
  });
  if (WIFEXITED(status) && WEXITSTATUS(status) == kUnset) return {"", said};
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  return {said, ""};
}

// Runs every row that applies to writer inside base, with gtest's checks;
// adds the rows that could not be set up here, with why, to left_out.
void write_over_existing_files(const fs::path& base, const Writer& writer, std::vector<std::string>& left_out) {
  const bool root = writer.uid == 0;
  for (const OverCase& c : kOverCases) {
    if ((c.who == OverCase::Who::root && !root) || (c.who == OverCase::Who::not_root && root)) continue;
    // Another user's file needs root to make it.
    if (c.other_owner && ::geteuid() != 0) continue;
    SCOPED_TRACE(std::string(c.name) + (root ? " as root" : " as uid " + std::to_string(writer.uid)));
    const fs::path folder = base / c.name;
    const fs::path file = folder / "out.json";
    fs::create_directory(folder);
    std::ofstream(file) << "the old text";
    if (c.other_owner && root) {
      const auto [uid, gid] = nobody_ids();
      ASSERT_EQ(::chown(file.c_str(), uid, gid), 0) << std::strerror(errno);
    }
    if (writer.switched && !c.other_owner) {
      ASSERT_EQ(::chown(file.c_str(), writer.uid, writer.gid), 0) << std::strerror(errno);
    }
    if (writer.switched && !c.sticky_folder) {
      ASSERT_EQ(::chown(folder.c_str(), writer.uid, writer.gid), 0) << std::strerror(errno);
    }
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    if (c.second_link) fs::create_hard_link(file, folder / "other.json");
    if (c.read_only_folder || c.sticky_folder) {
      ASSERT_EQ(::chmod(folder.c_str(), c.sticky_folder ? 01777 : 0555), 0);
    }
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);

    const auto [error, unset] = write_row(c, file, writer);
    if (!unset.empty()) {
      left_out.push_back(std::string(c.name) + ": " + unset);
      continue;
    }
    const bool refused = c.denied && !root;
    EXPECT_EQ(error, refused ? "cannot write '" + file.string() + "': Permission denied" : "");
    const std::string text = refused ? "the old text" : "the new text";
    EXPECT_EQ(slurp(file), text);
    if (c.second_link) {
      EXPECT_EQ(slurp(folder / "other.json"), text);
    }
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, c.mode) << std::oct << (after.st_mode & 07777);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(partial_files_under(folder), std::vector<std::string>{});
    ::chmod(folder.c_str(), 0755);  // so that the scratch folder can go
  }
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "\n  " + line;
  return text;
}

}  // namespace

// The file takes the new text and stays what it was: its mode, its owner and
// group, its other names. A file the writer may not write is refused and left
// as it was; one in a folder where no new file can be made, or whose name no
// new file may take, is written in place. Run as whoever runs the tests (root
// in CI).
TEST_F(AtomicFile, AnExistingFileKeepsWhatCpKeeps) {
  std::vector<std::string> left_out;
  write_over_existing_files(dir_, Writer{}, left_out);
  if (!left_out.empty()) GTEST_SKIP() << "every other row ran; left out here:" << joined(left_out);
}

// The same table as a user whom the permissions keep out: nobody, when the
// tests run as root (who can make files for nobody and for others).
TEST_F(AtomicFile, AnExistingFileKeepsWhatCpKeepsForAnUnprivilegedUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "not root: the table ran as this user already";
  if (::getpwnam("nobody") == nullptr) GTEST_SKIP() << "no user nobody to run the table as";
  const auto [uid, gid] = nobody_ids();
  // Under /tmp, which everyone may pass, wherever the other tests' folder is.
  const test_support::ScratchDir scratch("atomic_file_test_nobody", "/tmp");
  std::vector<std::string> left_out;
  write_over_existing_files(scratch.path(), Writer{uid, gid, true}, left_out);
  if (!left_out.empty()) GTEST_SKIP() << "every other row ran; left out here:" << joined(left_out);
}

// A file written in place has no temporary file: a signal that stops the
// write leaves the file, cut short, under all its names.
TEST_F(AtomicFile, AStopInAnInPlaceWriteLeavesTheFile) {
  const fs::path file = dir_ / "out.bin";
  std::ofstream(file) << "old";
  fs::create_hard_link(file, dir_ / "other.bin");
  const std::string big(1 << 20, 'x');
  const int status = in_child([&] {
    const rlimit small{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &small);
    write_file_atomically(file, big);
  });
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"other.bin", "out.bin"}));
  const std::string cut = slurp(file);
  EXPECT_EQ(cut.size(), 4096u);
  EXPECT_TRUE(big.starts_with(cut));
  EXPECT_EQ(slurp(dir_ / "other.bin"), cut);
}

// Whoever owns a folder on the target's path can put a link to another
// folder under its name while the file is written. The write stays in the
// folder that was checked, now under its new name, and gives the old file's
// owner to nothing else; the file of the same name in the other folder keeps
// its text and owner. A stop signal then removes the temporary file from the
// folder it was made in.
TEST_F(AtomicFile, AFolderSwappedForALinkDoesNotTakeTheWrite) {
  for (const bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "stopped by SIGTERM" : "written");
    const test_support::ScratchDir scratch("swap", dir_);
    const fs::path& base = scratch.path();
    fs::create_directories(base / "att" / "d");
    fs::create_directory(base / "elsewhere");
    const fs::path file = base / "att" / "d" / "report.json";
    const fs::path moved = base / "att" / "moved";
    const fs::path other = base / "elsewhere" / "report.json";
    std::ofstream(file) << "the old text";
    std::ofstream(other) << "precious";
    // Root writes another user's file, as in the attack.
    if (::geteuid() == 0) {
      const auto [uid, gid] = nobody_ids();
      ASSERT_EQ(::chown(file.c_str(), uid, gid), 0) << std::strerror(errno);
    }
    struct stat file_before {}, other_before {};
    ASSERT_EQ(::stat(file.c_str(), &file_before), 0);
    ASSERT_EQ(::stat(other.c_str(), &other_before), 0);

    const auto write_with_swap = [&] {
      set_partial_file_hook([&] {
        fs::rename(base / "att" / "d", moved);
        fs::create_directory_symlink(base / "elsewhere", base / "att" / "d");
        if (stopped) ::raise(SIGTERM);
      });
      std::string error;
      try {
        write_file_atomically(file, "the new text");
      } catch (const OSError& e) {
        error = e.what();
      }
      set_partial_file_hook({});
      return error;
    };
    if (stopped) {
      const int status = in_child([&] { write_with_swap(); });
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_EQ(WTERMSIG(status), SIGTERM);
    } else {
      EXPECT_EQ(write_with_swap(), "");
    }
    EXPECT_EQ(slurp(moved / "report.json"), stopped ? "the old text" : "the new text");
    struct stat file_after {}, other_after {};
    ASSERT_EQ(::stat((moved / "report.json").c_str(), &file_after), 0);
    EXPECT_EQ(file_after.st_uid, file_before.st_uid);
    EXPECT_EQ(slurp(other), "precious");
    ASSERT_EQ(::stat(other.c_str(), &other_after), 0);
    EXPECT_EQ(other_after.st_ino, other_before.st_ino);
    EXPECT_EQ(other_after.st_uid, other_before.st_uid);
    EXPECT_EQ(partial_files_under(base), std::vector<std::string>{});
  }
}

// Another user's file in a sticky folder, written by a third user, on a file
// system with room for the old file and one copy of the new text but not
// two: the temporary file is gone before the old file is cut, so that writing
// in place needs no more room than cp needs, and the file keeps its owner and
// mode.
TEST_F(AtomicFile, WritingInPlaceNeedsNoMoreRoomThanCp) {
  if (::geteuid() != 0) GTEST_SKIP() << "not root: cannot mount a small file system";
  if (::getpwnam("nobody") == nullptr) GTEST_SKIP() << "no user nobody to write as";
  const std::pair<uid_t, gid_t> writer = nobody_ids();
  constexpr uid_t kOwner = 1;  // neither the writer nor the folder's owner
  const fs::path file = dir_ / "o.json";
  std::string text(7 << 20, 'n');  // as large as the example day's response
  for (std::size_t i = 0; i < text.size(); i += 100) text[i] = '\n';
  const auto [status, said] = in_child_telling([&](const Tell& tell) {
    own_mount_namespace();
    if (::mount("small", dir_.c_str(), "tmpfs", 0, "size=12m,mode=1777") != 0) {
      tell(std::string("cannot mount a small file system: ") + std::strerror(errno));
      ::_exit(kUnset);
    }
    std::ofstream(file) << std::string(1 << 20, 'o');
    if (::chown(file.c_str(), kOwner, kOwner) != 0 || ::chmod(file.c_str(), 0666) != 0) {
      tell(std::string("cannot give the file away: ") + std::strerror(errno));
      ::umount2(dir_.c_str(), MNT_DETACH);
      ::_exit(kUnset);
    }
    const int written = in_child([&] {
      if (!become(writer.first, writer.second, dir_)) ::_exit(kUnset);
      try {
        write_file_atomically(file, text);
      } catch (const OSError& e) {
        tell(std::string(e.what()) + "\n");
      }
    });
    if (!WIFEXITED(written) || WEXITSTATUS(written) != 0) tell("the writer ended " + std::to_string(written) + "\n");
    if (slurp(file) != text) tell("the file does not hold the new text\n");
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || st.st_uid != kOwner || st.st_gid != kOwner || (st.st_mode & 07777) != 0666)
      tell("the file's owner or mode changed\n");
    if (names_in(dir_) != std::vector<std::string>{"o.json"}) tell("other files are left\n");
    ::umount2(dir_.c_str(), MNT_DETACH);  // where no namespace of its own took it
  });
  if (WIFEXITED(status) && WEXITSTATUS(status) == kUnset) GTEST_SKIP() << said;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(said, "");
}

namespace {

// The append-only attribute (chattr +a) on a folder for the object's life:
// names may be made there, none renamed or removed. Setting it takes root
// and a file system that keeps it (ext4, XFS, Btrfs and the like).
class AppendOnlyFolder {
 public:
  explicit AppendOnlyFolder(const fs::path& dir) : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ < 0 || ::ioctl(fd_, FS_IOC_GETFLAGS, &flags_) != 0) {
      why_ = std::strerror(errno);
      return;
    }
    int on = flags_ | FS_APPEND_FL;
    if (::ioctl(fd_, FS_IOC_SETFLAGS, &on) != 0) {
      why_ = std::strerror(errno);
      return;
    }
    set_ = true;
  }
  // Cleared again, so that the folder can go.
  ~AppendOnlyFolder() {
    if (set_) ::ioctl(fd_, FS_IOC_SETFLAGS, &flags_);
    if (fd_ >= 0) ::close(fd_);
  }
  AppendOnlyFolder(const AppendOnlyFolder&) = delete;
  AppendOnlyFolder& operator=(const AppendOnlyFolder&) = delete;
  bool set() const { return set_; }
  const std::string& why() const { return why_; }

 private:
  int fd_;
  int flags_ = 0;
  bool set_ = false;
  std::string why_;
};

}  // namespace

// A folder where nothing may be renamed or removed gets no temporary file,
// which could never go again: an existing file is written in place (keeping
// its mode), a new file and a dump are made under their own names, the dump
// keeping its numbering.
TEST_F(AtomicFile, AnAppendOnlyFolderGetsNoTemporaryFile) {
  const fs::path old_file = dir_ / "o.json";
  std::ofstream(old_file) << "the old, longer text";
  ASSERT_EQ(::chmod(old_file.c_str(), 0640), 0);
  std::ofstream(dir_ / "x.bin") << "old";
  struct stat before {};
  ASSERT_EQ(::stat(old_file.c_str(), &before), 0);
  const AppendOnlyFolder append_only(dir_);
  if (!append_only.set()) GTEST_SKIP() << "cannot make a folder append-only here: " << append_only.why();

  const auto error_of = [](const std::function<void()>& write) -> std::string {
    try {
      write();
    } catch (const OSError& e) {
      return e.what();
    }
    return "";
  };
  EXPECT_EQ(error_of([&] { write_file_atomically(old_file, "the new text"); }), "");
  EXPECT_EQ(error_of([&] { write_file_atomically(dir_ / "new.json", "a new file"); }), "");
  std::string dumps[2];
  for (std::string& dump : dumps)
    EXPECT_EQ(error_of([&] { dump = write_new_file(dir_, "x.bin", "a dump"); }), "");

  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"new.json", "o.json", "x.bin", "x_1.bin", "x_2.bin"}));
  EXPECT_EQ(slurp(old_file), "the new text");
  struct stat after {};
  ASSERT_EQ(::stat(old_file.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(slurp(dir_ / "new.json"), "a new file");
  EXPECT_EQ(dumps[0], "x_1.bin");
  EXPECT_EQ(dumps[1], "x_2.bin");
  EXPECT_EQ(slurp(dir_ / "x.bin"), "old");
  EXPECT_EQ(slurp(dir_ / "x_2.bin"), "a dump");
}
