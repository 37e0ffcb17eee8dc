#!/usr/bin/env node
// Loads rendered report pages in Debian's chromium and checks what only a browser shows:
// every in-page link lands on exactly one element, ids are unique, and each outcome-strip
// square opens and reveals the row it points at within its own report subject. Saves a
// screenshot of each page beside it (out/explore.html -> out/explore.png).
//
//   node tests/browser/check.js PAGE.html...
//
// Exits 1 with one "FAIL page: ..." line per fault, 2 when the browser cannot be run.
'use strict';

const fs = require('fs');
const path = require('path');
const { pathToFileURL } = require('url');
const { chromium } = require('playwright-core');

const CHROMIUM = process.env.ZINTU_CHROMIUM || '/usr/bin/chromium';
const LAUNCH_ARGS = [
  '--no-sandbox', // CI runs as root, where chromium's sandbox refuses to start
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];
const STEP_TIMEOUT_MS = 10000;
const WHOLE_RUN_MS = 180000;

// Where one report subject (a service, a run, a record, a use case) begins. Pages of
// explore and optimize wrap each subject in a <section>; measure and verdict pages mark a
// subject only by headings: an <h2> per service or use case (when there are several), and an
// <h3> per record or run (when its group has several). Their other <h3>s ("Failure
// breakdown", "Expected values") are parts of the subject above them. Keyed by the start of
// the page title, which names the report kind.
const SUBJECT_HEADINGS = [
  ['Zintu Measurement', '^Measured '],
  ['Zintu Verdict', '^Run '],
];

// Runs inside the page: ids, in-page links, and the subject of every strip square and of
// the element it points at.
function survey(subjectHeadings) {
  const kind = subjectHeadings.find(([title]) => document.title.startsWith(title));
  const headingPattern = kind ? new RegExp(kind[1]) : null;
  const subjectOf = (element) => {
    const section = element.closest('section');
    if (section) return section.id ? `section#${section.id}` : 'section without id';
    // The latest subject heading before the element in document order.
    let h2 = '';
    let h3 = '';
    for (const heading of document.querySelectorAll('h2, h3')) {
      if (!(heading.compareDocumentPosition(element) & Node.DOCUMENT_POSITION_FOLLOWING)) break;
      const text = heading.textContent.trim();
      if (heading.tagName === 'H2') {
        h2 = text;
        h3 = '';
      } else if (headingPattern && headingPattern.test(text)) {
        h3 = text;
      }
    }
    const parts = [h2, h3].filter((p) => p !== '').map((p) => `"${p}"`);
    return parts.length ? parts.join(' / ') : 'the page';
  };
  const byId = (id) => document.querySelectorAll(`[id="${CSS.escape(id)}"]`);
  const fragmentOf = (href) => {
    try {
      return decodeURIComponent(href.slice(1));
    } catch {
      return href.slice(1);
    }
  };

  const idCounts = new Map();
  for (const element of document.querySelectorAll('[id]'))
    idCounts.set(element.id, (idCounts.get(element.id) || 0) + 1);
  const duplicateIds = [...idCounts].filter(([, n]) => n > 1);

  const linkCounts = new Map();
  for (const element of document.querySelectorAll('[href^="#"]')) {
    const href = element.getAttribute('href');
    if (!linkCounts.has(href)) linkCounts.set(href, { links: 0, targets: byId(fragmentOf(href)).length });
    linkCounts.get(href).links += 1;
  }
  const badLinks = [...linkCounts]
    .filter(([href, c]) => href === '#' || c.targets !== 1)
    .map(([href, c]) => ({ href, links: c.links, targets: href === '#' ? 0 : c.targets }));

  const squares = [...document.querySelectorAll('a.sq-link')].map((square, index) => {
    const href = square.getAttribute('href') || '';
    const target = href.startsWith('#') ? document.getElementById(fragmentOf(href)) : null;
    return {
      index,
      href,
      title: square.getAttribute('title') || '',
      subject: subjectOf(square),
      targetSubject: target ? subjectOf(target) : null,
    };
  });
  return { duplicateIds, badLinks, squares };
}

// Runs inside the page after a square was clicked: is the row it points at open and shown?
function landing(href) {
  const fragment = (text) => {
    try {
      return decodeURIComponent(text.slice(1));
    } catch {
      return text.slice(1);
    }
  };
  const target = document.getElementById(fragment(href));
  if (!target) return { problem: 'the target is missing' };
  if (fragment(location.hash) !== fragment(href)) return { problem: `the address shows "${location.hash}"` };
  // The row is the collapsible the target belongs to: the target itself when it is one, its
  // <details> when it is that details' summary (or anything inside it).
  const row = target.closest('details') || target;
  const closed = [];
  for (let d = target.closest('details'); d; d = d.parentElement && d.parentElement.closest('details'))
    if (!d.open) closed.push(d === row ? 'its row' : `an enclosing ${d.className || 'details'}`);
  if (closed.length) return { problem: `${closed.join(' and ')} stayed closed` };
  const box = target.getBoundingClientRect();
  if (box.width === 0 || box.height === 0) return { problem: 'the target is not drawn' };
  if (box.bottom <= 0 || box.top >= window.innerHeight)
    return { problem: `the target is out of view (top ${Math.round(box.top)} px, window ${window.innerHeight} px)` };
  return { problem: null };
}

// Chromium opens a closed <details> around a fragment's target in a task of its own and
// scrolls after it: wait until the address, the open rows and the scroll position have held
// still for a few frames.
function settle(href) {
  const fragment = (text) => {
    try {
      return decodeURIComponent(text.slice(1));
    } catch {
      return text.slice(1);
    }
  };
  const arrived = () => fragment(location.hash) === fragment(href);
  const signature = () =>
    [location.hash, window.scrollY, document.querySelectorAll('details[open]').length].join(' ');
  return new Promise((resolve) => {
    const until = performance.now() + 2000;
    let last = '';
    let still = 0;
    const tick = () => {
      const now = signature();
      still = now === last ? still + 1 : 0;
      last = now;
      if ((arrived() && still >= 4) || performance.now() > until) resolve();
      else requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
}

function resetView() {
  for (const d of document.querySelectorAll('details[open]')) d.open = false;
  history.replaceState(null, '', location.pathname + location.search);
  window.scrollTo(0, 0);
}

async function checkPage(browser, file) {
  const name = path.basename(file);
  const failures = [];
  const fail = (message) => failures.push(`FAIL ${name}: ${message}`);

  // Reduced motion turns the page's smooth scrolling into the instant jump, so a square's
  // landing can be read as soon as the browser has settled.
  const context = await browser.newContext({
    viewport: { width: 1280, height: 900 },
    reducedMotion: 'reduce',
  });
  try {
    const page = await context.newPage();
    page.setDefaultTimeout(STEP_TIMEOUT_MS);
    page.on('console', (message) => {
      if (message.type() === 'error') fail(`console error: ${message.text()}`);
    });
    page.on('pageerror', (error) => fail(`page error: ${error.message}`));
    page.on('requestfailed', (request) => {
      fail(`request failed: ${request.url()} (${request.failure() ? request.failure().errorText : '?'})`);
    });

    await page.goto(pathToFileURL(path.resolve(file)).href, { waitUntil: 'load' });
    const screenshot = file.replace(/\.html?$/, '') + '.png';
    await page.screenshot({ path: screenshot, fullPage: true });

    const found = await page.evaluate(survey, SUBJECT_HEADINGS);

    for (const [id, n] of found.duplicateIds) fail(`id "${id}" is used by ${n} elements`);
    for (const link of found.badLinks)
      fail(`href="${link.href}" (${link.links} link${link.links === 1 ? '' : 's'}) resolves to ${link.targets} elements, not exactly one`);

    for (const square of found.squares) {
      const which = `square ${square.index + 1} (href="${square.href}", "${square.title}") in ${square.subject}`;
      if (square.targetSubject === null) {
        fail(`${which}: the target is missing`);
        continue;
      }
      if (square.targetSubject !== square.subject) fail(`${which}: leads to ${square.targetSubject}`);

      await page.evaluate(resetView);
      const link = page.locator('a.sq-link').nth(square.index);
      try {
        await link.click({ timeout: STEP_TIMEOUT_MS });
      } catch (error) {
        fail(`${which}: cannot be clicked (${error.message.split('\n')[0]})`);
        continue;
      }
      await page.evaluate(settle, square.href);
      const result = await page.evaluate(landing, square.href);
      if (result.problem) fail(`${which}: after a click ${result.problem}`);
    }
    return { failures, squares: found.squares.length, screenshot };
  } finally {
    await context.close();
  }
}

async function main() {
  const files = process.argv.slice(2);
  if (files.length === 0) {
    console.error('usage: check.js PAGE.html...');
    return 2;
  }
  for (const file of files)
    if (!fs.existsSync(file)) {
      console.error(`browser check: no page ${file}`);
      return 2;
    }

  let browser;
  try {
    browser = await chromium.launch({
      executablePath: CHROMIUM,
      headless: true,
      args: LAUNCH_ARGS,
      timeout: 30000,
    });
  } catch (error) {
    console.error(`browser check: cannot start ${CHROMIUM}: ${error.message.split('\n')[0]}`);
    return 2;
  }

  // One context per page, all at once: each starts empty, and the pages do not wait on
  // one another.
  let results;
  try {
    results = await Promise.all(
      files.map(async (file) => {
        const started = Date.now();
        const result = await checkPage(browser, file);
        return { ...result, file, seconds: (Date.now() - started) / 1000 };
      }),
    );
  } finally {
    await browser.close();
  }
  let passed = 0;
  let failed = 0;
  for (const { file, failures, squares, screenshot, seconds } of results) {
    for (const line of failures) console.log(line);
    console.log(`${failures.length ? 'not ok' : 'ok'} ${path.basename(file)}: ${squares} squares clicked, ` +
                `${failures.length} faults, screenshot ${screenshot} (${seconds.toFixed(1)} s)`);
    if (failures.length) failed += 1;
    else passed += 1;
  }
  console.log(`browser-check: ${passed} passed, ${failed} failed`);
  return failed ? 1 : 0;
}

// A hung browser must not hold CI until its own limit.
const watchdog = setTimeout(() => {
  console.error(`browser check: gave up after ${WHOLE_RUN_MS / 1000} s`);
  process.exit(2);
}, WHOLE_RUN_MS);
watchdog.unref();

main().then(
  (status) => {
    process.exitCode = status;
  },
  (error) => {
    console.error(`browser check: ${error.stack || error}`);
    process.exitCode = 2;
  },
);
