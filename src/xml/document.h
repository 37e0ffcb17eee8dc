#pragma once
// A strict, read-only, namespace-aware XML 1.0 document tree (no DTD support at all).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace xml {

/// The URI the 'xml' prefix is always bound to.
inline constexpr std::string_view xml_namespace_uri = "http://www.w3.org/XML/1998/namespace";
/// The URI of namespace declarations themselves; no prefix may be bound to it.
inline constexpr std::string_view xmlns_namespace_uri = "http://www.w3.org/2000/xmlns/";

/// The first well-formedness problem of a text, as shown to users (usually ending in "at row:column").
struct Error {
  std::string message;
};

struct Tree;

/// One attribute after namespace expansion and value normalisation.
struct Attribute {
  std::string_view local_name;
  std::string_view namespace_uri;  // empty: no namespace
  std::string_view value;
};

class Element;

/// The element children of an element, in document order.
class Children {
 public:
  class iterator {
   public:
    using value_type = Element;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    iterator(const Tree* tree, std::uint32_t index, std::uint32_t limit) : tree_(tree), index_(index), limit_(limit) {}
    Element operator*() const;
    iterator& operator++();
    iterator operator++(int) {
      iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const iterator& other) const { return index_ == other.index_; }

   private:
    const Tree* tree_ = nullptr;
    std::uint32_t index_ = 0xFFFFFFFFu;
    std::uint32_t limit_ = 0;  // one past the parent's last descendant
  };

  Children(const Tree* tree, std::uint32_t first, std::uint32_t limit) : tree_(tree), first_(first), limit_(limit) {}
  iterator begin() const { return {tree_, first_, limit_}; }
  iterator end() const { return {tree_, 0xFFFFFFFFu, limit_}; }

 private:
  const Tree* tree_;
  std::uint32_t first_;
  std::uint32_t limit_;
};

/// A handle on one element; valid while its Document lives (moving the Document keeps it valid).
class Element {
 public:
  Element(const Tree* tree, std::uint32_t index) : tree_(tree), index_(index) {}

  std::string_view local_name() const;
  /// Empty when the element is in no namespace.
  std::string_view namespace_uri() const;
  /// The value of the attribute with this local name among the attributes without a namespace.
  std::optional<std::string_view> attribute(std::string_view local_name) const;
  Children children() const;

  /// Every attribute except namespace declarations, in document order.
  std::size_t attribute_count() const;
  Attribute attribute_at(std::size_t i) const;

 private:
  const Tree* tree_;
  std::uint32_t index_;
};

class Document {
 public:
  /// Parses a whole text, keeping a copy of it; refuses any document type declaration.
  /// Linear in the text, and never recursive, so nesting depth is bounded by memory only.
  static std::expected<Document, Error> parse(std::string_view text);
  /// The same for a text the document takes over, so that nothing is copied: names and
  /// values are views into it.
  static std::expected<Document, Error> parse_owned(std::string&& text);
  /// The same for a text the caller keeps, unchanged, for as long as the document lives.
  static std::expected<Document, Error> parse_view(std::string_view text);

  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  Element root() const;

 private:
  explicit Document(std::unique_ptr<Tree> tree);
  static std::expected<Document, Error> parse_tree(std::unique_ptr<Tree> tree);
  std::unique_ptr<Tree> tree_;
};

}  // namespace xml
