// The host's file-system services, with the semantics of a Windows file system:
// '\' and '/' both separate components, names compare ignoring ASCII case and
// keep the case they were created in, rename never replaces; on Windows "nul"
// is the null device, as it is there. Every other part of the program reaches
// files only through here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmo {

// Open modes as the C library names them: text ("r", "w") or binary ("rb", "wb").
enum class OpenMode { kReadText, kWriteText, kReadBinary, kWriteBinary };

// What the creation of a new file does with an entry that stands under its name:
// removes it (a symbolic link itself, never what it leads to), or keeps it and fails.
enum class InTheWay { kRemoved, kKept };

// A point in time as the host keeps it for a file: seconds since 1970 and the
// nanoseconds within that second (a host of coarser grain gives fewer digits).
// A whole second converts to it.
struct FileTime {
  std::int64_t seconds = 0;
  std::int32_t nanoseconds = 0;  // 0 to 999,999,999
  constexpr FileTime() = default;
  constexpr FileTime(std::int64_t whole_seconds, std::int32_t nanos = 0)  // NOLINT: implicit
      : seconds(whole_seconds), nanoseconds(nanos) {}
  friend constexpr auto operator<=>(const FileTime&, const FileTime&) = default;
};

// An open byte stream. The destructor closes it (RAII); close() reports the outcome.
class File {
 public:
  virtual ~File() = default;
  // Reads up to n bytes; returns the count, 0 at the end of the input or on an error.
  virtual std::size_t read(char* buf, std::size_t n) = 0;
  // Writes n bytes; returns the count written, less than n on failure.
  virtual std::size_t write(const char* buf, std::size_t n) = 0;
  // True once a read has met the end of the input.
  virtual bool at_end() const = 0;
  // True once a read or a write has failed.
  virtual bool failed() const = 0;
  // Flushes and closes; false when data could not be written. Later calls return true.
  virtual bool close() = 0;
  // For a stream being written: writes out what it holds; false once any of
  // it could not be written.
  virtual bool flush() { return !failed(); }
  // For a text stream being read: the offset in the file of the byte 0x1A
  // that ended its input; empty when none did.
  virtual std::optional<std::int64_t> end_of_text() const { return std::nullopt; }
  // For a stream being written: writes out what it holds, sets access and
  // modification time to the given time when one is given, and gives the
  // file's size; empty when the stream offers no such service or a step fails
  // (the caller then stamps and measures by path).
  virtual std::optional<std::int64_t> finish(std::optional<FileTime> time) {
    static_cast<void>(time);
    return std::nullopt;
  }
  // For a stream being written onto a regular file: gives the file the
  // permission bits (read, write, execute of owner, group, others) less the
  // process's umask, as a copy with cp gets them; false where the stream offers
  // no such service or the host refuses.
  virtual bool set_permissions(std::uint32_t permissions) {
    static_cast<void>(permissions);
    return false;
  }
  // For a stream from Host::open_unnamed, written out (finish): gives its file
  // the name path, in one step that fails when an entry of that name is there
  // in any letter case; false then and on any failure (the file stays unnamed).
  virtual bool link(std::string_view path) {
    static_cast<void>(path);
    return false;
  }
};

struct FileStatus {
  std::int64_t size = 0;        // bytes; 0 for a directory
  FileTime mtime;               // modification time, at the host's full precision
  bool is_directory = false;    // the entry is a directory
  bool is_special = false;      // neither a regular file nor a directory: a FIFO, socket or device
  bool is_link = false;         // the entry itself is a symbolic link; the rest is of what it leads to
  bool leads_out = false;       // below a web root, a symbolic link on the way leads out of it: nothing else is told
  std::optional<std::uint32_t> permissions;  // permission bits (07777); empty where the host keeps none
};

struct DirEntry {
  std::string name;             // the name as stored on disk
  std::int64_t size = 0;        // bytes; 0 for directories and links to them
  bool is_directory = false;    // a real directory (never a symbolic link)
};

struct FileIdentity {
  std::uint64_t device = 0;     // the file system's device number
  std::uint64_t inode = 0;      // the file number on that device
  bool operator==(const FileIdentity&) const = default;
};

// The room left on a file system for the program: bytes and new files.
struct DiskRoom {
  std::uint64_t bytes = 0;      // free bytes a process without privilege may take
  std::uint64_t files = 0;      // free file numbers (inodes)
};

// Sizes of regular files that a caller already knows, so that a listing need
// not ask the host for them.
class SizeLookup {
 public:
  virtual ~SizeLookup() = default;
  // The size of the regular file stored under name (of file number inode) in
  // the directory whose path text list_directory was handed; empty when not known.
  virtual std::optional<std::int64_t> known_size(std::string_view dir, std::string_view name,
                                                 std::uint64_t inode) const = 0;
};

// The file work of one page that another thread may do while the host serves
// the thread that prepared it (Host::prepare_work): the page's source opened
// for reading, and a new unnamed file made for its target in the target's folder.
class FileWork {
 public:
  virtual ~FileWork() = default;
  // A binary stream for reading the source, as open_binary gives it; null on
  // failure (the walk then opens the source itself).
  virtual std::unique_ptr<File> open_source() = 0;
  // A binary stream onto a new unnamed file in the target's folder, as
  // open_unnamed_binary gives it for the target (a new one at each call);
  // null where the work holds none (the target was not known to be new) and
  // on failure.
  virtual std::unique_ptr<File> open_target(std::optional<std::uint32_t> permissions) = 0;
  // True when the work holds a target whose files open_target makes.
  virtual bool holds_target() const = 0;
  // Gives the file that open_target made last, written out, the target's
  // name, where the target is a new name in a folder the host made and keeps
  // the list of; false otherwise, and the file stays unnamed. The walk takes
  // the name as its own by the file's link to the target; a name it never
  // takes is removed with the work, or by unname_target.
  virtual bool name_target() { return false; }
  // Removes the name that name_target gave, where it still names that file.
  virtual void unname_target() {}
};

// How the walk uses a folder it works below (Host::set_root).
enum class RootKind {
  kWeb,     // read (and, in place, written): a symbolic link on the way is followed while it stays below
  kTarget,  // written: a symbolic link on the way is never followed
};

// The file-system services. Paths are the program's own texts (backslashes,
// relative to the current directory, any letter case).
class Host {
 public:
  virtual ~Host() = default;

  // Opens a stream; null on failure. Text modes turn CR LF into LF and stop at
  // 0x1A on reading, and LF into CR LF on writing.
  std::unique_ptr<File> open(std::string_view path, OpenMode mode);
  // A stream for writing that keeps nothing: the walk's own null device. No
  // name of a path stands for it on a POSIX host, where a file may be called NUL.
  std::unique_ptr<File> open_null();
  // Opens a stream for writing (kWriteText or kWriteBinary) onto a new file
  // that has no name yet, in the directory that path names; File::link gives
  // it a name. Until then a killed run leaves nothing of it. Null where the
  // host makes no such files, or for the null device.
  // With permissions it is born with their bits 0777 less the umask, as a
  // create gives them.
  std::unique_ptr<File> open_unnamed(std::string_view path, OpenMode mode,
                                     std::optional<std::uint32_t> permissions = std::nullopt);

  // A new file for writing under the path (text or binary mode): see create_new_binary.
  std::unique_ptr<File> open_new(std::string_view path, OpenMode mode,
                                 std::optional<std::uint32_t> permissions = std::nullopt,
                                 InTheWay in_the_way = InTheWay::kRemoved);

  // Creates or empties a regular file for writing and holds an exclusive
  // advisory lock on it for as long as the stream is open. Fails, and leaves
  // the entry as it is, when it is a symbolic link, a FIFO, a device or a
  // directory, or when another process holds the lock. Null on failure.
  virtual std::unique_ptr<File> open_locked(std::string_view path) { return open_binary(path, true); }

  // Opens a binary stream for reading (of a regular file only, or the null
  // device), or creates/empties a file for writing; null on failure.
  virtual std::unique_ptr<File> open_binary(std::string_view path, bool for_writing) = 0;
  // A binary stream onto a new unnamed file in path's directory (see open_unnamed);
  // null on failure and where the host makes no such files.
  virtual std::unique_ptr<File> open_unnamed_binary(std::string_view path,
                                                    std::optional<std::uint32_t> permissions) {
    static_cast<void>(path);
    static_cast<void>(permissions);
    return nullptr;
  }
  // Creates a new file for writing: an entry of that name (in any letter case)
  // is removed first, a symbolic link itself and never what it leads to, or,
  // where it is kept, makes the creation fail; the file is created exclusively,
  // never through a link. With permissions it gets exactly those bits, else the
  // host's default for a new file. Null on failure.
  virtual std::unique_ptr<File> create_new_binary(std::string_view path,
                                                  std::optional<std::uint32_t> permissions,
                                                  InTheWay in_the_way);
  // Size, time and kind of an entry; empty when nothing is there.
  virtual std::optional<FileStatus> status(std::string_view path) = 0;
  // Sets access and modification time to the given time; false on failure.
  virtual bool set_times(std::string_view path, FileTime time) = 0;
  // True when an entry of any kind exists under the path.
  virtual bool exists(std::string_view path) = 0;
  // Creates one directory; false on failure (also when it exists).
  virtual bool make_directory(std::string_view path) = 0;
  // Deletes a file; false on failure.
  virtual bool remove(std::string_view path) = 0;
  // Deletes an empty directory, never one reached through a symbolic link;
  // false on failure and where the host offers no such service.
  virtual bool remove_directory(std::string_view path) {
    static_cast<void>(path);
    return false;
  }
  // Renames a file; false on failure, and when an entry exists under the new name.
  virtual bool rename(std::string_view from, std::string_view to) = 0;
  // Renames a file over an existing one in one atomic step; false on failure.
  virtual bool replace(std::string_view from, std::string_view to) = 0;
  // The stored name of the path's last component; empty when nothing matches.
  virtual std::optional<std::string> stored_name(std::string_view path) = 0;
  // The stored UTF-8 name of the path's last component when only the UTF-8 text
  // of its Windows-1252 spelling found it; empty otherwise, and where the host
  // takes such names as they are.
  virtual std::optional<std::string> utf8_name(std::string_view path) {
    static_cast<void>(path);
    return std::nullopt;
  }
  // Every entry of a directory, hidden ones included; empty when it cannot be
  // listed. A host may take the size of a regular file from known instead of
  // asking for it.
  virtual std::optional<std::vector<DirEntry>> list_directory(std::string_view path,
                                                              const SizeLookup* known = nullptr) = 0;
  // Device and file number of an entry; empty when nothing is there.
  virtual std::optional<FileIdentity> identity(std::string_view path) = 0;
  // Device and file number of a directory and of every directory above it on
  // its real path (links resolved), up to the file system's root; empty when
  // the path names no directory. A host that cannot tell gives the directory's own.
  virtual std::optional<std::vector<FileIdentity>> ancestry(std::string_view path);

  // From here on every service on a path below the folder path (not the folder
  // itself) reaches the entry from a handle of that folder without leaving it,
  // at the moment of the call; below the deepest such folder where they nest.
  // A web root forgets the roots set before it (those of an earlier run). A host
  // that cannot do so leaves the paths as they are.
  virtual void set_root(std::string_view path, RootKind kind) {
    static_cast<void>(path);
    static_cast<void>(kind);
  }

  // True when a stream this host opens for reading may be read on another
  // thread while the host serves the thread that opened it: reading it
  // touches nothing of the host's. False unless the host says so.
  virtual bool reads_on_any_thread() const { return false; }

  // On the thread that serves the walk: the file work of a page whose source
  // (a regular file of the web, as a status just found it) is at source and
  // whose target is at target, for another thread to do while this host goes
  // on serving the walk; its target part only where target is a new name in a
  // folder this host made or whose entries it knows. Null where the host does
  // no file work on other threads, which is so unless it says otherwise.
  virtual std::unique_ptr<FileWork> prepare_work(std::string_view source, std::string_view target) {
    static_cast<void>(source);
    static_cast<void>(target);
    return nullptr;
  }

  // The room left on the file system that holds the directory path; empty
  // where nothing is there and where the host cannot tell.
  virtual std::optional<DiskRoom> room(std::string_view path) {
    static_cast<void>(path);
    return std::nullopt;
  }

  // Marks the start of one step of a walk: until the next step begins, changes
  // that others make to the file system may be seen only at the step's first
  // lookup; the host's own changes are always seen at once.
  virtual void begin_step() {}
  // Ends the steps: from here on every lookup sees every change again.
  virtual void end_steps() {}

  // Ends the run: the roots set before are forgotten and whatever the host
  // holds open for them is let go, so that once the run is over its folders
  // may be removed (a folder held open is only marked for removal and stays
  // listed in its parent until the hold ends) or replaced.
  virtual void end_run() {}
};

// The entries in byte order of their names, as every host lists a directory.
std::vector<DirEntry> in_name_order(std::vector<DirEntry> entries);

// The host of the machine the program runs on. From then on a write past the
// process's limit on a file's size fails, as on a full disk, instead of ending it.
std::unique_ptr<Host> make_native_host();

}  // namespace pelmo
