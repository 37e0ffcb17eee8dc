#include "yaml/value.h"

#include <yaml.h>

#include <bit>
#include <cmath>
#include <functional>
#include <unordered_map>

#include <fmt/format.h>

#include "text/utf8.h"
#include "yaml/describe.h"
#include "yaml/scalar.h"

namespace yaml {

namespace {

// Deeper nesting than this is refused; it also bounds the recursion of the builder.
constexpr int kDepthBudget = 128;
// Alias expansions (and nodes built) allowed per event of the document.
constexpr std::size_t kRepetitionFactor = 100;

constexpr std::string_view kIntTag = "tag:yaml.org,2002:int";
constexpr std::string_view kFloatTag = "tag:yaml.org,2002:float";
constexpr std::string_view kBoolTag = "tag:yaml.org,2002:bool";
constexpr std::string_view kNullTag = "tag:yaml.org,2002:null";

// libyaml's marks count from 0; ours from 1. The column counts characters in both.
Mark mark_of(const yaml_mark_t& m) { return Mark{m.line + 1, m.column + 1}; }

bool at_start(const Mark& m) { return m.line == 1 && m.column == 1; }

std::string at(const Mark& m) { return fmt::format("line {} column {}", m.line, m.column); }

// ---------------------------------------------------------------------------------------
// Equality and hashing of nodes: they decide duplicate keys.

std::string_view tag_for_equality(const std::string& tag) {
  std::string_view t = tag;
  if (t.size() > 1 && t[0] == '!') t.remove_prefix(1);
  return t;
}

bool equal(const YamlValue& a, const YamlValue& b);

std::size_t mix(std::size_t h, std::size_t v) {
  return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

std::size_t hash(const YamlValue& node) {
  struct Visitor {
    std::size_t operator()(const Null&) const { return 0x51; }
    std::size_t operator()(bool b) const { return b ? 0x52 : 0x53; }
    std::size_t operator()(std::uint64_t u) const { return mix(0x54, std::hash<std::uint64_t>{}(u)); }
    std::size_t operator()(std::int64_t i) const { return mix(0x55, std::hash<std::int64_t>{}(i)); }
    std::size_t operator()(double f) const {
      if (std::isnan(f)) return 0x56;
      if (f == 0) f = 0;  // -0.0 equals 0.0
      return mix(0x57, std::hash<std::uint64_t>{}(std::bit_cast<std::uint64_t>(f)));
    }
    std::size_t operator()(const std::string& s) const { return mix(0x58, std::hash<std::string>{}(s)); }
    std::size_t operator()(const Sequence& s) const {
      std::size_t h = mix(0x59, s.size());
      for (const YamlValue& e : s) h = mix(h, hash(e));
      return h;
    }
    std::size_t operator()(const Mapping& m) const {
      // Mappings are equal in any order of their entries.
      std::size_t sum = 0;
      for (const auto& [k, v] : m) sum += mix(hash(k), hash(v));
      return mix(0x5a, sum);
    }
    std::size_t operator()(const Tagged& t) const {
      return mix(mix(0x5b, std::hash<std::string_view>{}(tag_for_equality(t.tag))), hash(*t.node));
    }
  };
  return std::visit(Visitor{}, node.value);
}

bool equal_mappings(const Mapping& a, const Mapping& b) {
  if (a.size() != b.size()) return false;
  // Keys within a mapping are unique, so matching each key of `a` once is enough.
  if (a.size() <= 8) {
    for (const auto& [k, v] : a) {
      bool found = false;
      for (const auto& [k2, v2] : b) {
        if (equal(k, k2)) {
          if (!equal(v, v2)) return false;
          found = true;
          break;
        }
      }
      if (!found) return false;
    }
    return true;
  }
  std::unordered_multimap<std::size_t, const std::pair<YamlValue, YamlValue>*> index;
  index.reserve(b.size());
  for (const auto& entry : b) index.emplace(hash(entry.first), &entry);
  for (const auto& [k, v] : a) {
    auto [first, last] = index.equal_range(hash(k));
    bool found = false;
    for (auto it = first; it != last; ++it) {
      if (equal(k, it->second->first)) {
        if (!equal(v, it->second->second)) return false;
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  return true;
}

bool equal(const YamlValue& a, const YamlValue& b) {
  if (a.value.index() != b.value.index()) return false;
  return std::visit(
      [&](const auto& x) -> bool {
        using T = std::decay_t<decltype(x)>;
        const T& y = std::get<T>(b.value);
        if constexpr (std::is_same_v<T, Null>) {
          return true;
        } else if constexpr (std::is_same_v<T, double>) {
          return x == y || (std::isnan(x) && std::isnan(y));
        } else if constexpr (std::is_same_v<T, Sequence>) {
          if (x.size() != y.size()) return false;
          for (std::size_t i = 0; i < x.size(); ++i) {
            if (!equal(x[i], y[i])) return false;
          }
          return true;
        } else if constexpr (std::is_same_v<T, Mapping>) {
          return equal_mappings(x, y);
        } else if constexpr (std::is_same_v<T, Tagged>) {
          return tag_for_equality(x.tag) == tag_for_equality(y.tag) && equal(*x.node, *y.node);
        } else {
          return x == y;
        }
      },
      a.value);
}

// ---------------------------------------------------------------------------------------
// Collecting the events of the first document.

enum class Kind : std::uint8_t { Scalar, SequenceStart, SequenceEnd, MappingStart, MappingEnd, Alias };

struct Event {
  Kind kind;
  bool plain = false;          // a plain scalar (the others are never resolved)
  std::uint32_t tag = 0;       // index into the tag table; 0 is no tag
  std::size_t target = 0;      // an alias: the index of the anchored node's first event
  Mark mark;
  std::string value;           // a scalar's text
};

struct Document {
  std::vector<Event> events;
  std::vector<std::string> tags{std::string()};
  std::optional<YamlError> error;  // what ended the collection early, if anything
  bool stream_ended = false;
};

// libyaml's problem and context texts with their positions, composed into one message.
YamlError libyaml_error(const yaml_parser_t& parser) {
  std::string message = parser.problem ? parser.problem : "unknown libyaml error";
  Mark problem = mark_of(parser.problem_mark);
  if (!at_start(problem)) {
    message += " at " + at(problem);
  } else if (parser.problem_offset != 0) {
    message += fmt::format(" at position {}", parser.problem_offset);
  }
  if (parser.context) {
    message += ", ";
    message += parser.context;
    Mark context = mark_of(parser.context_mark);
    if (!at_start(context) && (context.line != problem.line || context.column != problem.column)) {
      message += " at " + at(context);
    }
  }
  return YamlError{std::move(message), problem};
}

class Parser {
 public:
  explicit Parser(std::string_view text) {
    yaml_parser_initialize(&parser_);
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    yaml_parser_set_encoding(&parser_, YAML_UTF8_ENCODING);
  }
  ~Parser() { yaml_parser_delete(&parser_); }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // The next event; false after a libyaml error, which `error()` then describes.
  bool next(yaml_event_t& event) { return yaml_parser_parse(&parser_, &event) != 0; }
  YamlError error() const { return libyaml_error(parser_); }

 private:
  yaml_parser_t parser_;
};

struct EventGuard {
  yaml_event_t& event;
  ~EventGuard() { yaml_event_delete(&event); }
};

Document collect(Parser& parser) {
  Document doc;
  std::unordered_map<std::string, std::size_t> anchors;
  std::unordered_map<std::string, std::uint32_t> tag_index;
  int nesting = 0;

  auto intern_tag = [&](const yaml_char_t* tag) -> std::uint32_t {
    if (!tag) return 0;
    std::string t(reinterpret_cast<const char*>(tag));
    auto [it, inserted] = tag_index.emplace(t, static_cast<std::uint32_t>(doc.tags.size()));
    if (inserted) doc.tags.push_back(std::move(t));
    return it->second;
  };
  // An anchor names its node from the node's first event on, so aliases inside can use it.
  auto anchor = [&](const yaml_char_t* name) {
    if (name) anchors[reinterpret_cast<const char*>(name)] = doc.events.size();
  };

  for (;;) {
    yaml_event_t event;
    if (!parser.next(event)) {
      doc.error = parser.error();
      return doc;
    }
    EventGuard guard{event};
    Mark mark = mark_of(event.start_mark);
    switch (event.type) {
      case YAML_STREAM_END_EVENT:
        doc.stream_ended = true;
        return doc;
      case YAML_DOCUMENT_END_EVENT:
        return doc;
      case YAML_ALIAS_EVENT: {
        auto it = anchors.find(reinterpret_cast<const char*>(event.data.alias.anchor));
        if (it == anchors.end()) {
          doc.error = YamlError{"unknown anchor" + (at_start(mark) ? std::string() : " at " + at(mark)), mark};
          return doc;
        }
        doc.events.push_back(Event{Kind::Alias, false, 0, it->second, mark, {}});
        break;
      }
      case YAML_SCALAR_EVENT: {
        anchor(event.data.scalar.anchor);
        Event e{Kind::Scalar, event.data.scalar.style == YAML_PLAIN_SCALAR_STYLE,
                intern_tag(event.data.scalar.tag), 0, mark, {}};
        e.value.assign(reinterpret_cast<const char*>(event.data.scalar.value), event.data.scalar.length);
        doc.events.push_back(std::move(e));
        break;
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        bool sequence = event.type == YAML_SEQUENCE_START_EVENT;
        anchor(sequence ? event.data.sequence_start.anchor : event.data.mapping_start.anchor);
        std::uint32_t tag = intern_tag(sequence ? event.data.sequence_start.tag : event.data.mapping_start.tag);
        doc.events.push_back(
            Event{sequence ? Kind::SequenceStart : Kind::MappingStart, false, tag, 0, mark, {}});
        // Building fails on this node whatever follows; reading further would only let
        // libyaml's own stacks grow with the nesting.
        if (++nesting > kDepthBudget) return doc;
        break;
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        --nesting;
        doc.events.push_back(Event{event.type == YAML_SEQUENCE_END_EVENT ? Kind::SequenceEnd : Kind::MappingEnd,
                                   false, 0, 0, mark, {}});
        break;
      default:  // stream and document starts carry nothing for the tree
        break;
    }
  }
}

// ---------------------------------------------------------------------------------------
// Building the tree from the collected events.

struct PathStep {
  const std::string* key = nullptr;  // a mapping value: its key's text (null for "?")
  std::size_t index = 0;             // a sequence element
  bool is_key = false;
};

class Builder {
 public:
  explicit Builder(const Document& doc)
      : doc_(doc), limit_(kRepetitionFactor * doc.events.size()) {}

  std::expected<YamlValue, YamlError> build() {
    std::size_t pos = 0;
    YamlValue root;
    if (!node(pos, kDepthBudget, root)) return std::unexpected(std::move(*failure_));
    return root;
  }

 private:
  const Document& doc_;
  std::size_t limit_;
  std::size_t expansions_ = 0;
  std::size_t nodes_ = 0;
  std::vector<PathStep> path_;
  std::optional<YamlError> failure_;

  std::string path_text() const {
    if (path_.empty()) return ".";
    std::string out;
    for (std::size_t i = 0; i < path_.size(); ++i) {
      const PathStep& step = path_[i];
      if (step.is_key) {
        if (i > 0) out += '.';
        out += step.key ? *step.key : std::string("?");
      } else {
        if (i == 0) out += '.';
        out += fmt::format("[{}]", step.index);
      }
    }
    return out;
  }

  // A failure at a node: the path in front unless it is the document node, the position
  // at the end unless it is the very start of the text.
  bool fail_at(std::string message, const Mark& mark, bool with_path) {
    if (with_path) {
      std::string path = path_text();
      if (path != ".") message = path + ": " + message;
    }
    if (!at_start(mark)) message += " at " + at(mark);
    failure_ = YamlError{std::move(message), mark};
    return false;
  }

  bool fail(YamlError error) {
    failure_ = std::move(error);
    return false;
  }

  // Building needs an event the collection did not reach: what ended it is the result.
  bool out_of_events() {
    return fail(doc_.error ? *doc_.error : YamlError{"unexpected end of the YAML document", std::nullopt});
  }

  bool repetition_exceeded() { return fail(YamlError{"repetition limit exceeded", std::nullopt}); }

  static YamlValue tagged(std::string_view resolved_tag, YamlValue inner) {
    std::string tag = resolved_tag.size() == 1 ? std::string(resolved_tag) : std::string(resolved_tag.substr(1));
    return YamlValue{Tagged{std::move(tag), std::make_shared<const YamlValue>(std::move(inner))}};
  }

  bool node(std::size_t& pos, int budget, YamlValue& out) {
    if (pos >= doc_.events.size()) return out_of_events();
    const Event& e = doc_.events[pos];
    if (e.kind == Kind::Alias) {
      // Checked before anything is copied, so a nest of aliases ends here instead of
      // materialising its exponential expansion.
      if (++expansions_ > limit_) return repetition_exceeded();
      ++pos;
      std::size_t replay = e.target;
      return node(replay, budget, out);
    }
    // Without aliases a document builds at most one node per event. Counting expansions
    // alone would still let one large anchored node be copied a hundred times per event of
    // the whole document, so the nodes built are held to the same budget.
    if (++nodes_ > limit_) return repetition_exceeded();
    switch (e.kind) {
      case Kind::Scalar:
        ++pos;
        return scalar(e, out);
      case Kind::SequenceStart:
        return sequence(pos, budget, out);
      case Kind::MappingStart:
        return mapping(pos, budget, out);
      default:
        // An end event where a node belongs cannot come from libyaml.
        return fail(YamlError{"unexpected event in the YAML document", e.mark});
    }
  }

  bool wrap_tag(const Event& start, YamlValue& out) {
    const std::string& tag = doc_.tags[start.tag];
    if (!tag.empty() && tag[0] == '!') out = tagged(tag, std::move(out));
    return true;
  }

  bool sequence(std::size_t& pos, int budget, YamlValue& out) {
    const Event& start = doc_.events[pos];
    if (budget == 0) return fail_at("recursion limit exceeded", start.mark, false);
    ++pos;
    Sequence items;
    for (std::size_t i = 0;; ++i) {
      if (pos >= doc_.events.size()) return out_of_events();
      if (doc_.events[pos].kind == Kind::SequenceEnd) {
        ++pos;
        break;
      }
      path_.push_back(PathStep{nullptr, i, false});
      items.emplace_back();
      if (!node(pos, budget - 1, items.back())) return false;
      path_.pop_back();
    }
    out = YamlValue{std::move(items)};
    return wrap_tag(start, out);
  }

  bool mapping(std::size_t& pos, int budget, YamlValue& out) {
    const Event& start = doc_.events[pos];
    if (budget == 0) return fail_at("recursion limit exceeded", start.mark, false);
    ++pos;
    Mapping entries;
    // Key hashes, to find an equal key without comparing against every earlier one; small
    // mappings (most of them) just scan the hashes.
    constexpr std::size_t kScanned = 16;
    std::vector<std::size_t> hashes;
    std::unordered_multimap<std::size_t, std::size_t> index;
    for (;;) {
      if (pos >= doc_.events.size()) return out_of_events();
      if (doc_.events[pos].kind == Kind::MappingEnd) {
        ++pos;
        break;
      }
      const Event& key_event = doc_.events[pos];
      YamlValue key;
      if (!node(pos, budget - 1, key)) return false;
      std::size_t h = hash(key);
      bool duplicate = false;
      if (hashes.size() < kScanned) {
        for (std::size_t i = 0; i < hashes.size() && !duplicate; ++i) {
          duplicate = hashes[i] == h && equal(entries[i].first, key);
        }
      } else {
        if (index.empty()) {
          for (std::size_t i = 0; i < hashes.size(); ++i) index.emplace(hashes[i], i);
        }
        auto [first, last] = index.equal_range(h);
        for (auto it = first; it != last && !duplicate; ++it) duplicate = equal(entries[it->second].first, key);
        index.emplace(h, hashes.size());
      }
      if (duplicate) return fail_at(duplicate_message(key), start.mark, true);
      hashes.push_back(h);
      path_.push_back(PathStep{key_event.kind == Kind::Scalar ? &key_event.value : nullptr, 0, true});
      YamlValue value;
      if (!node(pos, budget - 1, value)) return false;
      path_.pop_back();
      entries.emplace_back(std::move(key), std::move(value));
    }
    out = YamlValue{std::move(entries)};
    return wrap_tag(start, out);
  }

  static std::string duplicate_message(const YamlValue& key) {
    std::string what;
    if (key.is_null()) {
      what = "with null key";
    } else if (const bool* b = std::get_if<bool>(&key.value)) {
      what = fmt::format("with key `{}`", *b);
    } else if (const std::string* s = std::get_if<std::string>(&key.value)) {
      what = "with key " + text::quoted(*s);
    } else if (std::holds_alternative<std::uint64_t>(key.value) || std::holds_alternative<std::int64_t>(key.value) ||
               std::holds_alternative<double>(key.value)) {
      what = "with key " + YamlValue::number_text(key);
    } else {
      what = "in YAML map";
    }
    return "duplicate entry " + what;
  }

  bool scalar(const Event& e, YamlValue& out) {
    const std::string& tag = doc_.tags[e.tag];
    if (tag.empty() || tag[0] == '!') {
      YamlValue inner;
      if (!e.plain) {
        inner.value = e.value;
      } else if (!resolve_plain(e, inner)) {
        return false;
      }
      out = tag.empty() ? std::move(inner) : tagged(tag, std::move(inner));
      return true;
    }
    auto rejected = [&](std::string_view wanted) {
      return fail_at(invalid_value(YamlValue{e.value}, wanted), e.mark, true);
    };
    if (tag == kIntTag) {
      scalar::Integer i = scalar::integer(e.value);
      if (std::holds_alternative<std::monostate>(i)) return rejected("an integer");
      return integer(e, std::move(i), out);
    }
    if (tag == kFloatTag) {
      auto f = scalar::floating(e.value);
      if (!f) return rejected("a float");
      out.value = *f;
      return true;
    }
    if (tag == kBoolTag) {
      auto b = scalar::boolean(e.value);
      if (!b) return rejected("a boolean");
      out.value = *b;
      return true;
    }
    if (tag == kNullTag) {
      if (!scalar::null_word(e.value)) return rejected("null");
      out.value = Null{};
      return true;
    }
    out.value = e.value;
    return true;
  }

  bool integer(const Event& e, scalar::Integer i, YamlValue& out) {
    if (auto* u = std::get_if<std::uint64_t>(&i)) {
      out = YamlValue{*u};
    } else if (auto* n = std::get_if<std::int64_t>(&i)) {
      out = YamlValue{*n};
    } else {
      const auto& wide = std::get<scalar::WideInteger>(i);
      std::string message = fmt::format("invalid type: integer `{}` as {}, expected any YAML value",
                                        wide.decimal, wide.negative ? "i128" : "u128");
      return fail_at(std::move(message), e.mark, true);
    }
    return true;
  }

  bool resolve_plain(const Event& e, YamlValue& out) {
    const std::string& s = e.value;
    if (s.empty() || scalar::null_word(s)) {
      out = YamlValue{Null{}};
      return true;
    }
    if (auto b = scalar::boolean(s)) {
      out = YamlValue{*b};
      return true;
    }
    scalar::Integer i = scalar::integer(s);
    if (!std::holds_alternative<std::monostate>(i)) return integer(e, std::move(i), out);
    if (!scalar::zero_led(s)) {
      if (auto f = scalar::floating(s)) {
        out = YamlValue{*f};
        return true;
      }
    }
    out.value = s;
    return true;
  }
};

}  // namespace

std::expected<YamlValue, YamlError> YamlValue::parse(std::string_view text) {
  Parser parser(text);
  Document doc = collect(parser);
  if (doc.events.empty() && !doc.error) {
    // No document at all (empty text, comments only): one null node.
    if (doc.stream_ended) return YamlValue{Null{}};
  }
  Builder builder(doc);
  auto tree = builder.build();
  if (!tree) return tree;
  if (doc.error) return std::unexpected(std::move(*doc.error));
  if (!doc.stream_ended) {
    yaml_event_t event;
    bool further = true;
    if (parser.next(event)) {
      further = event.type != YAML_STREAM_END_EVENT;
      yaml_event_delete(&event);
    }
    if (further) {
      return std::unexpected(
          YamlError{"deserializing from YAML containing more than one document is not supported", std::nullopt});
    }
  }
  return tree;
}

YamlValue::YamlValue() = default;
YamlValue::~YamlValue() = default;
YamlValue::YamlValue(const YamlValue&) = default;
YamlValue::YamlValue(YamlValue&&) noexcept = default;
YamlValue& YamlValue::operator=(const YamlValue&) = default;
YamlValue& YamlValue::operator=(YamlValue&&) noexcept = default;

bool operator==(const YamlValue& a, const YamlValue& b) { return equal(a, b); }

const YamlValue& YamlValue::strip_tags(const YamlValue& node) {
  const YamlValue* n = &node;
  while (const Tagged* t = std::get_if<Tagged>(&n->value)) n = t->node.get();
  return *n;
}

const YamlValue* YamlValue::find(std::string_view key) const {
  const Mapping* m = std::get_if<Mapping>(&value);
  if (!m) return nullptr;
  for (const auto& [k, v] : *m) {
    if (const std::string* s = std::get_if<std::string>(&k.value); s && *s == key) return &v;
  }
  return nullptr;
}

}  // namespace yaml
