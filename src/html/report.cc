/*
 * Turns failures into the one-line texts main prints: an OS error as its strerror description and
 * number, a read failure by its kind, and a skipped artefact by its variant's alternative,
 * followed by the path.
 */
#include "html/report.h"

#include <cstring>

#include <fmt/format.h>

namespace html {

std::string IoError::text() const {
  return fmt::format("{} (os error {})", std::strerror(number), number);
}

std::string ReadError::text() const {
  // not_a_file is tested first, so it is reported even if an OS error is also stored.
  if (not_a_file) return "not a regular file";
  return os ? os->text() : std::string("stream did not contain valid UTF-8");
}

void add_note(std::vector<Note>& notes, std::string text) {
  // Only the last note is compared, so notes A, A, B, A give A twice, then B, then A, not A three
  // times and B.
  if (!notes.empty() && notes.back().text == text) {
    ++notes.back().times;
    return;
  }
  notes.push_back(Note{std::move(text)});
}

namespace {
// Merges the lambdas below into one visitor, so std::visit calls the one taking the held
// alternative.
template <class... F> struct Overload : F... { using F::operator()...; };
}  // namespace

std::string SkippedArtefact::text() const {
  return std::visit(
      Overload{
          [&](const SkipUnreadable& r) { return fmt::format("(unreadable: {}): {}", r.error, path); },
          [&](const SkipInvalidYaml& r) {
            if (r.position)
              return fmt::format("(invalid YAML at line {}, column {}: {}): {}", r.position->first,
                                 r.position->second, r.message, path);
            return fmt::format("(invalid YAML: {}): {}", r.message, path);
          },
          [&](const SkipInvalidXml& r) { return fmt::format("(invalid XML: {}): {}", r.message, path); },
          [&](const SkipWrongSchema& r) {
            if (r.stated) return fmt::format("(states {}, not {}): {}", *r.stated, schema, path);
            return fmt::format("(not a {} document): {}", schema, path);
          },
          [&](const SkipInvalidDocument& r) {
            return fmt::format("(invalid {} document: {}): {}", schema, r.message, path);
          },
      },
      reason);
}

}  // namespace html
