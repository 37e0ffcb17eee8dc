/*
 * Builds the shell every report page shares: the document head with one inline stylesheet, the
 * page header, and the footer. append_page_start opens body and main, the report writes its
 * content, and append_page_end closes main, body and html, so the two must be called in that order
 * around the content. The stylesheet constant holds the palette as custom properties and the
 * classes the renderers emit, including the strip-, mark- and pt/tip classes used by the latency
 * block and the grid rules for criterion and input panels. The build must define ZINTU_VERSION,
 * which is baked into the footer text.
 */
#include "html/page.h"

#include "html/format.h"
#include "zone/zone.h"

#ifndef ZINTU_VERSION
#error "ZINTU_VERSION must come from the build"
#endif

namespace html {

namespace {

// One line on purpose: every page carries it byte for byte, and reports append their own
// rules directly after it. The panel tracks read --pc-columns without a fallback, so an
// element that lost its column count breaks visibly instead of guessing.
constexpr std::string_view kStylesheet =
    // Palette
    ":root{--pass-color:#2e7d32;--fail-color:#c62828;--advisory-color:#f9a825;"
    "--border-color:#dee2e6;--bg-light:#f8f9fa;--bg-white:#ffffff;--text-color:#212529;"
    "--text-muted:#6c757d;--accent-color:#009ed6;--tail-color:#e65100;--select-color:#adb5bd;"
    "--na-color:#b3b9c0}"
    // Page and elements
    "*{box-sizing:border-box;margin:0;padding:0}"
    "@media (prefers-reduced-motion:no-preference){html{scroll-behavior:smooth}}"
    "body{font-family:-apple-system,BlinkMacSystemFont,'Segoe UI',Roboto,sans-serif;"
    "color:var(--text-color);background:var(--bg-light);line-height:1.5;padding:2rem}"
    "header,main,footer{max-width:1200px;margin-left:auto;margin-right:auto}"
    "h1{font-size:1.5rem;margin-bottom:1rem}"
    "h2{font-size:1.15rem;margin-top:1.5rem;margin-bottom:0.5rem;padding-bottom:0.25rem;"
    "border-bottom:2px solid var(--border-color)}"
    "h3{font-size:0.95rem;color:var(--text-muted);margin-top:1rem;margin-bottom:0.4rem}"
    "table{width:100%;border-collapse:collapse;background:var(--bg-white);font-size:0.875rem;"
    "margin-bottom:1rem}"
    "th,td{text-align:left;padding:0.4rem 0.6rem;border:1px solid var(--border-color);"
    "vertical-align:top}"
    "th{background:var(--bg-light);font-weight:600}"
    "td.num,td.rank{text-align:right;width:1%;white-space:nowrap}"
    "pre{white-space:pre-wrap;overflow-wrap:anywhere;word-break:break-all;"
    "background:var(--bg-light);border:1px solid var(--border-color);border-radius:3px;"
    "font-size:0.75rem;max-width:72ch;padding:0.4rem 0.6rem;margin:0.25rem 0}"
    ".muted,.empty{color:var(--text-muted)}"
    ".legend{font-size:0.8rem;color:var(--text-muted);margin-top:0.25rem;margin-bottom:0.5rem}"
    ".timestamp{color:var(--text-muted);font-size:0.8rem;margin-top:1.5rem}"
    // Badges, bars, values
    ".badge{display:inline-block;padding:0 0.4rem;border-radius:3px;font-size:0.75rem}"
    ".badge.ok{color:var(--pass-color);background:#e8f5e9}"
    ".badge.flagged{color:var(--advisory-color);background:#fff8e1}"
    // Not the failure red: an undelivered sample is not a failed assertion.
    ".badge.delivery{color:var(--advisory-color);background:#fff8e1}"
    ".badge.optional,.badge.partial-credit{color:#3d5a7a;background:#e8eef5;"
    "border:1px solid #b9c9da}"
    ".cfg-badge{display:inline-flex;align-items:center;justify-content:center;width:1.15rem;"
    "height:1.15rem;border-radius:50%;background:var(--text-color);color:#ffffff;"
    "font-weight:700;font-size:0.7rem;margin-right:0.35rem;flex-shrink:0}"
    ".bar-track{display:inline-block;width:90px;height:8px;background:var(--bg-light);"
    "border:1px solid var(--border-color);border-radius:4px;vertical-align:middle;"
    "overflow:hidden}"
    ".bar-track.narrow{width:60px}"
    ".bar-fill{display:block;height:100%;border-radius:4px}"
    ".bar-fill.pass{background:var(--pass-color)}"
    ".bar-fill.muted{background:var(--text-muted)}"
    "pre.diff .add{color:#00618a;background:#e6f4fa}"
    "pre.diff .del{color:var(--text-muted);text-decoration:line-through}"
    "pre.diff .fold{color:var(--text-muted);font-style:italic}"
    ".factor-list summary{cursor:pointer}"
    ".factor-list dl{margin-top:0.25rem;margin-left:0.75rem;font-size:0.8rem}"
    ".factor-list dt{float:left;clear:left;margin-right:0.4rem;color:var(--text-muted)}"
    ".factor-list.base-config{margin-top:0.35rem;margin-bottom:0.6rem;font-size:0.875rem}"
    ".base-tag{color:var(--text-muted);font-size:0.75rem;font-style:italic}"
    "details.long-value>summary{list-style:none;cursor:pointer}"
    "details.long-value>summary::-webkit-details-marker{display:none}"
    // The halo is the stroke, painted under the fill so the tip stays legible over lines.
    ".pt .tip{visibility:hidden;font-size:9px;fill:var(--text-color);stroke:#ffffff;"
    "stroke-width:3px;paint-order:stroke}"
    ".pt:hover .tip{visibility:visible}"
    // Latency block
    ".pc-grid.latency .pc-head,.pc-grid.latency .lat-row{display:grid;"
    "grid-template-columns:minmax(14rem,1fr) 28rem;align-items:center;gap:0.25rem;"
    "padding:0.35rem 0.6rem;border-bottom:1px solid var(--border-color)}"
    ".pc-grid.latency .lat-row:last-child{border-bottom:none}"
    ".pc-grid.latency .pc-head{background:var(--bg-light);font-weight:600}"
    ".lat-cell{display:flex;align-items:center;gap:0.6rem}"
    ".latency-strip-svg{overflow:visible}"
    ".strip-track{stroke:var(--border-color);stroke-width:2}"
    ".strip-range{stroke:var(--border-color);stroke-width:6;stroke-linecap:round}"
    // The wide transparent stroke makes a tiny dot easy to hover.
    ".strip-dot{fill:var(--text-muted);fill-opacity:0.2;stroke:transparent;stroke-width:10;"
    "pointer-events:all}"
    ".landmark{stroke:#ffffff;stroke-width:1.5}"
    ".strip-fastest{fill:var(--pass-color)}"
    ".strip-p50{fill:var(--accent-color)}"
    ".strip-p95{fill:var(--advisory-color)}"
    ".strip-p99{fill:var(--tail-color)}"
    ".strip-slowest{fill:var(--fail-color)}"
    ".strip-only{fill:var(--accent-color)}"
    ".strip-average{fill:none;stroke:var(--text-muted);stroke-width:2}"
    ".strip-note{font-size:0.8rem;color:var(--text-muted);white-space:nowrap}"
    ".strip-axis,p.legend.strip-axis{font-size:0.75rem;color:var(--text-muted);margin-left:0}"
    ".mark-fastest{color:var(--pass-color)}"
    ".mark-p50{color:var(--accent-color)}"
    ".mark-p95{color:var(--advisory-color)}"
    ".mark-p99{color:var(--tail-color)}"
    ".mark-slowest{color:var(--fail-color)}"
    ".mark-average{color:var(--text-muted)}"
    ".latency-figures>summary{font-size:0.82rem;color:var(--accent-color);cursor:pointer;"
    "padding-top:0.4rem;padding-bottom:0.4rem}"
    // Outcome strips and the strip legend
    ".outcome-strip{display:inline-flex;gap:1px;align-items:center}"
    // Never-asked squares are darker than the rules so a run of them reads as a state.
    ".outcome-strip .sq{display:inline-block;width:7px;height:15px;border-radius:1px;"
    "background:var(--na-color)}"
    ".outcome-strip .sq-link{display:inline-flex;align-items:center;justify-content:center;"
    "min-width:7px;height:24px;padding:0 1px;text-decoration:none}"
    ".outcome-strip .sq-link:hover .sq,.outcome-strip .sq-link:focus-visible .sq{"
    "outline:2px solid var(--text-color);outline-offset:1px}"
    ".outcome-strip .strip-break{display:inline-block;width:5px}"
    // The arrival band's edge is grey: every hue on the page already means an outcome.
    ".pc-row>summary:target,.pc-cfg:target,.pc-grid.nested .pc-row.static:target{"
    "background:#fff8e1;box-shadow:inset 3px 0 0 var(--select-color)}"
    ".strip-legend .key{display:inline-flex;align-items:center;gap:0.35rem;margin-left:1.1rem;"
    "white-space:nowrap}"
    ".strip-legend .key .sq{display:inline-block;width:7px;height:15px;border-radius:1px}"
    ".strip-legend .ramp{display:inline-block;width:90px;height:12px;border-radius:2px;"
    "background:linear-gradient(to right,#c62828,#c77c00,#2e7d32)}"
    ".strip-legend .ramp-ends{display:inline-flex;gap:0.4rem;font-size:0.72rem}"
    // Criterion panels: a label track and one 8rem track per column
    ".crit>summary{display:grid;"
    "grid-template-columns:minmax(14rem,1fr) repeat(var(--pc-columns),8rem);align-items:end;"
    "gap:0.25rem;padding:0.5rem 0.6rem 0.45rem;margin-top:2rem;cursor:pointer;"
    "list-style:none;border-bottom:2px solid var(--text-color)}"
    ".crit>summary::-webkit-details-marker{display:none}"
    ".crit-kind{color:var(--text-muted);font-weight:400}"
    ".crit-name{font-weight:700;font-size:1rem}"
    // May leave the name's line, but never breaks inside itself.
    ".crit-note{color:var(--text-muted);font-size:0.8rem;margin-left:0.4rem;white-space:nowrap}"
    ".crit-cell{display:flex;flex-direction:column;align-items:center;line-height:1.15}"
    ".crit-rate{font-size:1.05rem;font-weight:700;font-variant-numeric:tabular-nums}"
    ".crit-count,.crit-bound{font-size:0.68rem;color:var(--text-muted);white-space:nowrap}"
    ".pc-grid{background:var(--bg-white);border:1px solid var(--border-color);"
    "font-size:0.875rem}"
    ".pc-head,.pc-row>summary,.pc-row.static{display:grid;"
    "grid-template-columns:minmax(14rem,1fr) repeat(var(--pc-columns),8rem);"
    "align-items:center;gap:0.25rem;padding:0.35rem 0.6rem;"
    "border-bottom:1px solid var(--border-color)}"
    ".pc-head{background:var(--bg-light);font-weight:600}"
    ".pc-cfg-head{display:flex;align-items:center;justify-content:center;gap:0.4rem;"
    "min-width:0;flex-shrink:1;font-size:0.8rem}"
    ".pc-cfg-head .cfg-badge{margin-right:0}"
    ".pc-cfg-head .cfg-name{min-width:0;overflow:hidden;text-overflow:ellipsis;"
    "white-space:nowrap}"
    ".cfg-name{color:var(--text-muted);font-weight:400}"
    ".pc-row>summary{cursor:pointer;list-style:none;position:relative}"
    ".pc-row>summary::-webkit-details-marker{display:none}"
    ".pc-row>summary::before{content:\"\u25B8\";position:absolute;left:-0.75rem;"
    "color:var(--accent-color)}"
    ".pc-row[open]>summary::before{content:\"\u25BE\"}"
    ".pc-row>summary:hover{background:var(--bg-light)}"
    ".pc-label{min-width:0;overflow-wrap:anywhere}"
    ".pc-label code{font-family:ui-monospace,SFMono-Regular,Menlo,monospace;font-size:0.8rem}"
    ".pc-cell{text-align:center}"
    ".pc-cell.samples{color:var(--text-muted);font-variant-numeric:tabular-nums}"
    ".mark{font-weight:700}"
    ".m-pass{color:var(--pass-color)}"
    ".m-fail{color:var(--fail-color)}"
    ".m-none{color:#c77c00}"
    ".pc-panel{background:var(--bg-light);padding:0.6rem 0.9rem;"
    "border-bottom:1px solid var(--border-color)}"
    ".pc-cfg{margin-bottom:0.6rem}"
    ".pc-cfg:last-child{margin-bottom:0}"
    ".pc-who{font-weight:600;margin-bottom:0.15rem}"
    ".pc-class{display:flex;gap:0.5rem;padding-left:1.5rem}"
    ".pc-class .g{flex:0 0 0.9rem;width:0.9rem;font-weight:700}"
    ".pc-class .txt{flex:1 1 auto;min-width:0;overflow-wrap:anywhere}"
    ".pc-class .cnt{color:var(--text-muted);white-space:nowrap}"
    ".pc-tail{padding-left:1.5rem;color:var(--text-muted);font-size:0.8rem;font-style:italic}"
    ".class-grid{background:var(--bg-white);border:1px solid var(--border-color)}"
    ".class-row{display:grid;"
    "grid-template-columns:minmax(14rem,1fr) repeat(var(--pc-columns),8rem);"
    "align-items:start;gap:0.25rem;padding:0.4rem 0.6rem;"
    "border-bottom:1px solid var(--border-color)}"
    ".class-row:last-child{border-bottom:none}"
    ".class-cell{display:flex;flex-direction:column;align-items:center;line-height:1.2}"
    ".class-count{font-weight:700;font-variant-numeric:tabular-nums}"
    ".class-where{font-size:0.68rem;color:var(--text-muted);overflow-wrap:anywhere}"
    ".obtained{overflow-wrap:anywhere}"
    // Expected values: every row is its own grid, so the tracks must not depend on content
    // (or the head drifts from the body), and column tracks have no minimum so rows stay
    // inside the bordered box. Vertical padding sits on the cells so column rules run the
    // full depth of a row.
    ".pc-grid.inputs .pc-head,.pc-grid.inputs .pc-row.static{"
    "grid-template-columns:minmax(9rem,0.6fr) 6rem repeat(var(--pc-columns),minmax(0,1fr));"
    "align-items:stretch;padding:0 0.6rem}"
    ".pc-grid.inputs .pc-head>*,.pc-grid.inputs .pc-row.static>*{padding-top:0.4rem;"
    "padding-bottom:0.4rem}"
    ".pc-grid.inputs .exp-row>summary{display:grid;"
    "grid-template-columns:minmax(9rem,0.6fr) 6rem repeat(var(--pc-columns),minmax(0,1fr));"
    "align-items:stretch;padding:0 0.6rem;cursor:pointer;list-style:none;"
    "border-bottom:1px solid var(--border-color)}"
    ".pc-grid.inputs .exp-row>summary::-webkit-details-marker{display:none}"
    ".pc-grid.inputs .exp-row>summary::before{content:none}"
    ".pc-grid.inputs .exp-row>summary>*{padding-top:0.4rem;padding-bottom:0.4rem}"
    ".pc-grid.inputs .exp-row>summary:hover{background:var(--bg-light)}"
    ".pc-grid.inputs .pc-head>.pc-cell,.pc-grid.inputs .pc-row.static>.pc-cell.samples{"
    "border-left:1px solid var(--border-color);padding-left:0.6rem;padding-right:0.6rem;"
    "white-space:nowrap}"
    ".pc-grid.nested{border:1px solid var(--border-color);background:var(--bg-white)}"
    ".pc-grid.nested .pc-head,.pc-grid.nested .pc-row.static{"
    "grid-template-columns:minmax(14rem,1fr) repeat(var(--pc-columns),8rem);"
    "align-items:center;padding:0.35rem 0.6rem}"
    ".pc-grid.nested .pc-head>*,.pc-grid.nested .pc-row.static>*{padding-top:0;"
    "padding-bottom:0}"
    ".pc-grid.nested .pc-head>.pc-cell,.pc-grid.nested .pc-row.static>.pc-cell,"
    ".pc-grid.nested .pc-row.static>.pc-cell.samples{border-left:none;padding-left:0;"
    "padding-right:0}"
    ".pc-pair{min-width:0;flex-shrink:1;overflow-x:auto;display:flex;flex-direction:column;"
    "align-items:flex-start;gap:0.15rem;padding-left:0.6rem;padding-right:0.6rem;"
    "border-left:1px solid var(--border-color)}"
    ".pc-grid.inputs .pc-pair{overflow:hidden}"
    ".pc-pair>.pc-cell{padding:0;text-align:left}"
    ".pc-pair-head{display:flex;flex-direction:row;align-items:center;gap:0.4rem;"
    "font-size:0.8rem;font-weight:600}"
    // Wraps so every square stays on the page at legend size without scrolling a cell.
    ".pc-grid.inputs .outcome-strip{display:flex;width:100%;flex-wrap:wrap;row-gap:2px}";

}  // namespace

// Returns a view of a constant with static storage, so the view stays valid for the life of the
// program and is byte-identical to what append_page_start inlines.
std::string_view shared_stylesheet() { return kStylesheet; }

// Requires the caller to append the content and then one append_page_end, since this leaves body
// and main open.
void append_page_start(html::Page& page, std::string_view title, std::string_view extra_css) {
  // Escapes the title once and reuses it for both the title element and the h1.
  const std::string escaped = escape(title);
  page += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\"/>\n<title>";
  page += escaped;
  page += "</title>\n<style>";
  page += kStylesheet;
  // extra_css is written unescaped, directly after the shared rules with no separator, so it must
  // be complete CSS. Because it comes later, its rules win over shared ones of equal specificity.
  page += extra_css;
  page += "</style>\n</head>\n<body>\n<header>\n<h1>";
  page += escaped;
  // main stays open here for the report content; append_page_end closes it.
  page += "</h1>\n</header>\n<main>\n";
}

void append_page_end(html::Page& page, std::string_view footer_time) {
  // The macro is joined by string-literal concatenation, so it must expand to a string literal;
  // the #error above stops the build when it is not defined.
  page += "</main>\n<footer>\n<p class=\"timestamp\">Generated by Zintu " ZINTU_VERSION " on ";
  // footer_time is inserted unescaped, so it must already be safe page text.
  page += footer_time;
  page += "</p>\n</footer>\n</body>\n</html>\n";
}

// Uses zone::footer_time() as the footer's time text.
void append_page_end(html::Page& page) { append_page_end(page, zone::footer_time()); }

}  // namespace html
