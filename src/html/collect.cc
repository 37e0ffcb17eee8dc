#include "artefact/read.h"
#include "artefact/records.h"
#include "html/discovery.h"
#include "measure/records.h"
#include "yaml/value.h"

namespace html {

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
      auto skip = [&](SkipReason reason) {
        out.skipped.push_back(SkippedArtefact{std::move(reason), display_path(file), schema});
      };
      auto text = read_text(file);
      if (!text) {
        skip(SkipUnreadable{text.error().text()});
        continue;
      }
      auto doc = yaml::YamlValue::parse(*text);
      if (!doc) {
        SkipInvalidYaml r{doc.error().message, std::nullopt};
        if (doc.error().position) r.position = std::pair{doc.error().position->line, doc.error().position->column};
        skip(std::move(r));
        continue;
      }
      const yaml::YamlValue& top = yaml::YamlValue::strip_tags(*doc);
      const yaml::YamlValue* version = top.find("schemaVersion");
      const std::string* stated = nullptr;
      if (version) stated = std::get_if<std::string>(&yaml::YamlValue::strip_tags(*version).value);
      if (!stated) {
        skip(SkipWrongSchema{std::nullopt});
        continue;
      }
      if (*stated != tag) {
        skip(SkipWrongSchema{*stated});
        continue;
      }
      auto record = artefact::read_record<R>(*doc);
      if (!record) {
        skip(SkipInvalidDocument{record.error()});
        continue;
      }
      out.records.push_back(std::move(*record));
    }
  }
  return out;
}

template std::expected<Collected<artefact::ExploreArtefact>, IoError>
collect_yaml_documents<artefact::ExploreArtefact>(const std::string&, std::string_view);
template std::expected<Collected<artefact::OptimizeArtefact>, IoError>
collect_yaml_documents<artefact::OptimizeArtefact>(const std::string&, std::string_view);
template std::expected<Collected<measure::BaselineArtefact>, IoError>
collect_yaml_documents<measure::BaselineArtefact>(const std::string&, std::string_view);

}  // namespace html
