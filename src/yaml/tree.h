#pragma once
// The compact form of a parsed YAML document that the record readers walk: one arena of
// fixed-size nodes in document order, texts viewed in the artefact's own text where they
// stand there unchanged, and an alias kept as a reference to its anchored node instead of a
// copy. YamlValue (value.h) is the owning form of the same tree for callers that keep a
// node, such as the optimization record's stepper.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "yaml/value.h"

namespace yaml {

class Tree;
struct TreeStore;

enum class NodeKind : std::uint8_t { Null, Bool, Unsigned, Negative, Float, Text, Sequence, Mapping, Tagged, Alias };

/// One node of a Tree, never an alias (aliases are followed when a reference is made).
class NodeRef {
 public:
  /// The node at `index` of a tree's store, or the anchored node it aliases.
  NodeRef(const TreeStore* store, std::uint64_t index);

  NodeKind kind() const;
  bool is_null() const { return kind() == NodeKind::Null; }
  bool boolean() const;
  std::uint64_t unsigned_value() const;
  std::int64_t negative_value() const;
  double float_value() const;
  std::string_view text() const;
  /// A tagged node's tag text (as written, without its first "!") and the node it tags.
  std::string_view tag() const;
  NodeRef inner() const;
  /// The node inside every tag layer around it.
  NodeRef stripped() const;

  /// Elements of a sequence, or keys and values of a mapping in turn.
  class Iterator {
   public:
    Iterator(const TreeStore* store, std::uint64_t index) : store_(store), index_(index) {}
    NodeRef operator*() const { return NodeRef(store_, index_); }
    Iterator& operator++();
    bool operator!=(const Iterator& other) const { return index_ != other.index_; }

   private:
    const TreeStore* store_;
    std::uint64_t index_;
  };
  /// A sequence's elements; a mapping's keys and values, alternating.
  Iterator begin() const;
  Iterator end() const;
  /// Elements of a sequence, entries of a mapping.
  std::uint64_t size() const;

  /// Value of the first entry whose key is the untagged text `key` (this node must be a mapping).
  std::optional<NodeRef> find(std::string_view key) const;

  /// The owning form of this node and everything below it, aliases copied out.
  YamlValue to_value() const;

  const TreeStore* store() const { return store_; }
  std::uint64_t index() const { return index_; }

 private:
  const TreeStore* store_;
  std::uint64_t index_;
};

/// Node equality as for duplicate keys (YamlValue's operator==).
bool equal(NodeRef a, NodeRef b);

class Tree {
 public:
  /// Parses one whole artefact text, by the same rules and with the same messages as
  /// YamlValue::parse. The text must outlive the tree: texts are viewed in it. One leading
  /// UTF-8 byte order mark is skipped, and positions count from the byte after it.
  static std::expected<Tree, YamlError> parse(std::string_view text);
  /// The compact form of an owning tree; `value` must outlive the result.
  static Tree from(const YamlValue& value);

  Tree();
  ~Tree();
  Tree(Tree&&) noexcept;
  Tree& operator=(Tree&&) noexcept;

  NodeRef root() const { return NodeRef(store_.get(), 0); }

  /// A tree over a filled store (the parser's and the converter's).
  explicit Tree(std::unique_ptr<TreeStore> store);

 private:
  std::unique_ptr<TreeStore> store_;
};

}  // namespace yaml
