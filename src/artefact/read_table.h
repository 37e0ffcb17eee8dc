#pragma once
// The machinery behind read_record: each record declares its keys once, in a table of
// fields (key, member, presence); the member's type picks the reader of its kind.
// Only the files that hold record tables include this.

#include <array>
#include <bitset>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "artefact/read.h"
#include "artefact/records.h"
#include "yaml/describe.h"
#include "yaml/tree.h"
#include "yaml/value.h"

namespace artefact::table {

enum class Presence {
  Required,   // absent: "missing field"
  Optional,   // absent or untagged null: none
  Defaulted,  // absent: the member's initial value
};

template <auto Member>
struct Field {
  std::string_view key;
  Presence presence;
};

template <auto Member>
constexpr Field<Member> field(std::string_view key, Presence presence) {
  return {key, presence};
}

template <auto Member>
constexpr auto member_of(const Field<Member>&) {
  return Member;
}

/// Specialised for every record: `static constexpr std::string_view name` (as in
/// "struct {name}") and `static constexpr auto fields`, a tuple of Field in key order.
template <class R>
struct Record;

using Error = std::optional<std::string>;

/// Reads record R from a node into `out` (which starts as R{}).
template <class R>
Error read_table_into(yaml::NodeRef node, R& out);

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// ---------------------------------------------------------------------------------------
// Readers by kind. Each fills `out` or returns the failure message.

using yaml::NodeKind;
using yaml::NodeRef;

Error read(NodeRef node, std::string& out);
Error read(NodeRef node, bool& out);
Error read(NodeRef node, std::uint32_t& out);
Error read(NodeRef node, std::uint64_t& out);
Error read(NodeRef node, double& out);
/// FactorValue: tags are not stripped, and none may appear anywhere in the value.
Error read(NodeRef node, FactorValue& out);
/// Objective: a word as text, or as the tag of an empty node.
Error read(NodeRef node, Objective& out);
/// The raw node, tags and all (the stepper), copied out of the tree; never fails.
Error read(NodeRef node, yaml::YamlValue& out);

/// A sub-record.
template <class R>
  requires std::is_class_v<R>
Error read(NodeRef node, R& out) {
  return read_table_into<R>(node, out);
}

/// A list: null reads as empty; the first failing element ends it.
template <class K>
Error read(NodeRef node, std::vector<K>& out) {
  NodeRef bare = node.stripped();
  if (bare.is_null()) return std::nullopt;
  if (bare.kind() != NodeKind::Sequence) return yaml::invalid_type(bare, "a sequence");
  out.reserve(bare.size());
  for (NodeRef item : bare) {
    out.emplace_back();
    if (Error e = read(item, out.back())) return e;
  }
  return std::nullopt;
}

/// Reads the entries of a mapping keyed by text, passing each (name, value node) on.
template <class Add>
Error read_named_entries(NodeRef node, std::string_view wanted, Add add) {
  NodeRef bare = node.stripped();
  if (bare.is_null()) return std::nullopt;
  if (bare.kind() != NodeKind::Mapping) return yaml::invalid_type(bare, wanted);
  for (auto it = bare.begin(); it != bare.end();) {
    NodeRef key = (*it).stripped();
    ++it;
    NodeRef value = *it;
    ++it;
    if (key.kind() != NodeKind::Text) return yaml::invalid_type(key, "a string");
    if (Error e = add(key.text(), value)) return e;
  }
  return std::nullopt;
}

/// A name map: ordered by name; a repeated name (tags on keys) replaces the earlier value.
template <class K>
Error read(NodeRef node, NameMap<K>& out) {
  return read_named_entries(node, "a map", [&](std::string_view name, NodeRef value) -> Error {
    K item{};
    if (Error e = read(value, item)) return e;
    out.insert_or_assign(std::string(name), std::move(item));
    return std::nullopt;
  });
}

/// A StatedOrder: document order, names kept as they repeat.
template <class K>
Error read(NodeRef node, StatedOrder<K>& out) {
  return read_named_entries(node, "a mapping", [&](std::string_view name, NodeRef value) -> Error {
    K item{};
    if (Error e = read(value, item)) return e;
    out.emplace_back(std::string(name), std::move(item));
    return std::nullopt;
  });
}

// ---------------------------------------------------------------------------------------
// Reading a record from its table.

template <class R, auto Member>
Error read_field(const Field<Member>& f, R& out, NodeRef value) {
  auto& member = out.*Member;
  using M = std::remove_reference_t<decltype(member)>;
  if constexpr (is_optional<M>::value) {
    if (f.presence == Presence::Optional && value.is_null()) return std::nullopt;  // untagged null only
    member.emplace();
    return read(value, *member);
  } else {
    return read(value, member);
  }
}

template <class Tuple, std::size_t... I>
constexpr auto keys_of(const Tuple& fields, std::index_sequence<I...>) {
  return std::array<std::string_view, sizeof...(I)>{std::get<I>(fields).key...};
}

template <class Tuple, std::size_t... I>
constexpr auto presences_of(const Tuple& fields, std::index_sequence<I...>) {
  return std::array<Presence, sizeof...(I)>{std::get<I>(fields).presence...};
}

template <class R, class Tuple, std::size_t... I>
constexpr bool optional_members_agree(const Tuple& fields, std::index_sequence<I...>) {
  return ((is_optional<std::remove_cvref_t<decltype(std::declval<R&>().*member_of(std::get<I>(fields)))>>::value ==
           (std::get<I>(fields).presence == Presence::Optional)) &&
          ...);
}

template <class R>
Error read_table_into(NodeRef node, R& out) {
  constexpr auto& fields = Record<R>::fields;
  constexpr std::size_t n = std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;
  constexpr auto keys = keys_of(fields, std::make_index_sequence<n>{});
  constexpr auto presences = presences_of(fields, std::make_index_sequence<n>{});
  // Optional members are exactly the optional fields: a table that disagrees does not build.
  static_assert(optional_members_agree<R>(fields, std::make_index_sequence<n>{}));

  NodeRef bare = node.stripped();
  std::bitset<n> seen;
  if (bare.kind() == NodeKind::Mapping) {
    for (auto it = bare.begin(); it != bare.end();) {
      NodeRef key = (*it).stripped();
      ++it;
      NodeRef value = *it;
      ++it;
      if (key.kind() != NodeKind::Text) return yaml::invalid_type(key, "field identifier");
      std::string_view name = key.text();
      std::size_t i = 0;
      while (i < n && keys[i] != name) ++i;
      if (i == n) continue;  // unknown keys pass unexamined
      if (seen[i]) return "duplicate field `" + std::string(name) + "`";
      seen[i] = true;
      Error e;
      [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((i == I ? (e = read_field(std::get<I>(fields), out, value), 0) : 0), ...);
      }(std::make_index_sequence<n>{});
      if (e) return e;
    }
  } else if (!bare.is_null()) {
    return yaml::invalid_type(bare, "struct " + std::string(Record<R>::name));
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (presences[i] == Presence::Required && !seen[i]) return "missing field `" + std::string(keys[i]) + "`";
  }
  return std::nullopt;
}

template <class R>
std::expected<R, std::string> read_table(NodeRef node) {
  R out{};
  if (Error e = read_table_into<R>(node, out)) return std::unexpected(std::move(*e));
  return out;
}

// Every record with a key table.
#define ZINTU_FOR_EACH_RECORD(X)                                                              \
  X(Execution) X(Statistics) X(FailureDistributionEntry) X(InputPresentation) X(Latency)     \
  X(Cost) X(CriterionTally) X(StandingsBlock) X(StandingsRow) X(ObservedExemplar)             \
  X(ExploreArtefact) X(OptimizeIteration) X(Convergence) X(OptimizeArtefact)

// Instantiated once, in the file that holds the record's table, so a record read inside
// another one needs only this declaration.
#define ZINTU_RECORD_READERS(R)                        \
  extern template Error read_table_into(NodeRef, R&); \
  extern template std::expected<R, std::string> read_table(NodeRef);
ZINTU_FOR_EACH_RECORD(ZINTU_RECORD_READERS)
#undef ZINTU_RECORD_READERS

}  // namespace artefact::table

namespace artefact {

template <class R>
std::expected<R, std::string> read_record(yaml::NodeRef node) {
  return table::read_table<R>(node);
}


}  // namespace artefact
