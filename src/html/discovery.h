#pragma once
// Finding a report's artefacts: <dir>/<service>/*.<ext>, in byte order.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "html/report.h"

namespace html {

/// The paths of the entries of one directory (dir joined with each name), in byte order of the names.
std::expected<std::vector<std::string>, IoError> sorted_entries(const std::string& dir);

/// Whether `path` names a directory, following symbolic links; false when its status cannot be read.
bool is_directory(const std::string& path);

/// Whether the file name of `path` has exactly the extension `ext` (what follows its last ".",
/// when that is not the name's first character).
bool has_extension(std::string_view path, std::string_view ext);

/// The most an artefact file may hold; a larger one is unreadable ("File too large").
inline constexpr std::uint64_t max_artefact_bytes = std::uint64_t{1} << 28;  // 256 MiB

/// The bytes of an artefact file, owned. A file with holes is held in pages mapped for it
/// alone, which the system hands out zeroed: its holes are neither read nor stored.
class FileText {
 public:
  FileText() = default;
  FileText(FileText&& other) noexcept;
  FileText& operator=(FileText&& other) noexcept;
  FileText(const FileText&) = delete;
  FileText& operator=(const FileText&) = delete;
  ~FileText();

  std::string_view view() const { return mapped_ ? std::string_view(mapped_, size_) : std::string_view(heap_); }

 private:
  friend struct FileTextAccess;
  bool map(std::size_t capacity);
  bool remap(std::size_t capacity);
  std::string heap_;           // the text, unless it is mapped
  char* mapped_ = nullptr;     // pages of its own, zero where nothing was written
  std::size_t size_ = 0;       // of the mapped text
  std::size_t capacity_ = 0;   // of the mapping
};

/// The whole file as UTF-8 text. A path that is no regular file after links are followed (a
/// device, a socket) or a file of the kernel's pseudo file systems (/proc, /sys) is refused
/// unread ("not a regular file"); a named pipe reads what is waiting in it, without waiting.
/// Costs one pass over the bytes the file stores; the holes of a sparse file cost nothing.
std::expected<FileText, ReadError> read_text(const std::string& path);

/// A path as shown to users (text::one_line): bytes that are not UTF-8 become U+FFFD, and
/// control characters are escaped so that a diagnostic stays one line.
std::string display_path(std::string_view path);

/// A file's identity on this system: its device and inode numbers.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

/// While alive, notes in `ids` every file that read_text opens on this thread (regular files
/// and named pipes, in the order read), so that main can refuse to write over one of them.
class ReadLog {
 public:
  explicit ReadLog(std::vector<FileId>& ids);
  ~ReadLog();
  ReadLog(const ReadLog&) = delete;
  ReadLog& operator=(const ReadLog&) = delete;

 private:
  std::vector<FileId>* previous_;
};

/// Whether `text` is valid UTF-8.
bool is_utf8(std::string_view text);

template <class R>
struct Collected {
  std::vector<R> records;
  std::vector<SkippedArtefact> skipped;
};

/// Collects every <dir>/<service>/*.yaml whose schemaVersion is `tag` as a record of type R;
/// every other such file becomes a skipped artefact. Fails when a directory cannot be listed.
/// Defined in html/collect.h; instantiated in html/collect.cc for artefact::ExploreArtefact and
/// artefact::OptimizeArtefact, and by measure (measure/read.cc) for measure::BaselineArtefact.
template <class R>
std::expected<Collected<R>, IoError> collect_yaml_documents(const std::string& dir, std::string_view tag);

}  // namespace html
