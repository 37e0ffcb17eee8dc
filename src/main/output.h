#pragma once
// Where -o puts the page: a temporary file beside FILE that replaces FILE once the page is
// whole, so that a failure or a signal midway leaves FILE as it was and nothing beside it.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "html/report.h"

namespace zintu_main {

/// The file the page is being written to. At most one exists at a time: while it holds a
/// temporary file, SIGHUP, SIGINT and SIGTERM remove that file before they end the process.
struct Output {
  int fd = -1;            // the page goes here
  int dir = -1;           // FILE's directory, while a temporary file exists
  std::string name;       // FILE's name in `dir`
  std::string temporary;  // the temporary file's name in `dir`; empty when FILE is written in place

  Output() = default;
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  /// Closes what is open and removes a temporary file that was not handed over.
  ~Output();
};

/// Opens where the page for `path` goes: a new temporary file in its directory, or `path`
/// itself when it is a symbolic link, no regular file, one of several hard links, or in a
/// directory that refuses new files (EACCES, EPERM, EROFS). Every other failure is returned.
std::expected<void, html::IoError> open_output(const std::string& path, Output& output);

/// After the whole page is written to `output.fd`: closes it and puts the temporary file in
/// place of FILE. When the directory refuses the rename (EPERM, EACCES, EBUSY), FILE is
/// written in place with the finished page instead. On failure FILE is left as it was,
/// unless the failure came while FILE was being written in place.
std::expected<void, html::IoError> finish_output(Output& output);

/// The temporary file's name for a FILE named `name` in a directory whose names hold at most
/// `name_max` bytes: "." + name + "." + suffix, with `name` cut (at a UTF-8 character
/// boundary) so that the whole stays within `name_max`.
std::string temporary_name(std::string_view name, std::size_t name_max, std::string_view suffix);

}  // namespace zintu_main
