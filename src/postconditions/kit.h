#pragma once
// Small pieces every postcondition display shares: colours, tally sentences, excerpts,
// input names, tally cells, head rows and check labels.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "html/sink.h"
#include "postconditions/model.h"

namespace postconditions {

/// The colour ramp at a share r in 0..1: "#c62828" at 0, "#c77c00" at 0.5, "#2e7d32" at 1.
std::string share_colour(double r);
/// The colour of passed ÷ total; "#f9a825" when nothing was judged; none without samples.
std::optional<std::string> tally_colour(const CellTally& tally);
/// "held on {} of {} samples[, nothing to judge on {}]" or "nothing to judge on any sample".
std::string stated_state(const CellTally& tally);
/// Line feeds as spaces, cut after 140 code points with "…"; not escaped.
std::string excerpt(std::string_view text);
/// Appends html::escape(excerpt(text)) without making either.
void append_excerpt(html::Page& page, std::string_view text);
void append_excerpt(std::string& out, std::string_view text);
/// "input {key}" for an all-digit key, else the key; escaped HTML.
std::string input_name(std::string_view key);
/// The excerpt the columns state for an input key: presentations first, then failure entries.
std::optional<std::string_view> stated_excerpt(std::span<const Column> columns, std::string_view key);
/// input_name, followed by the muted stated excerpt when there is one.
std::string input_link(std::span<const Column> columns, std::string_view key);
/// Appends one tally cell (no line break).
void append_cell(html::Page& page, const CellTally& tally);
/// Appends the head row of a grid with the given row label, and a line feed.
void append_head(html::Page& page, std::span<const Column> columns, std::string_view label);
/// The check's label as plain text, neither marked up nor escaped.
std::string plain_label(const CheckId& id);
/// The value with a fixed number of decimals, rounded from the exact value, ties to even.
std::string fixed_decimals(double value, int decimals);
/// Appends the strip legend paragraph with the given sentence, closed with "</p>" and a line feed.
void append_strip_legend(html::Page& page, std::string_view sentence);

/// stated_excerpt for many keys: the columns' stated texts indexed once, so that looking up
/// every input of a large comparison stays linear. Borrows from the columns.
class StatedExcerpts {
 public:
  explicit StatedExcerpts(std::span<const Column> columns);
  std::optional<std::string_view> find(std::string_view key) const;

 private:
  // A key found in a failure entry without an excerpt maps to none and stops the search.
  std::unordered_map<std::string, std::optional<std::string_view>> by_key_;
};

}  // namespace postconditions
