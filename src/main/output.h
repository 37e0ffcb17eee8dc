#pragma once
// Where -o puts the page: a new file in FILE's directory that takes FILE's place once the page
// is whole, so that a failure or a signal midway leaves FILE as it was and nothing beside it.
// Where the file system allows, the new file has no name until then, so that even a run that
// is killed outright leaves nothing behind.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "html/report.h"

namespace zintu_main {

/// The file the page is being written to. At most one exists at a time: while it is a named
/// temporary file, the signals that end a process (SIGHUP, SIGINT, SIGTERM and the like)
/// remove that file before they end the process.
struct Output {
  int fd = -1;            // the page goes here
  int dir = -1;           // FILE's directory as it was found, while the page goes to a new file
  std::string path;       // FILE as given: where the page goes once it is whole
  std::string name;       // FILE's name in `dir`
  std::string temporary;  // the new file's name in `dir`, while it has one
  bool unnamed = false;   // the page goes to a file in `dir` that has no name yet

  Output() = default;
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  /// Closes what is open and removes a temporary file that was not handed over.
  ~Output();
};

/// Opens where the page for `path` goes: a new file in its directory (unnamed where the file
/// system allows, else a temporary file), or `path` itself when it is a symbolic link, no
/// regular file, one of several hard links, or in a directory that refuses new files (EACCES,
/// EPERM, EROFS). A new file gets the permissions a plain create of FILE would give it; one
/// that is to replace FILE gets FILE's mode, owner and extended attributes. Every other
/// failure is returned.
std::expected<void, html::IoError> open_output(const std::string& path, Output& output);

/// After the whole page is written to `output.fd`: closes it and puts the new file in place of
/// FILE, at the path FILE names now (its directory may have been moved meanwhile). When the
/// directory refuses the rename (EPERM, EACCES, EBUSY), FILE is written in place with the
/// finished page instead, the ending signals held until it is whole. On failure FILE is left
/// as it was and no new file remains, unless the failure came while FILE was written in place.
std::expected<void, html::IoError> finish_output(Output& output);

/// The temporary file's name for a FILE named `name` in a directory whose names hold at most
/// `name_max` bytes: "." + name + "." + suffix, with `name` cut (at a UTF-8 character
/// boundary) so that the whole stays within `name_max`.
std::string temporary_name(std::string_view name, std::size_t name_max, std::string_view suffix);

}  // namespace zintu_main
