#include "yaml/tree.h"

#include <yaml.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <type_traits>
#include <unordered_map>

#include <fmt/format.h>

#include "text/utf8.h"
#include "yaml/describe.h"
#include "yaml/entries.h"
#include "yaml/scalar.h"

namespace yaml {

// ---------------------------------------------------------------------------------------
// Storage. Nodes live in chunks that are never moved, so the arena never copies itself while
// it grows (a doubling vector holds old and new buffers at once, three times the nodes at its
// peak). A parse sizes its first chunk and its first text block from the text, and later ones
// double up to a cap: a small file costs a small tree, and a large one grows by chunks of the
// cap. Chunks of every size are found through one table of fixed-size pages.

namespace {

constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();
constexpr unsigned kPageBits = 6;  // 64 nodes of 16 bytes; the table adds 8 bytes per page
constexpr std::uint64_t kPageNodes = std::uint64_t{1} << kPageBits;
constexpr std::uint64_t kMaxChunkNodes = std::uint64_t{1} << 15;  // half a mebibyte
// Artefacts hold a node per 12 to 16 bytes of text. A first chunk of a node per 8 bytes takes
// most files whole; what it leaves unused is never written, and a denser text grows further
// chunks.
constexpr std::uint64_t kBytesPerNode = 8;
constexpr std::size_t kMinTextBlock = 256;
constexpr std::size_t kMaxTextBlock = std::size_t{1} << 20;

std::uint64_t whole_pages(std::uint64_t nodes) {
  return std::clamp((nodes + kPageNodes - 1) & ~(kPageNodes - 1), kPageNodes, kMaxChunkNodes);
}

}  // namespace

// Trivially default-constructible, so that a chunk is allocated without being written: every
// node is written whole when it is pushed.
struct TreeNode {
  NodeKind kind;
  std::uint8_t flag;    // a boolean's value
  std::uint16_t spare;  // a completed sequence or mapping of a parsed text: its height
  std::uint32_t n;      // text: length; sequence, mapping: elements or entries; tagged: tag
  union {
    std::uint64_t u;
    std::int64_t i;
    double f;
    const char* p;          // text: its bytes, in the artefact's text or in the tree's own store
    std::uint64_t end;      // sequence, mapping, tagged: the index after the last node below
    std::uint64_t target;   // alias: the anchored node
  };
};
static_assert(sizeof(TreeNode) == 16);
static_assert(std::is_trivially_default_constructible_v<TreeNode>);

// What an anchored node costs each time an alias repeats it, and what it holds.
struct Anchored {
  std::uint64_t nodes = 0;       // nodes built, its own included, aliases inside repeated
  std::uint64_t expansions = 0;  // aliases inside, repeated
  std::uint64_t weight = 0;      // nodes and scalar bytes, aliases inside repeated
  int height = -1;               // deepest sequence or mapping below it, itself 0; -1: none
  bool has_tag = false;          // a tagged node anywhere inside, aliases followed
  bool open = true;              // still being built: an alias to it repeats it without end
  mutable std::optional<std::size_t> hash;
};

struct TreeStore {
  /// A store for a text of `text_bytes` (0: no text, as for a converted tree).
  explicit TreeStore(std::size_t text_bytes = 0)
      : next_chunk(whole_pages(text_bytes / kBytesPerNode)),
        next_text_block(std::clamp(text_bytes, kMinTextBlock, kMaxTextBlock)) {}

  std::vector<std::unique_ptr<TreeNode[]>> chunks;
  std::vector<TreeNode*> pages;  // node i is pages[i >> kPageBits][i & (kPageNodes - 1)]
  std::uint64_t count = 0;
  std::uint64_t capacity = 0;    // nodes in all chunks
  std::uint64_t next_chunk;      // nodes of the chunk allocated next
  // Texts that differ from their place in the artefact (escapes, folded lines).
  std::vector<std::unique_ptr<char[]>> texts;
  std::vector<std::unique_ptr<char[]>> long_texts;
  std::size_t text_used = 0;
  std::size_t text_size = 0;     // of the last block in `texts`
  std::size_t next_text_block;
  std::vector<std::string> tags{std::string()};
  std::unordered_map<std::uint64_t, Anchored> anchored;

  TreeNode& at(std::uint64_t i) { return pages[i >> kPageBits][i & (kPageNodes - 1)]; }
  const TreeNode& at(std::uint64_t i) const { return pages[i >> kPageBits][i & (kPageNodes - 1)]; }

  std::uint64_t push(const TreeNode& node) {
    if (count == capacity) grow();
    at(count) = node;
    return count++;
  }

  void grow() {
    const std::uint64_t nodes = next_chunk;
    // Room in both tables first: after the chunk exists, nothing may fail before it is entered.
    reserve_more(chunks, 1);
    reserve_more(pages, nodes >> kPageBits);
    auto chunk = std::make_unique_for_overwrite<TreeNode[]>(nodes);
    for (std::uint64_t k = 0; k < nodes; k += kPageNodes) pages.push_back(chunk.get() + k);
    chunks.push_back(std::move(chunk));
    capacity += nodes;
    next_chunk = std::min(nodes * 2, kMaxChunkNodes);
  }

  template <class T>
  static void reserve_more(std::vector<T>& v, std::size_t more) {
    if (v.capacity() - v.size() < more) v.reserve(std::max(v.size() + more, 2 * v.capacity()));
  }

  const char* keep(const char* bytes, std::size_t length) {
    if (length == 0) return "";
    char* out;
    if (length > kMaxTextBlock / 4) {
      // A long text gets a block of its own; the current block stays open for short ones.
      long_texts.push_back(std::make_unique_for_overwrite<char[]>(length));
      out = long_texts.back().get();
    } else {
      if (texts.empty() || text_size - text_used < length) {
        const std::size_t size = std::max(next_text_block, length);
        texts.push_back(std::make_unique_for_overwrite<char[]>(size));
        text_size = size;
        text_used = 0;
        next_text_block = std::min(size * 2, kMaxTextBlock);
      }
      out = texts.back().get() + text_used;
      text_used += length;
    }
    std::memcpy(out, bytes, length);
    return out;
  }

  std::uint64_t skip(std::uint64_t i) const {
    const TreeNode& n = at(i);
    switch (n.kind) {
      case NodeKind::Sequence:
      case NodeKind::Mapping:
      case NodeKind::Tagged:
        return n.end;
      default:
        return i + 1;
    }
  }

  std::uint64_t resolve(std::uint64_t i) const {
    while (at(i).kind == NodeKind::Alias) i = at(i).target;
    return i;
  }
};

// ---------------------------------------------------------------------------------------
// Node references.

NodeRef::NodeRef(const TreeStore* store, std::uint64_t index) : store_(store), index_(store->resolve(index)) {}

NodeKind NodeRef::kind() const { return store_->at(index_).kind; }
bool NodeRef::boolean() const { return store_->at(index_).flag != 0; }
std::uint64_t NodeRef::unsigned_value() const { return store_->at(index_).u; }
std::int64_t NodeRef::negative_value() const { return store_->at(index_).i; }
double NodeRef::float_value() const { return store_->at(index_).f; }
std::string_view NodeRef::text() const {
  const TreeNode& n = store_->at(index_);
  return {n.p, n.n};
}
std::string_view NodeRef::tag() const { return store_->tags[store_->at(index_).n]; }
NodeRef NodeRef::inner() const { return NodeRef(store_, index_ + 1); }
NodeRef NodeRef::stripped() const {
  NodeRef r = *this;
  while (r.kind() == NodeKind::Tagged) r = r.inner();
  return r;
}

NodeRef::Iterator& NodeRef::Iterator::operator++() {
  index_ = store_->skip(index_);
  return *this;
}

NodeRef::Iterator NodeRef::begin() const { return Iterator(store_, index_ + 1); }
NodeRef::Iterator NodeRef::end() const { return Iterator(store_, store_->at(index_).end); }
std::uint64_t NodeRef::size() const { return store_->at(index_).n; }

std::optional<NodeRef> NodeRef::find(std::string_view key) const {
  if (kind() != NodeKind::Mapping) return std::nullopt;
  for (auto it = begin(); it != end();) {
    NodeRef k = *it;
    ++it;
    if (k.kind() == NodeKind::Text && k.text() == key) return *it;
    ++it;
  }
  return std::nullopt;
}

YamlValue NodeRef::to_value() const {
  switch (kind()) {
    case NodeKind::Null: return YamlValue{Null{}};
    case NodeKind::Bool: return YamlValue{boolean()};
    case NodeKind::Unsigned: return YamlValue{unsigned_value()};
    case NodeKind::Negative: return YamlValue{negative_value()};
    case NodeKind::Float: return YamlValue{float_value()};
    case NodeKind::Text: return YamlValue{std::string(text())};
    case NodeKind::Sequence: {
      Sequence items;
      items.reserve(size());
      for (NodeRef item : *this) items.push_back(item.to_value());
      return YamlValue{std::move(items)};
    }
    case NodeKind::Mapping: {
      Mapping entries;
      entries.reserve(size());
      for (auto it = begin(); it != end();) {
        YamlValue key = (*it).to_value();
        ++it;
        entries.emplace_back(std::move(key), (*it).to_value());
        ++it;
      }
      return YamlValue{std::move(entries)};
    }
    case NodeKind::Tagged:
      return YamlValue{Tagged{std::string(tag()), std::make_shared<const YamlValue>(inner().to_value())}};
    case NodeKind::Alias: break;  // resolved on construction
  }
  return YamlValue{};
}

// ---------------------------------------------------------------------------------------
// Equality and hashing of nodes: they decide duplicate keys.

namespace {

std::string_view tag_for_equality(std::string_view t) {
  if (t.size() > 1 && t[0] == '!') t.remove_prefix(1);
  return t;
}

std::size_t mix(std::size_t h, std::size_t v) { return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2)); }

std::size_t hash(NodeRef node) {
  switch (node.kind()) {
    case NodeKind::Null: return 0x51;
    case NodeKind::Bool: return node.boolean() ? 0x52 : 0x53;
    case NodeKind::Unsigned: return mix(0x54, std::hash<std::uint64_t>{}(node.unsigned_value()));
    case NodeKind::Negative: return mix(0x55, std::hash<std::int64_t>{}(node.negative_value()));
    case NodeKind::Float: {
      double f = node.float_value();
      if (std::isnan(f)) return 0x56;
      if (f == 0) f = 0;  // -0.0 equals 0.0
      return mix(0x57, std::hash<std::uint64_t>{}(std::bit_cast<std::uint64_t>(f)));
    }
    case NodeKind::Text: return mix(0x58, std::hash<std::string_view>{}(node.text()));
    default: break;
  }
  // Repeats of one anchored node hash once.
  const auto* anchored = [&]() -> const Anchored* {
    auto it = node.store()->anchored.find(node.index());
    return it == node.store()->anchored.end() ? nullptr : &it->second;
  }();
  if (anchored && anchored->hash) return *anchored->hash;
  std::size_t h = 0;
  if (node.kind() == NodeKind::Sequence) {
    h = mix(0x59, node.size());
    for (NodeRef e : node) h = mix(h, hash(e));
  } else if (node.kind() == NodeKind::Mapping) {
    // Mappings are equal in any order of their entries.
    std::size_t sum = 0;
    for (auto it = node.begin(); it != node.end();) {
      std::size_t k = hash(*it);
      ++it;
      sum += mix(k, hash(*it));
      ++it;
    }
    h = mix(0x5a, sum);
  } else {
    h = mix(mix(0x5b, std::hash<std::string_view>{}(tag_for_equality(node.tag()))), hash(node.inner()));
  }
  if (anchored && !anchored->open) anchored->hash = h;
  return h;
}

bool equal_mappings(NodeRef a, NodeRef b) {
  if (a.size() != b.size()) return false;
  auto entries = [](NodeRef m) {
    std::vector<std::pair<NodeRef, NodeRef>> out;
    out.reserve(m.size());
    for (auto it = m.begin(); it != m.end();) {
      NodeRef k = *it;
      ++it;
      out.emplace_back(k, *it);
      ++it;
    }
    return out;
  };
  return same_entries(entries(a), entries(b), [](NodeRef x, NodeRef y) { return equal(x, y); },
                      [](NodeRef x) { return hash(x); });
}

}  // namespace

bool equal(NodeRef a, NodeRef b) {
  if (a.store() == b.store() && a.index() == b.index()) return true;
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case NodeKind::Null: return true;
    case NodeKind::Bool: return a.boolean() == b.boolean();
    case NodeKind::Unsigned: return a.unsigned_value() == b.unsigned_value();
    case NodeKind::Negative: return a.negative_value() == b.negative_value();
    case NodeKind::Float: {
      double x = a.float_value(), y = b.float_value();
      return x == y || (std::isnan(x) && std::isnan(y));
    }
    case NodeKind::Text: return a.text() == b.text();
    case NodeKind::Sequence: {
      if (a.size() != b.size()) return false;
      for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
        if (!equal(*i, *j)) return false;
      }
      return true;
    }
    case NodeKind::Mapping: return equal_mappings(a, b);
    case NodeKind::Tagged:
      return tag_for_equality(a.tag()) == tag_for_equality(b.tag()) && equal(a.inner(), b.inner());
    case NodeKind::Alias: break;
  }
  return false;
}

// ---------------------------------------------------------------------------------------
// Parsing.

namespace {

// Deeper nesting than this is refused.
constexpr int kDepthBudget = 128;
// Alias expansions (and nodes built) allowed per event of the document; nodes and scalar
// bytes, aliases repeated, allowed per byte of the text.
constexpr std::uint64_t kRepetitionFactor = 100;

constexpr std::string_view kIntTag = "tag:yaml.org,2002:int";
constexpr std::string_view kFloatTag = "tag:yaml.org,2002:float";
constexpr std::string_view kBoolTag = "tag:yaml.org,2002:bool";
constexpr std::string_view kNullTag = "tag:yaml.org,2002:null";

std::uint64_t add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  return __builtin_add_overflow(a, b, &r) ? kNone : r;
}

std::uint64_t times(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  return __builtin_mul_overflow(a, b, &r) ? kNone : r;
}

// libyaml's marks count from 0; ours from 1. The column counts characters in both.
Mark mark_of(const yaml_mark_t& m) { return Mark{m.line + 1, m.column + 1}; }

bool at_start(const Mark& m) { return m.line == 1 && m.column == 1; }

std::string at(const Mark& m) { return fmt::format("line {} column {}", m.line, m.column); }

// libyaml's problem and context texts with their positions, composed into one message.
YamlError libyaml_error(const yaml_parser_t& parser) {
  // libyaml could not allocate: the artefact as a whole cannot be read in this memory.
  if (parser.error == YAML_MEMORY_ERROR) throw std::bad_alloc();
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
    if (!yaml_parser_initialize(&parser_)) throw std::bad_alloc();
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

enum class TagClass : std::uint8_t { None, Local, Int, Float, Bool, Null, Other };

struct TagInfo {
  TagClass kind = TagClass::None;
  std::uint32_t index = 0;  // Local: the tag text's index in the store
};

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// A sequence or mapping being built.
struct Open {
  std::uint64_t node = 0;
  std::uint64_t wrapper = kNone;  // its tagged node, when it has a local tag
  bool mapping = false;
  bool expect_value = false;      // a mapping: its key is built, its value is next
  bool key_is_scalar = false;
  Mark mark;
  std::uint64_t count = 0;        // elements, or entries
  int height = 0;
  std::string_view key;           // the text of the key whose value is being built, or empty
  std::string key_copy;           // ... when that text is not a text node's (a number, a null)
  std::string_view key_text() const { return key.data() ? key : std::string_view(key_copy); }
  std::size_t keys_base = 0;      // where its keys start in Builder::keys_
  std::unique_ptr<std::unordered_multimap<std::size_t, std::uint64_t>> index;
  std::uint64_t anchor = kNone;   // the anchored node when it has an anchor
  std::uint64_t nodes_at_start = 0, expansions_at_start = 0, weight_at_start = 0, tags_at_start = 0;
};

struct PathStep {
  std::string_view key;  // a mapping value: its key's text
  bool key_is_scalar = false;
  std::uint64_t index = 0;  // a sequence element
  bool is_key = false;
};

class Builder {
 public:
  Builder(std::string_view text, Parser& parser)
      : text_(text),
        parser_(parser),
        store_(std::make_unique<TreeStore>(text.size())),
        weight_limit_(times(kRepetitionFactor, text.size())) {}

  std::expected<Tree, YamlError> run();

 private:
  std::string_view text_;
  Parser& parser_;
  std::unique_ptr<TreeStore> store_;
  std::uint64_t weight_limit_;

  // Where a character index of libyaml's marks stands in the text. While the text up to a mark
  // is ASCII, the index is the offset; the text is looked at only as far as marks reach, so a
  // parse that stops early (at a zero byte, say) does not read the rest.
  bool ascii_ = true;
  std::size_t ascii_until_ = 0;
  std::uint64_t cursor_chars_ = 0;
  std::size_t cursor_bytes_ = 0;

  std::vector<Open> open_;
  std::size_t depth_ = 0;
  std::vector<std::pair<std::size_t, std::uint64_t>> keys_;
  std::unordered_map<std::string, std::uint64_t, StringHash, std::equal_to<>> anchors_;
  std::unordered_map<std::string, TagInfo, StringHash, std::equal_to<>> tag_info_;
  std::vector<std::pair<std::uint64_t, Mark>> marks_;  // sequences and mappings inside anchored nodes
  std::size_t anchored_open_ = 0;

  std::uint64_t events_ = 0;
  std::uint64_t nodes_ = 0, expansions_ = 0, weight_ = 0, tags_ = 0;
  bool root_done_ = false;
  bool building_ = true;  // false after a failure: events are only counted from then on
  std::optional<YamlError> failure_;
  std::uint64_t failed_nodes_ = 0, failed_expansions_ = 0;
  int nesting_ = 0;

  bool fail(YamlError error) {
    failure_ = std::move(error);
    failed_nodes_ = nodes_;
    failed_expansions_ = expansions_;
    building_ = false;
    return false;
  }

  bool repetition_exceeded() { return fail(YamlError{"repetition limit exceeded", std::nullopt}); }

  std::string path_text() const {
    std::vector<PathStep> steps;
    for (std::size_t d = 0; d < depth_; ++d) {
      const Open& o = open_[d];
      if (!o.mapping) {
        steps.push_back(PathStep{{}, false, o.count, false});
      } else if (o.expect_value) {
        steps.push_back(PathStep{o.key_text(), o.key_is_scalar, 0, true});
      }
    }
    if (steps.empty()) return ".";
    std::string out;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      const PathStep& step = steps[i];
      if (step.is_key) {
        if (i > 0) out += '.';
        out += step.key_is_scalar ? std::string(step.key) : std::string("?");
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
    return fail(YamlError{std::move(message), mark});
  }

  TagInfo tag_of(const yaml_char_t* raw) {
    if (!raw) return {};
    std::string_view tag(reinterpret_cast<const char*>(raw));
    if (auto it = tag_info_.find(tag); it != tag_info_.end()) return it->second;
    TagInfo info;
    if (tag.empty() || tag[0] == '!') {
      info.kind = tag.empty() ? TagClass::None : TagClass::Local;
      if (!tag.empty()) {
        info.index = static_cast<std::uint32_t>(store_->tags.size());
        store_->tags.emplace_back(tag.size() == 1 ? tag : tag.substr(1));
      }
    } else if (tag == kIntTag) {
      info.kind = TagClass::Int;
    } else if (tag == kFloatTag) {
      info.kind = TagClass::Float;
    } else if (tag == kBoolTag) {
      info.kind = TagClass::Bool;
    } else if (tag == kNullTag) {
      info.kind = TagClass::Null;
    } else {
      info.kind = TagClass::Other;
    }
    tag_info_.emplace(std::string(tag), info);
    return info;
  }

  // Where the scalar's text stands in the artefact, when it stands there unchanged.
  const char* in_text(const yaml_event_t& e, std::string_view value) {
    std::uint64_t chars = e.start_mark.index;
    if (e.data.scalar.style == YAML_SINGLE_QUOTED_SCALAR_STYLE || e.data.scalar.style == YAML_DOUBLE_QUOTED_SCALAR_STYLE) {
      ++chars;
    } else if (e.data.scalar.style != YAML_PLAIN_SCALAR_STYLE) {
      return nullptr;
    }
    std::size_t byte;
    while (ascii_ && ascii_until_ < chars && ascii_until_ < text_.size()) {
      if (static_cast<unsigned char>(text_[ascii_until_]) >= 0x80) ascii_ = false;
      else ++ascii_until_;
    }
    if (ascii_) {
      byte = chars;
    } else {
      if (chars < cursor_chars_) {
        cursor_chars_ = 0;
        cursor_bytes_ = 0;
      }
      while (cursor_chars_ < chars && cursor_bytes_ < text_.size()) {
        ++cursor_bytes_;
        while (cursor_bytes_ < text_.size() && (static_cast<unsigned char>(text_[cursor_bytes_]) & 0xC0) == 0x80) {
          ++cursor_bytes_;
        }
        ++cursor_chars_;
      }
      byte = cursor_bytes_;
    }
    if (byte > text_.size() || text_.size() - byte < value.size()) return nullptr;
    if (std::memcmp(text_.data() + byte, value.data(), value.size()) != 0) return nullptr;
    return text_.data() + byte;
  }

  std::uint64_t text_node(const yaml_event_t& e, std::string_view value) {
    if (value.size() > std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
    TreeNode n{NodeKind::Text};
    n.n = static_cast<std::uint32_t>(value.size());
    n.p = in_text(e, value);
    if (!n.p) n.p = store_->keep(value.data(), value.size());
    return store_->push(n);
  }

  bool integer(scalar::Integer i, const Mark& mark) {
    if (auto* u = std::get_if<std::uint64_t>(&i)) {
      TreeNode n{NodeKind::Unsigned};
      n.u = *u;
      store_->push(n);
      return true;
    }
    if (auto* v = std::get_if<std::int64_t>(&i)) {
      TreeNode n{NodeKind::Negative};
      n.i = *v;
      store_->push(n);
      return true;
    }
    const auto& wide = std::get<scalar::WideInteger>(i);
    return fail_at(fmt::format("invalid type: integer `{}` as {}, expected any YAML value", wide.decimal,
                               wide.negative ? "i128" : "u128"),
                   mark, true);
  }

  void simple(NodeKind kind, std::uint8_t flag = 0) {
    TreeNode n{kind};
    n.flag = flag;
    store_->push(n);
  }

  void floating(double f) {
    TreeNode n{NodeKind::Float};
    n.f = f;
    store_->push(n);
  }

  // A plain scalar without a standard tag: null, boolean, integer, float or text.
  bool plain(const yaml_event_t& e, std::string_view s, const Mark& mark) {
    if (s.empty()) {
      simple(NodeKind::Null);
      return true;
    }
    // Only these first characters can start anything but a text.
    char c = s[0];
    bool maybe_other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == '~' || c == 'n' ||
                       c == 'N' || c == 't' || c == 'T' || c == 'f' || c == 'F';
    if (maybe_other) {
      // Short decimal integers, the most common numbers, need no 128-bit arithmetic.
      std::string_view digits = c == '-' ? s.substr(1) : s;
      if (!digits.empty() && digits.size() <= 18 && (digits[0] != '0' || digits.size() == 1) &&
          std::all_of(digits.begin(), digits.end(), [](char d) { return d >= '0' && d <= '9'; })) {
        std::uint64_t v = 0;
        for (char d : digits) v = v * 10 + static_cast<std::uint64_t>(d - '0');
        if (c == '-' && v != 0) {
          TreeNode n{NodeKind::Negative};
          n.i = -static_cast<std::int64_t>(v);
          store_->push(n);
        } else {
          TreeNode n{NodeKind::Unsigned};
          n.u = v;
          store_->push(n);
        }
        return true;
      }
      if (scalar::null_word(s)) {
        simple(NodeKind::Null);
        return true;
      }
      if (auto b = scalar::boolean(s)) {
        simple(NodeKind::Bool, *b ? 1 : 0);
        return true;
      }
      scalar::Integer i = scalar::integer(s);
      if (!std::holds_alternative<std::monostate>(i)) return integer(std::move(i), mark);
      if (!scalar::zero_led(s)) {
        if (auto f = scalar::floating(s)) {
          floating(*f);
          return true;
        }
      }
    }
    text_node(e, s);
    return true;
  }

  bool scalar(const yaml_event_t& e, const Mark& mark) {
    std::string_view value(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
    bool is_plain = e.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
    TagInfo tag = tag_of(e.data.scalar.tag);
    auto rejected = [&](std::string_view wanted) {
      return fail_at(fmt::format("invalid value: string {}, expected {}", text::quoted(value), wanted), mark, true);
    };
    switch (tag.kind) {
      case TagClass::None:
      case TagClass::Local: {
        std::uint64_t wrapper = kNone;
        if (tag.kind == TagClass::Local) {
          TreeNode w{NodeKind::Tagged};
          w.n = tag.index;
          wrapper = store_->push(w);
          ++tags_;
        }
        if (is_plain) {
          if (!plain(e, value, mark)) return false;
        } else {
          text_node(e, value);
        }
        if (wrapper != kNone) store_->at(wrapper).end = store_->count;
        return true;
      }
      case TagClass::Int: {
        scalar::Integer i = scalar::integer(value);
        if (std::holds_alternative<std::monostate>(i)) return rejected("an integer");
        return integer(std::move(i), mark);
      }
      case TagClass::Float: {
        auto f = scalar::floating(value);
        if (!f) return rejected("a float");
        floating(*f);
        return true;
      }
      case TagClass::Bool: {
        auto b = scalar::boolean(value);
        if (!b) return rejected("a boolean");
        simple(NodeKind::Bool, *b ? 1 : 0);
        return true;
      }
      case TagClass::Null:
        if (!scalar::null_word(value)) return rejected("null");
        simple(NodeKind::Null);
        return true;
      case TagClass::Other:
        text_node(e, value);
        return true;
    }
    return true;
  }

  const Mark* container_mark(std::uint64_t node) const {
    auto it = std::lower_bound(marks_.begin(), marks_.end(), node,
                               [](const auto& entry, std::uint64_t n) { return entry.first < n; });
    return it != marks_.end() && it->first == node ? &it->second : nullptr;
  }

  // The deepest sequence or mapping below a built node, itself 0; -1 when there is none.
  int height_of(std::uint64_t i) const {
    const TreeNode& n = store_->at(i);
    switch (n.kind) {
      case NodeKind::Tagged: return height_of(i + 1);
      case NodeKind::Alias: {
        auto it = store_->anchored.find(n.target);
        return it == store_->anchored.end() ? -1 : it->second.height;
      }
      case NodeKind::Sequence:
      case NodeKind::Mapping:
        return n.spare;  // kept when it was completed
      default: return -1;
    }
  }

  // The first sequence or mapping, in document order, `depth` levels below a built node
  // (0: the node itself), aliases followed.
  std::optional<Mark> first_at(std::uint64_t i, int depth) const {
    const TreeNode& n = store_->at(i);
    if (n.kind == NodeKind::Tagged) return first_at(i + 1, depth);
    if (n.kind == NodeKind::Alias) return first_at(n.target, depth);
    if (n.kind != NodeKind::Sequence && n.kind != NodeKind::Mapping) return std::nullopt;
    if (depth == 0) {
      const Mark* m = container_mark(i);
      return m ? *m : Mark{};
    }
    for (std::uint64_t c = i + 1; c < n.end; c = store_->skip(c)) {
      if (height_of(c) >= depth - 1) return first_at(c, depth - 1);
    }
    return std::nullopt;
  }

  bool recursion_at(const Mark& mark) { return fail_at("recursion limit exceeded", mark, false); }

  // Where the completed nodes of open level a + j end: at the next open level's first node,
  // or, for the innermost, at the end of the arena.
  std::uint64_t done_before(std::size_t a, std::size_t j, std::size_t k) const {
    if (j + 1 == k) return store_->count;
    const Open& next = open_[a + j + 1];
    return next.wrapper != kNone ? next.wrapper : next.node;
  }

  // An alias to a node still being built repeats it inside itself without end: the
  // repetitions go deeper each time until the depth budget stops them.
  bool cycle(std::uint64_t target) {
    std::size_t a = 0;
    while (a < depth_ && open_[a].node != target && open_[a].wrapper != target) ++a;
    if (a == depth_) return repetition_exceeded();  // an anchored scalar cannot be open
    const std::uint64_t k = depth_ - a;
    const Open& top = open_[a];
    std::uint64_t prefix_nodes = nodes_ - top.nodes_at_start;
    // The completed nodes of each open level, in the order a repetition meets them.
    std::vector<int> deepest(k, -1);
    for (std::size_t j = 0; j < k; ++j) {
      const Open& level = open_[a + j];
      for (std::uint64_t c = level.node + 1; c < done_before(a, j, k); c = store_->skip(c)) {
        deepest[j] = std::max(deepest[j], height_of(c));
      }
    }
    for (std::uint64_t n = 1;; ++n) {
      std::uint64_t base = a + n * k;
      // Each repetition counts as the events it would build again; the bytes bound is left
      // out, as nothing of an endless repetition is ever kept.
      nodes_ = add(nodes_, prefix_nodes);
      expansions_ = add(expansions_, 1);
      for (std::size_t j = 0; j < k; ++j) {
        std::uint64_t d = base + j;
        if (d >= static_cast<std::uint64_t>(kDepthBudget)) return recursion_at(open_[a + j].mark);
        if (deepest[j] >= 0 && d + 1 + static_cast<std::uint64_t>(deepest[j]) >= static_cast<std::uint64_t>(kDepthBudget)) {
          const Open& level = open_[a + j];
          int want = static_cast<int>(kDepthBudget - (d + 1));
          for (std::uint64_t c = level.node + 1; c < done_before(a, j, k); c = store_->skip(c)) {
            if (height_of(c) >= want) return recursion_at(first_at(c, want).value_or(Mark{}));
          }
        }
      }
    }
  }

  // A node is complete: it joins the sequence or mapping being built, or is the document.
  bool attach(std::uint64_t node, int height, const char* key_text, std::size_t key_length, bool key_is_scalar) {
    if (depth_ == 0) {
      root_done_ = true;
      return true;
    }
    Open& parent = open_[depth_ - 1];
    if (height >= 0) parent.height = std::max(parent.height, height + 1);
    if (!parent.mapping) {
      ++parent.count;
      return true;
    }
    if (parent.expect_value) {
      parent.expect_value = false;
      ++parent.count;
      return true;
    }
    NodeRef key(store_.get(), node);
    bool duplicate = false;
    // Small mappings (most of them) compare their keys directly; larger ones index them by
    // hash. The hash slot stays empty until then.
    constexpr std::size_t kScanned = 16;
    std::size_t held = keys_.size() - parent.keys_base;
    std::size_t h = 0;
    if (held < kScanned) {
      bool text = key.kind() == NodeKind::Text;
      std::string_view view = text ? key.text() : std::string_view();
      for (std::size_t i = parent.keys_base; i < keys_.size() && !duplicate; ++i) {
        const TreeNode& other = store_->at(keys_[i].second);
        if (text && other.kind == NodeKind::Text) {
          duplicate = other.n == view.size() && std::memcmp(other.p, view.data(), view.size()) == 0;
        } else if (text == (other.kind == NodeKind::Text)) {
          duplicate = equal(NodeRef(store_.get(), keys_[i].second), key);
        }
      }
    } else {
      h = hash(key);
      if (!parent.index) {
        parent.index = std::make_unique<std::unordered_multimap<std::size_t, std::uint64_t>>();
        for (std::size_t i = parent.keys_base; i < keys_.size(); ++i) {
          NodeRef earlier(store_.get(), keys_[i].second);
          parent.index->emplace(hash(earlier), keys_[i].second);
        }
      }
      auto [first, last] = parent.index->equal_range(h);
      for (auto it = first; it != last && !duplicate; ++it) duplicate = equal(NodeRef(store_.get(), it->second), key);
      parent.index->emplace(h, node);
    }
    if (duplicate) return fail_at(duplicate_message(key), parent.mark, true);
    keys_.emplace_back(h, node);
    parent.expect_value = true;
    parent.key_is_scalar = key_is_scalar;
    if (key_is_scalar) {
      // A text key's node holds its text as written; other scalars were resolved from it.
      if (key.kind() == NodeKind::Text && key.text().size() == key_length) {
        parent.key = key.text();
      } else {
        parent.key_copy.assign(key_text, key_length);
        parent.key = {};
      }
    }
    return true;
  }

  static std::string duplicate_message(NodeRef key) {
    std::string what;
    switch (key.kind()) {
      case NodeKind::Null: what = "with null key"; break;
      case NodeKind::Bool: what = fmt::format("with key `{}`", key.boolean()); break;
      case NodeKind::Text: what = "with key " + text::quoted(key.text()); break;
      case NodeKind::Unsigned:
      case NodeKind::Negative:
      case NodeKind::Float: what = "with key " + number_text(key); break;
      default: what = "in YAML map"; break;
    }
    return "duplicate entry " + what;
  }

  void anchor(const yaml_char_t* name, std::uint64_t node) {
    if (!name) return;
    auto [it, inserted] = anchors_.try_emplace(reinterpret_cast<const char*>(name), node);
    if (!inserted) it->second = node;
    store_->anchored[node] = Anchored{};
  }

  bool on_scalar(const yaml_event_t& e, const Mark& mark) {
    std::uint64_t first = store_->count;
    std::uint64_t tags_before = tags_;
    nodes_ = add(nodes_, 1);
    weight_ = add(weight_, add(1, e.data.scalar.length));
    if (!scalar(e, mark)) return false;
    if (e.data.scalar.anchor) {
      anchor(e.data.scalar.anchor, first);
      Anchored& info = store_->anchored[first];
      info.nodes = 1;
      info.weight = add(1, e.data.scalar.length);
      info.has_tag = tags_ > tags_before;
      info.open = false;
    }
    return attach(first, -1, reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length, true);
  }

  bool on_start(const yaml_event_t& e, bool mapping, const Mark& mark) {
    nodes_ = add(nodes_, 1);
    weight_ = add(weight_, 1);
    if (depth_ >= static_cast<std::size_t>(kDepthBudget)) return recursion_at(mark);
    const yaml_char_t* anchor_name = mapping ? e.data.mapping_start.anchor : e.data.sequence_start.anchor;
    TagInfo tag = tag_of(mapping ? e.data.mapping_start.tag : e.data.sequence_start.tag);
    if (depth_ == open_.size()) open_.emplace_back();
    Open& o = open_[depth_];
    o.wrapper = kNone;
    if (tag.kind == TagClass::Local) {
      TreeNode w{NodeKind::Tagged};
      w.n = tag.index;
      o.wrapper = store_->push(w);
      ++tags_;
    }
    o.node = store_->push(TreeNode{mapping ? NodeKind::Mapping : NodeKind::Sequence});
    o.mapping = mapping;
    o.expect_value = false;
    o.key_is_scalar = false;
    o.mark = mark;
    o.count = 0;
    o.height = 0;
    o.keys_base = keys_.size();
    o.index.reset();
    o.anchor = kNone;
    o.nodes_at_start = nodes_ - 1;
    o.expansions_at_start = expansions_;
    o.weight_at_start = weight_ - 1;
    o.tags_at_start = tags_ - (o.wrapper != kNone ? 1 : 0);
    if (anchor_name) {
      o.anchor = o.wrapper != kNone ? o.wrapper : o.node;
      anchor(anchor_name, o.anchor);
      ++anchored_open_;
    }
    if (anchored_open_ > 0) marks_.emplace_back(o.node, mark);
    ++depth_;
    return true;
  }

  bool on_end() {
    Open& o = open_[--depth_];
    TreeNode& n = store_->at(o.node);
    n.end = store_->count;
    n.spare = static_cast<std::uint16_t>(o.height);
    if (o.count > std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
    n.n = static_cast<std::uint32_t>(o.count);
    if (o.wrapper != kNone) store_->at(o.wrapper).end = store_->count;
    keys_.resize(o.keys_base);
    o.index.reset();
    if (o.anchor != kNone) {
      Anchored& info = store_->anchored[o.anchor];
      info.nodes = nodes_ - o.nodes_at_start;
      info.expansions = expansions_ - o.expansions_at_start;
      info.weight = weight_ - o.weight_at_start;
      info.height = o.height;
      info.has_tag = tags_ > o.tags_at_start;
      info.open = false;
      --anchored_open_;
    }
    return attach(o.wrapper != kNone ? o.wrapper : o.node, o.height, nullptr, 0, false);
  }

  bool on_alias(std::uint64_t target) {
    const Anchored& info = store_->anchored.at(target);
    if (info.open) return cycle(target);
    expansions_ = add(expansions_, add(1, info.expansions));
    nodes_ = add(nodes_, info.nodes);
    weight_ = add(weight_, info.weight);
    // Checked before the repetition is read any further: nothing is copied for an alias,
    // but the records read from the tree would be.
    if (weight_ > weight_limit_) return repetition_exceeded();
    if (info.height >= 0 && depth_ + static_cast<std::uint64_t>(info.height) >= static_cast<std::uint64_t>(kDepthBudget)) {
      return recursion_at(first_at(target, static_cast<int>(kDepthBudget - depth_)).value_or(Mark{}));
    }
    TreeNode n{NodeKind::Alias};
    n.target = target;
    std::uint64_t node = store_->push(n);
    if (info.has_tag) ++tags_;
    return attach(node, info.height, nullptr, 0, false);
  }
};

std::expected<Tree, YamlError> Builder::run() {
  std::optional<YamlError> stop;  // what ended the reading of events early
  bool stream_ended = false;
  for (;;) {
    yaml_event_t event;
    if (!parser_.next(event)) {
      stop = parser_.error();
      break;
    }
    EventGuard guard{event};
    Mark mark = mark_of(event.start_mark);
    if (event.type == YAML_STREAM_END_EVENT) {
      stream_ended = true;
      break;
    }
    if (event.type == YAML_DOCUMENT_END_EVENT) break;
    switch (event.type) {
      case YAML_ALIAS_EVENT: {
        auto it = anchors_.find(reinterpret_cast<const char*>(event.data.alias.anchor));
        if (it == anchors_.end()) {
          stop = YamlError{"unknown anchor" + (at_start(mark) ? std::string() : " at " + at(mark)), mark};
          break;
        }
        ++events_;
        if (building_) on_alias(it->second);
        break;
      }
      case YAML_SCALAR_EVENT:
        ++events_;
        if (building_) {
          on_scalar(event, mark);
        } else if (event.data.scalar.anchor) {
          anchors_.try_emplace(reinterpret_cast<const char*>(event.data.scalar.anchor), kNone);
        }
        break;
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        ++events_;
        bool mapping = event.type == YAML_MAPPING_START_EVENT;
        if (building_) {
          on_start(event, mapping, mark);
        } else if (const yaml_char_t* name = mapping ? event.data.mapping_start.anchor : event.data.sequence_start.anchor) {
          anchors_.try_emplace(reinterpret_cast<const char*>(name), kNone);
        }
        // Nothing deeper can be built; reading further would only let libyaml's own stacks
        // grow with the nesting.
        if (++nesting_ > kDepthBudget) break;
        continue;
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        ++events_;
        --nesting_;
        if (building_) on_end();
        break;
      default:  // stream and document starts carry nothing for the tree
        break;
    }
    if (stop || nesting_ > kDepthBudget) break;
  }

  // The old limits count per event of the whole document, known only now: a failure that
  // came after they were exceeded gives way to them.
  std::uint64_t limit = times(kRepetitionFactor, events_);
  std::uint64_t nodes = failure_ ? failed_nodes_ : nodes_;
  std::uint64_t expansions = failure_ ? failed_expansions_ : expansions_;
  if (nodes > limit || expansions > limit) return std::unexpected(YamlError{"repetition limit exceeded", std::nullopt});
  if (failure_) return std::unexpected(std::move(*failure_));
  if (!root_done_) {
    if (stop) return std::unexpected(std::move(*stop));
    if (events_ == 0 && stream_ended) {
      // No document at all (empty text, comments only): one null node.
      store_->push(TreeNode{NodeKind::Null});
      return Tree(std::move(store_));
    }
    return std::unexpected(YamlError{"unexpected end of the YAML document", std::nullopt});
  }
  if (stop) return std::unexpected(std::move(*stop));
  if (!stream_ended) {
    yaml_event_t event;
    bool further = true;
    if (parser_.next(event)) {
      further = event.type != YAML_STREAM_END_EVENT;
      yaml_event_delete(&event);
    } else {
      (void)parser_.error();  // only for a memory failure, which is no further document
    }
    if (further) {
      return std::unexpected(
          YamlError{"deserializing from YAML containing more than one document is not supported", std::nullopt});
    }
  }
  return Tree(std::move(store_));
}

// Owning trees into compact ones, for readers handed a YamlValue.
void convert(const YamlValue& value, TreeStore& store) {
  struct Visitor {
    TreeStore& store;
    void operator()(const Null&) const { store.push(TreeNode{NodeKind::Null}); }
    void operator()(bool b) const {
      TreeNode n{NodeKind::Bool};
      n.flag = b ? 1 : 0;
      store.push(n);
    }
    void operator()(std::uint64_t u) const {
      TreeNode n{NodeKind::Unsigned};
      n.u = u;
      store.push(n);
    }
    void operator()(std::int64_t i) const {
      TreeNode n{NodeKind::Negative};
      n.i = i;
      store.push(n);
    }
    void operator()(double f) const {
      TreeNode n{NodeKind::Float};
      n.f = f;
      store.push(n);
    }
    void operator()(const std::string& s) const {
      if (s.size() > std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
      TreeNode n{NodeKind::Text};
      n.n = static_cast<std::uint32_t>(s.size());
      n.p = s.data();
      store.push(n);
    }
    void operator()(const Sequence& items) const {
      std::uint64_t at = store.push(TreeNode{NodeKind::Sequence});
      for (const YamlValue& item : items) convert(item, store);
      store.at(at).n = static_cast<std::uint32_t>(items.size());
      store.at(at).end = store.count;
    }
    void operator()(const Mapping& entries) const {
      std::uint64_t at = store.push(TreeNode{NodeKind::Mapping});
      for (const auto& [k, v] : entries) {
        convert(k, store);
        convert(v, store);
      }
      store.at(at).n = static_cast<std::uint32_t>(entries.size());
      store.at(at).end = store.count;
    }
    void operator()(const Tagged& t) const {
      TreeNode w{NodeKind::Tagged};
      w.n = static_cast<std::uint32_t>(store.tags.size());
      store.tags.push_back(t.tag);
      std::uint64_t at = store.push(w);
      convert(*t.node, store);
      store.at(at).end = store.count;
    }
  };
  std::visit(Visitor{store}, value.value);
}

}  // namespace

Tree::Tree() : store_(std::make_unique<TreeStore>()) { store_->push(TreeNode{NodeKind::Null}); }
Tree::Tree(std::unique_ptr<TreeStore> store) : store_(std::move(store)) {}
Tree::~Tree() = default;
Tree::Tree(Tree&&) noexcept = default;
Tree& Tree::operator=(Tree&&) noexcept = default;

std::expected<Tree, YamlError> Tree::parse(std::string_view text) {
  // Editors may save a byte order mark. libyaml skips one only while it detects the encoding
  // itself, which the parser does not let it do (an artefact is UTF-8), so the mark would
  // start the first line one column in and split the document. It is dropped here instead,
  // and with it every position, byte offsets too, counts from the byte after it, as the
  // verdict reader counts. Only one mark is dropped; a second stays for libyaml to judge.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  Parser parser(text);
  Builder builder(text, parser);
  return builder.run();
}

Tree Tree::from(const YamlValue& value) {
  auto store = std::make_unique<TreeStore>();
  convert(value, *store);
  return Tree(std::move(store));
}

}  // namespace yaml
