/*
 * Explicit instantiations of the shared artefact collector for exploration and optimization
 * records, built from the template in html/collect.h.
 */
#include "html/collect.h"

#include "artefact/records.h"

namespace html {

template std::expected<Collected<artefact::ExploreArtefact>, IoError>
collect_yaml_documents<artefact::ExploreArtefact>(const std::string&, std::string_view);
template std::expected<Collected<artefact::OptimizeArtefact>, IoError>
collect_yaml_documents<artefact::OptimizeArtefact>(const std::string&, std::string_view);

}  // namespace html
