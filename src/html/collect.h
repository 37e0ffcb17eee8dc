#pragma once
// The definition of collect_yaml_documents (declared in html/discovery.h). A record module
// includes this and instantiates it for its own record type, so html needs to know no record
// module above it.

#include <cerrno>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "artefact/read.h"
#include "html/discovery.h"
#include "yaml/tree.h"

namespace html {

namespace collect_detail {

// One artefact file to its record, or to the reason it is skipped.
template <class R>
std::variant<R, SkipReason> read_artefact(const std::string& file, std::string_view tag) {
  auto text = read_text(file);
  if (!text) return SkipUnreadable{text.error().text()};
  auto doc = yaml::Tree::parse(text->view());
  if (!doc) {
    SkipInvalidYaml r{doc.error().message, std::nullopt};
    if (doc.error().position) r.position = std::pair{doc.error().position->line, doc.error().position->column};
    return r;
  }
  yaml::NodeRef top = doc->root().stripped();
  std::optional<yaml::NodeRef> version = top.find("schemaVersion");
  if (version) version = version->stripped();
  if (!version || version->kind() != yaml::NodeKind::Text) return SkipWrongSchema{std::nullopt};
  if (version->text() != tag) return SkipWrongSchema{std::string(version->text())};
  auto record = artefact::read_record<R>(doc->root());
  if (!record) return SkipInvalidDocument{record.error()};
  return std::move(*record);
}

}  // namespace collect_detail

template <class R>
std::expected<Collected<R>, IoError> collect_yaml_documents(const std::string& dir, std::string_view tag) {
  auto services = sorted_entries(dir);
  if (!services) return std::unexpected(services.error());
  Collected<R> out;
  const std::string schema(tag);
  for (const auto& service : *services) {
    if (!is_directory(service)) continue;
    auto files = sorted_entries(service);
    if (!files) return std::unexpected(files.error());
    for (const auto& file : *files) {
      if (!has_extension(file, "yaml")) continue;
      std::optional<SkipReason> reason;
      try {
        auto result = collect_detail::read_artefact<R>(file, tag);
        if (auto* record = std::get_if<R>(&result)) {
          out.records.push_back(std::move(*record));
        } else {
          reason = std::move(std::get<SkipReason>(result));
        }
      } catch (const std::bad_alloc&) {
        // Whatever this one file took is released by now; the run goes on without it.
        reason = SkipUnreadable{IoError{ENOMEM}.text()};
      }
      if (reason) out.skipped.push_back(SkippedArtefact{std::move(*reason), display_path(file), schema});
    }
  }
  return out;
}

}  // namespace html
