#pragma once
// What every generator hands back to main, and the reasons an artefact is skipped.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "html/sink.h"

namespace html {

/// An operating-system failure, shown as "{description} (os error {number})".
struct IoError {
  int number = 0;
  std::string text() const;
};

/// A failure to read a file as text: an OS error, text that is not UTF-8, or a path that is
/// no regular file (a device, a socket, a kernel interface), refused without being read.
struct ReadError {
  std::optional<IoError> os;  // none: the bytes were not UTF-8, or `not_a_file`
  bool not_a_file = false;
  std::string text() const;
};

struct SkipUnreadable { std::string error; };
struct SkipInvalidYaml {
  std::string message;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> position;  // line, column from 1
};
struct SkipInvalidXml { std::string message; };
struct SkipWrongSchema { std::optional<std::string> stated; };
struct SkipInvalidDocument { std::string message; };

/// Unreadable, InvalidYaml, InvalidXml, WrongSchema, InvalidDocument, in that order.
using SkipReason = std::variant<SkipUnreadable, SkipInvalidYaml, SkipInvalidXml,
                                SkipWrongSchema, SkipInvalidDocument>;

/// An artefact found but not rendered.
struct SkippedArtefact {
  SkipReason reason;
  std::string path;    // as listed, shown by html::display_path (one line, U+FFFD for non-UTF-8)
  std::string schema;  // the schema tag the kind expected
  /// The line main prints after "skipped ".
  std::string text() const;
};

/// A note line for standard error, written `times` times in a row: a flaw repeated on every
/// row of a record costs one note, not one copy of its text per row.
struct Note {
  std::string text;
  std::uint64_t times = 1;
  friend bool operator==(const Note&, const Note&) = default;
};

/// Appends `text` as a note, or counts it once more when it repeats the last note.
void add_note(std::vector<Note>& notes, std::string text);

struct RenderOptions {
  bool hide_scores = false;
};

/// What a generator found, and the page still to be written: every record is read and every
/// skip and note is known before the first byte of the page exists.
struct RenderedReport {
  /// Writes the whole page; owns everything the page shows.
  std::move_only_function<void(Page&)> write_page;
  std::vector<SkippedArtefact> skipped;
  std::vector<Note> notes;
  std::uint64_t count = 0;
};

/// The generator contract: directory as given on the command line.
using GenerateResult = std::expected<RenderedReport, IoError>;

}  // namespace html
