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

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// ---------------------------------------------------------------------------------------
// Readers by kind. Each fills `out` or returns the failure message.

Error read(const yaml::YamlValue& node, std::string& out);
Error read(const yaml::YamlValue& node, bool& out);
Error read(const yaml::YamlValue& node, std::uint32_t& out);
Error read(const yaml::YamlValue& node, std::uint64_t& out);
Error read(const yaml::YamlValue& node, double& out);
/// FactorValue: tags are not stripped, and none may appear anywhere in the value.
Error read(const yaml::YamlValue& node, FactorValue& out);
/// Objective: a word as text, or as the tag of an empty node.
Error read(const yaml::YamlValue& node, Objective& out);
/// The raw node, tags and all (the stepper); never fails.
Error read(const yaml::YamlValue& node, yaml::YamlValue& out);

/// A sub-record.
template <class R>
  requires std::is_class_v<R>
Error read(const yaml::YamlValue& node, R& out) {
  auto record = read_record<R>(node);
  if (!record) return std::move(record.error());
  out = std::move(*record);
  return std::nullopt;
}

/// A list: null reads as empty; the first failing element ends it.
template <class K>
Error read(const yaml::YamlValue& node, std::vector<K>& out) {
  const yaml::YamlValue& bare = yaml::YamlValue::strip_tags(node);
  if (bare.is_null()) return std::nullopt;
  const auto* items = std::get_if<yaml::Sequence>(&bare.value);
  if (!items) return yaml::invalid_type(bare, "a sequence");
  out.reserve(items->size());
  for (const yaml::YamlValue& item : *items) {
    out.emplace_back();
    if (Error e = read(item, out.back())) return e;
  }
  return std::nullopt;
}

/// Reads the entries of a mapping keyed by text, passing each (name, value node) on.
template <class Add>
Error read_named_entries(const yaml::YamlValue& node, std::string_view wanted, Add add) {
  const yaml::YamlValue& bare = yaml::YamlValue::strip_tags(node);
  if (bare.is_null()) return std::nullopt;
  const auto* entries = std::get_if<yaml::Mapping>(&bare.value);
  if (!entries) return yaml::invalid_type(bare, wanted);
  for (const auto& [key, value] : *entries) {
    const yaml::YamlValue& bare_key = yaml::YamlValue::strip_tags(key);
    const auto* name = std::get_if<std::string>(&bare_key.value);
    if (!name) return yaml::invalid_type(bare_key, "a string");
    if (Error e = add(*name, value)) return e;
  }
  return std::nullopt;
}

/// A name map: ordered by name; a repeated name (tags on keys) replaces the earlier value.
template <class K>
Error read(const yaml::YamlValue& node, NameMap<K>& out) {
  return read_named_entries(node, "a map", [&](const std::string& name, const yaml::YamlValue& value) -> Error {
    K item{};
    if (Error e = read(value, item)) return e;
    out.insert_or_assign(name, std::move(item));
    return std::nullopt;
  });
}

/// A StatedOrder: document order, names kept as they repeat.
template <class K>
Error read(const yaml::YamlValue& node, StatedOrder<K>& out) {
  return read_named_entries(node, "a mapping", [&](const std::string& name, const yaml::YamlValue& value) -> Error {
    K item{};
    if (Error e = read(value, item)) return e;
    out.emplace_back(name, std::move(item));
    return std::nullopt;
  });
}

// ---------------------------------------------------------------------------------------
// Reading a record from its table.

template <class R, auto Member>
Error read_field(const Field<Member>& f, R& out, const yaml::YamlValue& value) {
  auto& member = out.*Member;
  using M = std::remove_reference_t<decltype(member)>;
  if constexpr (is_optional<M>::value) {
    if (f.presence == Presence::Optional && value.is_null()) return std::nullopt;  // untagged null only
    typename M::value_type item{};
    if (Error e = read(value, item)) return e;
    member = std::move(item);
    return std::nullopt;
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
std::expected<R, std::string> read_table(const yaml::YamlValue& node) {
  constexpr auto& fields = Record<R>::fields;
  constexpr std::size_t n = std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;
  constexpr auto keys = keys_of(fields, std::make_index_sequence<n>{});
  constexpr auto presences = presences_of(fields, std::make_index_sequence<n>{});
  // Optional members are exactly the optional fields: a table that disagrees does not build.
  static_assert(optional_members_agree<R>(fields, std::make_index_sequence<n>{}));

  const yaml::YamlValue& bare = yaml::YamlValue::strip_tags(node);
  R out{};
  std::bitset<n> seen;
  if (const auto* entries = std::get_if<yaml::Mapping>(&bare.value)) {
    for (const auto& [key, value] : *entries) {
      const yaml::YamlValue& bare_key = yaml::YamlValue::strip_tags(key);
      const auto* name = std::get_if<std::string>(&bare_key.value);
      if (!name) return std::unexpected(yaml::invalid_type(bare_key, "field identifier"));
      std::size_t i = 0;
      while (i < n && keys[i] != *name) ++i;
      if (i == n) continue;  // unknown keys pass unexamined
      if (seen[i]) return std::unexpected("duplicate field `" + *name + "`");
      seen[i] = true;
      Error e;
      [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((i == I ? (e = read_field(std::get<I>(fields), out, value), 0) : 0), ...);
      }(std::make_index_sequence<n>{});
      if (e) return std::unexpected(std::move(*e));
    }
  } else if (!bare.is_null()) {
    return std::unexpected(yaml::invalid_type(bare, "struct " + std::string(Record<R>::name)));
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (presences[i] == Presence::Required && !seen[i]) {
      return std::unexpected("missing field `" + std::string(keys[i]) + "`");
    }
  }
  return out;
}

}  // namespace artefact::table

namespace artefact {

template <class R>
std::expected<R, std::string> read_record(const yaml::YamlValue& node) {
  return table::read_table<R>(node);
}

// Instantiated once, in the file that holds the record's table.
extern template std::expected<Execution, std::string> read_record(const yaml::YamlValue&);
extern template std::expected<Statistics, std::string> read_record(const yaml::YamlValue&);
extern template std::expected<FailureDistributionEntry, std::string> read_record(const yaml::YamlValue&);
extern template std::expected<InputPresentation, std::string> read_record(const yaml::YamlValue&);
extern template std::expected<Latency, std::string> read_record(const yaml::YamlValue&);
extern template std::expected<Cost, std::string> read_record(const yaml::YamlValue&);
extern template std::expected<CriterionTally, std::string> read_record(const yaml::YamlValue&);
extern template std::expected<StandingsBlock, std::string> read_record(const yaml::YamlValue&);
extern template std::expected<StandingsRow, std::string> read_record(const yaml::YamlValue&);
extern template std::expected<ObservedExemplar, std::string> read_record(const yaml::YamlValue&);
extern template std::expected<ExploreArtefact, std::string> read_record(const yaml::YamlValue&);
extern template std::expected<OptimizeIteration, std::string> read_record(const yaml::YamlValue&);
extern template std::expected<Convergence, std::string> read_record(const yaml::YamlValue&);
extern template std::expected<OptimizeArtefact, std::string> read_record(const yaml::YamlValue&);

}  // namespace artefact
