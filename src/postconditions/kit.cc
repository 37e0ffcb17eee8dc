/*
 * Turns cell tallies into colours, sentences and HTML fragments for postcondition displays.
 * Colours come from a two-segment ramp in share_colour, plus one fixed colour for tallies that
 * judged nothing, which cells and the legend key both use. Excerpts are flattened and cut at 140
 * code points, either as a plain string or escaped straight into a sink in one pass. Input keys
 * look up stated excerpts in the columns' presentations before their failure entries, by a scan
 * per key or through the StatedExcerpts index.
 */
#include "postconditions/kit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <fmt/compile.h>
#include <fmt/format.h>

#include "html/format.h"
#include "text/utf8.h"

namespace postconditions {

namespace {

// Shared by tally_colour, append_cell and the legend key, so an unjudged cell and its legend
// square always show the same colour.
constexpr std::string_view kUnjudgedColour = "#f9a825";

struct Rgb {
  double r, g, b;
};

int channel(double start, double end, double t) {
  double value = std::round(std::fma(end - start, t, start));  // half away from zero
  return static_cast<int>(std::clamp(value, 0.0, 255.0));
}

bool all_digits(std::string_view key) {
  return std::all_of(key.begin(), key.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

}  // namespace

std::string share_colour(double r) {
  constexpr Rgb none{198, 40, 40}, half{199, 124, 0}, all{46, 125, 50};
  // Shares below 0.5 run from the none stop to the half stop with t = 2r, the rest from half to
  // all with t = 2(r − 0.5). For r = 0.25, t = 0.5 and the channels are 198.5→199, 82 and 20,
  // giving "#c75214".
  const Rgb& from = r < 0.5 ? none : half;
  const Rgb& to = r < 0.5 ? half : all;
  double t = r < 0.5 ? 2 * r : 2 * (r - 0.5);
  // A NaN share fails r < 0.5, so it takes the upper segment with t reset to 0 and gets the half
  // colour.
  if (std::isnan(t)) t = 0;
  const int channels[3] = {channel(from.r, to.r, t), channel(from.g, to.g, t), channel(from.b, to.b, t)};
  constexpr char kHex[] = "0123456789abcdef";
  // Starts as seven '#' characters; the loop overwrites positions 1 to 6 with two lowercase hex
  // digits per channel.
  std::string colour(7, '#');
  for (int i = 0; i < 3; ++i) {
    colour[1 + 2 * i] = kHex[channels[i] >> 4];
    colour[2 + 2 * i] = kHex[channels[i] & 15];
  }
  return colour;
}

std::optional<std::string> tally_colour(const CellTally& tally) {
  if (tally.total() == 0) return std::nullopt;
  if (tally.judged() == 0) return std::string(kUnjudgedColour);
  // The share divides by total, which includes skipped samples: passed 3, failed 1, skipped 4
  // gives 3/8, not 3/4.
  return share_colour(static_cast<double>(tally.passed) / static_cast<double>(tally.total()));
}

std::string stated_state(const CellTally& tally) {
  if (tally.judged() == 0) return "nothing to judge on any sample";
  // With passed 3, failed 1 and skipped 4 this reads "held on 3 of 8 samples, nothing to judge on
  // 4".
  std::string state = fmt::format(FMT_COMPILE("held on {} of {} samples"), tally.passed, tally.total());
  if (tally.skipped > 0) state += fmt::format(FMT_COMPILE(", nothing to judge on {}"), tally.skipped);
  return state;
}

std::string excerpt(std::string_view text) {
  std::string flat(text);
  std::replace(flat.begin(), flat.end(), '\n', ' ');
  // Exactly 140 code points come back whole, without an ellipsis.
  if (text::code_points(flat) <= 140) return flat;
  std::string cut(text::prefix_code_points(flat, 140));
  cut += "…";
  return cut;
}

namespace {

// One pass: the cut is found while counting, and escaping folds line feeds into spaces.
template <class Sink>
void excerpt_into(Sink& out, std::string_view text) {
  constexpr std::size_t kLimit = 140;
  std::size_t cut = text.size();
  std::size_t seen = 0;
  // A text of at most kLimit bytes has at most kLimit code points.
  for (std::size_t i = text.size() <= kLimit ? text.size() : 0; i < text.size(); ++i) {
    // Continuation bytes are skipped, so seen counts lead bytes only and cut always lands at the
    // start of a code point.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (seen == kLimit) {
      // Reached at the lead byte of the 141st code point, so the bytes before it hold the first
      // 140.
      cut = i;
      break;
    }
    ++seen;
  }
  // run marks the start of the pending bytes that need no escaping; each special byte flushes
  // them, then appends its replacement.
  std::size_t run = 0;
  for (std::size_t i = 0; i < cut; ++i) {
    std::string_view entity;
    switch (text[i]) {
      case '&': entity = "&amp;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      case '"': entity = "&quot;"; break;
      case '\n': entity = " "; break;
      default: continue;
    }
    out.append(text.data() + run, i - run);
    out.append(entity);
    run = i + 1;
  }
  out.append(text.data() + run, cut - run);
  if (cut < text.size()) out.append(std::string_view("…"));
}

}  // namespace

void append_excerpt(html::Page& page, std::string_view text) { excerpt_into(page, text); }
void append_excerpt(std::string& out, std::string_view text) { excerpt_into(out, text); }

std::string input_name(std::string_view key) {
  // The empty key also takes this branch, since all_digits holds for it, and becomes "input ".
  if (all_digits(key)) return "input " + html::escape(key);
  return html::escape(key);
}

std::optional<std::string_view> stated_excerpt(std::span<const Column> columns,
                                               std::string_view key) {
  // Presentations of every column are searched before any failure entry, and a key matches only
  // the exact std::to_string text, so "07" or "+7" never finds input 7.
  for (const Column& column : columns)
    for (const artefact::InputPresentation& input : column.inputs)
      if (std::to_string(input.input_index) == key) return input.input_excerpt;
  for (const Column& column : columns)
    for (const artefact::FailureDistributionEntry& entry : column.distribution)
      if (entry.input_index && std::to_string(*entry.input_index) == key) {
        if (entry.input_excerpt) return std::string_view(*entry.input_excerpt);
        // A matching failure entry without an excerpt ends the search with none, even if a later
        // entry for that index states one.
        return std::nullopt;
      }
  return std::nullopt;
}

StatedExcerpts::StatedExcerpts(std::span<const Column> columns) {
  // Presentations go in first and try_emplace never replaces, so they win over failure
  // entries, and the first of each kind wins within its pass.
  for (const Column& column : columns)
    for (const artefact::InputPresentation& input : column.inputs)
      by_key_.try_emplace(std::to_string(input.input_index), input.input_excerpt);
  // Failure entries without an index are skipped; one with an index but no excerpt still claims
  // its key with none, as stated_excerpt stops there.
  for (const Column& column : columns)
    for (const artefact::FailureDistributionEntry& entry : column.distribution)
      if (entry.input_index) {
        std::optional<std::string_view> text;
        if (entry.input_excerpt) text = *entry.input_excerpt;
        by_key_.try_emplace(std::to_string(*entry.input_index), text);
      }
}

std::optional<std::string_view> StatedExcerpts::find(std::string_view key) const {
  // Only decimal texts can match; skip the allocation for anything else.
  if (key.empty() || key.size() > 10 || !all_digits(key)) return std::nullopt;
  auto it = by_key_.find(std::string(key));
  if (it == by_key_.end()) return std::nullopt;
  // The stored value may itself be none, so to the caller a key claimed without an excerpt looks
  // like an unknown key.
  return it->second;
}

std::string input_link(std::span<const Column> columns, std::string_view key) {
  std::string link = input_name(key);
  if (auto text = stated_excerpt(columns, key)) {
    link += " <span class=\"muted\">";
    append_excerpt(link, *text);
    link += "</span>";
  }
  return link;
}

void append_cell(html::Page& page, const CellTally& tally) {
  page.format(FMT_COMPILE("<span class=\"pc-cell\" title=\"{} passed · {} failed · {} never evaluated\">"),
                      tally.passed, tally.failed, tally.skipped);
  // No samples show a muted dash, any judged sample shows passed/total in its share colour, and
  // only skipped samples show an em dash over the total.
  if (tally.total() == 0) {
    page += "<span class=\"muted\">-</span>";
  } else if (tally.judged() > 0) {
    // tally_colour holds a value here because total() is at least judged(), which is positive.
    page.format(FMT_COMPILE("<span class=\"mark\" style=\"color:{}\">{}/{}</span>"),
                        *tally_colour(tally), tally.passed, tally.total());
  } else {
    page.format(FMT_COMPILE("<span class=\"mark\" style=\"color:{}\">—/{}</span>"), kUnjudgedColour,
                        tally.total());
  }
  page += "</span>";
}

void append_head(html::Page& page, std::span<const Column> columns, std::string_view label) {
  page += "<div class=\"pc-head\"><span class=\"pc-label\">";
  html::append_escaped(page, label);
  page += "</span>";
  if (columns.size() == 1) {
    page += "<span class=\"pc-cell\" title=\"";
    html::append_escaped(page, columns[0].name);
    page += "\">Held</span>";
  } else {
    for (const Column& column : columns) {
      std::string name = html::escape(column.name);
      page.format(FMT_COMPILE(
          "<span class=\"pc-cell pc-cfg-head\" title=\"{}\"><span class=\"cfg-badge\">{}</span>"
          "<span class=\"cfg-name\">{}</span></span>"),
          name, column.ordinal, name);
    }
  }
  page += "</div>\n";
}

namespace {

template <class Sink>
void label_into(Sink& out, const CheckId& id) {
  // The Path expected value goes through append_excerpt, so it is flattened and cut, while a Form
  // expected value is escaped in full.
  if (const auto* p = std::get_if<CheckId::Path>(&id.value)) {
    out += "<code>";
    html::append_escaped(out, p->path);
    out += "</code> <b>";
    html::append_escaped(out, p->form);
    out += "</b>";
    if (p->expected) {
      out += " <code>";
      append_excerpt(out, *p->expected);
      out += "</code>";
    }
    return;
  }
  if (const auto* f = std::get_if<CheckId::Form>(&id.value)) {
    out += "<b>";
    html::append_escaped(out, f->form);
    out += "</b>";
    if (f->expected) {
      out += " <code>";
      html::append_escaped(out, *f->expected);
      out += "</code>";
    }
    return;
  }
  html::append_escaped(out, std::get<CheckId::Text>(id.value).check);
}

}  // namespace

std::string CheckId::label() const {
  std::string label;
  label_into(label, *this);
  return label;
}

void CheckId::append_label(html::Page& page) const { label_into(page, *this); }

std::string plain_label(const CheckId& id) {
  if (const auto* p = std::get_if<CheckId::Path>(&id.value)) {
    std::string label = p->path + " " + p->form;
    if (p->expected) label += " " + excerpt(*p->expected);
    return label;
  }
  if (const auto* f = std::get_if<CheckId::Form>(&id.value)) {
    if (f->expected) return f->form + " " + *f->expected;
    return f->form;
  }
  return std::get<CheckId::Text>(id.value).check;
}

std::string fixed_decimals(double value, int decimals) {
  // The C library prints the exact binary value rounded to nearest, ties to even.
  char buffer[400];
  // For example, 2.675 with 2 decimals prints "2.67", since the nearest double lies just below
  // 2.675; a negative precision counts as omitted and gives six decimals.
  int n = std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  if (n < 0) return {};
  if (static_cast<std::size_t>(n) < sizeof buffer) return std::string(buffer, static_cast<std::size_t>(n));
  // The first call measured the full length; this one prints into n + 1 bytes to leave room for
  // the terminating NUL, which resize drops.
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), "%.*f", decimals, value);
  big.resize(static_cast<std::size_t>(n));
  return big;
}

void append_strip_legend(html::Page& page, std::string_view sentence) {
  page += "<p class=\"legend strip-legend\">";
  // Appended as is, not escaped, so the sentence may carry markup.
  page += sentence;
  page.format(FMT_COMPILE(
      "<span class=\"key\"><span class=\"ramp\"></span><span class=\"ramp-ends\"><span>none "
      "held</span><span>all held</span></span></span><span class=\"key\"><span class=\"sq\" "
      "style=\"background:{}\"></span> nothing to judge — not a rate, and off the scale</span>"),
      kUnjudgedColour);
  page += "</p>\n";
}

}  // namespace postconditions
