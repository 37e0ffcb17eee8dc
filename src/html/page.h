#pragma once
// The frame of every report page: head with the inline stylesheet, title header, footer.

#include <string>
#include <string_view>

#include "html/sink.h"

namespace html {

/// The stylesheet every page carries, one line; its class names are what the widgets write.
std::string_view shared_stylesheet();

/// Appends everything up to and including "<main>\n"; `title` is escaped, `extra_css` (the
/// report's own rules) is inserted right after the shared stylesheet as it stands.
void append_page_start(html::Page& page, std::string_view title, std::string_view extra_css);

/// Appends the footer with `footer_time` as it stands and closes the document.
void append_page_end(html::Page& page, std::string_view footer_time);

/// Appends the footer with the generation time this environment asks for (see zone::footer_time).
void append_page_end(html::Page& page);

}  // namespace html
