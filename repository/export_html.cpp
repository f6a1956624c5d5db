// wqbk x REPO html: the whole repository as one web page that opens from disk.
// The data is written once, as arrays of strings and numbers in one JSON block
// (its "<", ">" and "&" escaped, so that nothing in a name or comment can end
// the block or make markup); the page's script builds the tree, the tables and
// the search from them and puts every name and comment in as text, never as
// markup.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "common/breaks.h"
#include "common/catalog.h"
#include "common/cp437.h"
#include "common/export_text.h"
#include "common/files.h"
#include "repository/wqbk.h"

namespace wq {

namespace {

// The fixed text of the page is in three pieces, cut where data goes in: this one stops inside the
// title element, which kPageStyle closes. The content policy forbids every load except inline
// style, inline script and data: images, so the page must carry all it needs in itself; a script
// or font from elsewhere would not load.
constexpr std::string_view kPageHead = R"(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; img-src data:">
<title>)";

// Ends just behind the opening tag of the data block, so the JSON must follow at once. Its type is
// application/json, which a browser keeps as text and does not run. The script finds its places by
// the ids title, q, count, tree, view and wq-data, and sets classes such as sel, tw, st and more,
// so a name changed here must be changed there too.
constexpr std::string_view kPageStyle = R"(</title>
<style>
body{margin:0;font:14px system-ui,sans-serif;color:#1d2330;background:#f6f7f9;display:flex;flex-direction:column;height:100vh}
header{display:flex;gap:1em;align-items:center;padding:.5em 1em;background:#23395d;color:#fff}
header h1{font-size:1.1em;margin:0;font-weight:600}
#q{flex:1;max-width:36em;font:inherit;padding:.3em .5em;border-radius:4px;border:0}
#count{font-size:.9em;opacity:.9}
main{flex:1;display:flex;min-height:0}
#tree{width:34%;min-width:14em;overflow:auto;padding:.5em;border-right:1px solid #d5d9e0;background:#fff}
#tree ul{list-style:none;margin:0;padding-left:1.1em}
#tree>ul{padding-left:0}
#tree li>span{cursor:pointer;display:inline-block;padding:1px 4px;border-radius:3px;white-space:nowrap}
#tree li>span:hover{background:#e8edf5}
#tree li>span.sel{background:#23395d;color:#fff}
#tree .tw{display:inline-block;width:1em;color:#667}
#tree .n{font-family:ui-monospace,monospace}
#tree .st{color:#778;font-size:.85em;margin-left:.5em}
#tree li>span.sel .st,#tree li>span.sel .tw{color:#cfd8e8}
#view{flex:1;overflow:auto;padding:.5em 1em}
#view h2{font-size:1em;margin:.3em 0 .6em;font-family:ui-monospace,monospace}
table{border-collapse:collapse;width:100%;background:#fff}
th,td{text-align:left;padding:2px 8px;border-bottom:1px solid #eceef2;white-space:nowrap}
td.c{white-space:normal}
th{position:sticky;top:0;background:#e8edf5;cursor:pointer;user-select:none}
td.s,th.s{text-align:right}
td.n,td.w{font-family:ui-monospace,monospace}
a{color:#1f5fbf;text-decoration:none}a:hover{text-decoration:underline}
.more{color:#778;padding:.5em 0}
</style></head><body>
<header><h1 id="title"></h1><input id="q" type="search" placeholder="Search: names (* and ? allowed) and words of comments" autocomplete="off"><span id="count"></span></header>
<main><nav id="tree"></nav><section id="view"></section></main>
<script id="wq-data" type="application/json">)";

// Starts by closing the data block. The script sorts the entries by directory through counts:
// directories with 2, 0 and 3 entries give first = 0, 2, 2, 5, so the last one owns order[2] to
// order[4]. Directories above a listed one get nodes of their own with dir -1. A branch of the
// tree is put into the page only when opened, and tables stop at 20000 rows, or 2000 for a search,
// to keep the page quick. The address after # holds the directory or search shown, and place()
// reads it back.
constexpr std::string_view kPageScript = R"JS(</script>
<script>
"use strict";
(function () {
const D = JSON.parse(document.getElementById("wq-data").textContent);
const V = D.volumes, DV = D.dirVolume, DP = D.dirPath, ED = D.dir, EN = D.name, ES = D.size, ET = D.when, EC = D.comment;
const ne = EN.length, nd = DP.length;
const $ = (id) => document.getElementById(id);
const el = (tag, cls, text) => { const e = document.createElement(tag); if (cls) e.className = cls; if (text !== undefined) e.textContent = text; return e; };
$("title").textContent = D.title;
document.title = D.title;

// The entries of each directory, in the repository's order.
const first = new Uint32Array(nd + 1);
for (let i = 0; i < ne; i++) first[ED[i] + 1]++;
for (let d = 0; d < nd; d++) first[d + 1] += first[d];
const order = new Uint32Array(ne), fill = first.slice(0, nd);
for (let i = 0; i < ne; i++) order[fill[ED[i]]++] = i;

// The tree: a node per directory line, and one for each directory above it.
function node(name, vol, path) { return { name, vol, path, kids: [], dir: -1, files: 0, bytes: 0, allFiles: 0, allBytes: 0 }; }
const roots = V.map((v, i) => node(v, i, "\\"));
// One map of paths per volume: the paths come from the data as they are.
const byPath = roots.map((r) => new Map([["\\", r]]));
function find(vol, path) { return byPath[vol].get(path); }
function nodeFor(vol, path) {
  let n = byPath[vol].get(path);
  if (n) return n;
  const cut = path.lastIndexOf("\\");
  const parent = nodeFor(vol, cut <= 0 ? "\\" : path.slice(0, cut));
  n = node(path.slice(cut + 1), vol, path);
  parent.kids.push(n);
  byPath[vol].set(path, n);
  return n;
}
const dirNode = new Array(nd);
for (let d = 0; d < nd; d++) {
  const n = nodeFor(DV[d], DP[d] || "\\");
  n.dir = d;
  dirNode[d] = n;
  for (let j = first[d]; j < first[d + 1]; j++) { const s = ES[order[j]]; n.files++; if (s > 0) n.bytes += s; }
}
function total(n) {
  n.allFiles = n.files; n.allBytes = n.bytes;
  for (const k of n.kids) { total(k); n.allFiles += k.allFiles; n.allBytes += k.allBytes; }
}
// Deep trees are walked without recursion limits: the depth of a catalog's paths is small.
roots.forEach(total);

const fmt = (n) => n.toLocaleString("en-US");
const entries = (n) => fmt(n) + (n === 1 ? " entry" : " entries");
function bytes(n) {
  if (n < 1024) return fmt(n) + " B";
  const u = ["KiB", "MiB", "GiB", "TiB", "PiB"];
  let i = -1; do { n /= 1024; i++; } while (n >= 1024 && i < u.length - 1);
  return n.toFixed(1) + " " + u[i];
}
function sortedKids(n) { return n.kids.slice().sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0)); }

let selected = null;
function renderNode(n, ul) {
  const li = el("li"), span = el("span");
  li.wqNode = n; n.li = li;
  span.append(el("span", "tw", n.kids.length ? "\u25B8" : ""), el("span", "n", n.name),
              el("span", "st", entries(n.allFiles) + ", " + bytes(n.allBytes)));
  span.onclick = () => { toggle(n, !(selected === n && isOpen(n))); go(n); };
  li.append(span);
  ul.append(li);
}
function parentOf(n) {
  if (n.path === "\\") return null;
  const cut = n.path.lastIndexOf("\\");
  return find(n.vol, cut <= 0 ? "\\" : n.path.slice(0, cut));
}
function isOpen(n) { return !!(n.li && n.li.querySelector(":scope>ul")); }
function toggle(n, open) {
  if (!n.kids.length || !n.li) return;
  const ul = n.li.querySelector(":scope>ul"), twisty = n.li.firstChild.firstChild;
  if (ul) { if (!open) { ul.remove(); twisty.textContent = "\u25B8"; } return; }
  if (!open) return;
  const list = el("ul");
  for (const k of sortedKids(n)) renderNode(k, list);
  n.li.append(list);
  twisty.textContent = "\u25BE";
}
const top = el("ul");
roots.forEach((r) => renderNode(r, top));
$("tree").append(top);

function where(n) { return V[n.vol] + ":" + n.path; }
function go(n) { history.replaceState(null, "", "#dir=" + encodeURIComponent(where(n))); show(n); }
function sizeText(i) { return ES[i] >= 0 ? fmt(ES[i]) : ES[i] === -1 ? "<DIR>" : ""; }

let sortColumn = 0, sortDown = false;
const columns = [
  ["Name", "n", (i) => EN[i]], ["Size", "s", (i) => ES[i]], ["Date", "w", (i) => ET[i]], ["Comment", "c", (i) => EC[i]],
];
function table(rows, withPlace, limit) {
  const t = el("table"), head = el("tr");
  const cols = withPlace ? [["Where", "n", null]].concat(columns) : columns;
  cols.forEach((c, k) => {
    const th = el("th", c[1] === "s" ? "s" : "", c[0] + (!withPlace && k === sortColumn ? (sortDown ? " \u25BE" : " \u25B4") : ""));
    if (!withPlace) th.onclick = () => { sortDown = sortColumn === k ? !sortDown : false; sortColumn = k; show(selected); };
    head.append(th);
  });
  const thead = el("thead");
  thead.append(head);
  t.append(thead);
  const body = el("tbody");
  for (let r = 0; r < rows.length && r < limit; r++) {
    const i = rows[r], tr = el("tr");
    if (withPlace) {
      const a = el("a", "", V[dirNode[ED[i]].vol] + ":" + (DP[ED[i]] === "\\" ? "" : DP[ED[i]]) + "\\" + EN[i]);
      a.href = "#dir=" + encodeURIComponent(where(dirNode[ED[i]]));
      const td = el("td", "n"); td.append(a); tr.append(td);
    } else {
      tr.append(el("td", "n", EN[i]));
    }
    tr.append(el("td", "s", sizeText(i)), el("td", "w", ET[i]), el("td", "c", EC[i]));
    body.append(tr);
  }
  t.append(body);
  return t;
}
function show(n) {
  if (!n) return;
  if (selected && selected.li) selected.li.firstChild.classList.remove("sel");
  selected = n;
  const chain = [];
  for (let p = parentOf(n); p; p = parentOf(p)) chain.push(p);
  chain.reverse().forEach((u) => toggle(u, true));
  if (n.li) { n.li.firstChild.classList.add("sel"); n.li.firstChild.scrollIntoView({ block: "nearest" }); }
  const view = $("view");
  view.replaceChildren(el("h2", "", where(n) + "  \u2014  " + entries(n.files) + ", " + bytes(n.bytes) +
                           (n.kids.length ? "; " + entries(n.allFiles) + ", " + bytes(n.allBytes) + " with its subdirectories" : "")));
  const rows = n.dir < 0 ? [] : Array.from(order.subarray(first[n.dir], first[n.dir + 1]));
  const get = columns[sortColumn][2];
  rows.sort((a, b) => { const x = get(a), y = get(b); const c = x < y ? -1 : x > y ? 1 : a - b; return sortDown ? -c : c; });
  view.append(table(rows, false, 20000));
  if (rows.length > 20000) view.append(el("div", "more", fmt(rows.length - 20000) + " more entries not shown"));
}

// The search: every word must match; a word with * or ? matches the name as a
// wildcard, any other word is looked for in the name and the comment, letters
// without case.
let lowName = null, lowComment = null;
// As wqbk f has it, a pattern without a dot stands for that name with any extension.
function wildcard(w) {
  const re = w.replace(/[.+^${}()|[\]\\]/g, "\\$&").replace(/\*/g, ".*").replace(/\?/g, ".");
  return new RegExp("^" + re + (w.includes(".") ? "" : "(\\..*)?") + "$", "i");
}
function search(q) {
  const words = q.trim().toLowerCase().split(/\s+/).filter(Boolean);
  if (!words.length) { $("count").textContent = ""; show(selected || roots[0]); return; }
  if (!lowName) { lowName = EN.map((s) => s.toLowerCase()); lowComment = EC.map((s) => s.toLowerCase()); }
  const tests = words.map((w) => (/[*?]/.test(w) ? ((re) => (i) => re.test(lowName[i]))(wildcard(w)) : (i) => lowName[i].includes(w) || lowComment[i].includes(w)));
  const hits = [];
  for (let i = 0; i < ne; i++) { let ok = true; for (const t of tests) if (!t(i)) { ok = false; break; } if (ok) hits.push(i); }
  $("count").textContent = fmt(hits.length) + (hits.length === 1 ? " hit" : " hits");
  const view = $("view");
  view.replaceChildren(el("h2", "", "Search: " + q.trim()));
  view.append(table(hits, true, 2000));
  if (hits.length > 2000) view.append(el("div", "more", fmt(hits.length - 2000) + " more hits not shown"));
}
let timer = 0;
$("q").addEventListener("input", () => {
  clearTimeout(timer);
  timer = setTimeout(() => { const q = $("q").value; history.replaceState(null, "", q.trim() ? "#q=" + encodeURIComponent(q) : "#"); search(q); }, 80);
});

function place() {
  const h = decodeURIComponent(location.hash.slice(1));
  if (h.startsWith("q=")) { $("q").value = h.slice(2); search(h.slice(2)); return; }
  if (h.startsWith("dir=")) {
    const colon = h.indexOf(":"), vol = V.indexOf(h.slice(4, colon));
    const n = colon > 4 && vol >= 0 ? find(vol, h.slice(colon + 1)) : undefined;
    if (n) { $("q").value = ""; $("count").textContent = ""; show(n); toggle(n, true); return; }
  }
  if (!selected) { show(roots[0]); toggle(roots[0], true); }
}
window.addEventListener("hashchange", place);
place();
document.body.dataset.ready = "1";
})();
</script></body></html>
)JS";

// The page's arrays, each built as its JSON text while the repository is read.
struct PageData {
    // An index is the number of volumes seen before, so it is also the position of the name in
    // volume_list.
    std::unordered_map<std::string, std::size_t> volumes;  // name -> index
    // Like the other lists below, this holds JSON items with commas between them but no brackets;
    // append_array adds those.
    std::string volume_list;
    std::unordered_map<std::string, std::size_t> dirs;  // volume index, a zero byte, path -> index
    // The key for both lookups, first the volume name and then the directory key. It is kept here
    // so that its memory serves every entry.
    std::string dir_key;
    // One item per directory in each, in the order of the indexes in dirs: item d of both tells
    // the volume and the path of directory d.
    std::string dir_volume, dir_path;
    // One item per entry in each, so position i means the same entry in all five. dir holds the
    // index of the entry's directory, which saves writing the path again for each file.
    std::string dir, name, size, when, comment;
    // Holds the UTF-8 form of one text between its conversion and its escaping.
    std::string scratch;
    std::size_t entries = 0;
};

void append_item(std::string& list, std::string_view cp437, std::string& scratch) {
    // An empty list means that no item has been added yet. This holds for empty texts too, since
    // they are written as a pair of quotes.
    if (!list.empty()) list += ',';
    scratch.clear();
    append_cp437_as_utf8(scratch, cp437);
    append_json_string(list, scratch);
}

// Signed, because the sizes use -1 and -2 as marks.
void append_number_item(std::string& list, std::int64_t n) {
    if (!list.empty()) list += ',';
    list += std::to_string(n);
}

// Gives the volume and the directory an index when they are first met, then adds one item to each
// of the five lists of entries. All five must grow on every call: one item left out would shift
// the later entries of that list against the others.
void add_entry(PageData& p, const RepositoryRow& r) {
    p.dir_key.assign(r.volume);
    auto v = p.volumes.find(p.dir_key);
    if (v == p.volumes.end()) {
        // The size is taken before the new element goes in, so the first volume gets 0, the next
        // 1, and so on, in the order of the repository.
        v = p.volumes.emplace(p.dir_key, p.volumes.size()).first;
        append_item(p.volume_list, r.volume, p.scratch);
    }
    // The index of the volume is part of the key, so \DOS on two volumes makes two directories.
    // The zero byte keeps the parts apart: without it volume 1 with path 2\X and volume 12 with
    // path \X would both give 12\X.
    p.dir_key = std::to_string(v->second);
    p.dir_key += '\0';
    p.dir_key += r.path;
    auto d = p.dirs.find(p.dir_key);
    if (d == p.dirs.end()) {
        d = p.dirs.emplace(p.dir_key, p.dirs.size()).first;
        // Both lists get their item only for a new directory, in the same step as its index, which
        // keeps them in line with dirs.
        append_number_item(p.dir_volume, static_cast<std::int64_t>(v->second));
        append_item(p.dir_path, r.path, p.scratch);
    }
    append_number_item(p.dir, static_cast<std::int64_t>(d->second));
    append_item(p.name, r.name, p.scratch);
    // A size that can be read is used even if the row is marked as a directory. The script adds
    // only sizes above 0 to its totals, so the two marks below never count as bytes.
    SizeValue s = size_value(r.size);
    // -1 marks a directory, -2 a size the page cannot read.
    append_number_item(p.size, s.known ? static_cast<std::int64_t>(s.bytes) : r.directory ? -1 : -2);
    // Date and time are joined as they stand in the catalog, such as "03-15-94 2:30p". The page
    // shows this text and sorts its date column by it, as text.
    std::string when(r.date);
    if (!r.time.empty()) (when += ' ') += r.time;
    append_item(p.when, when, p.scratch);
    append_item(p.comment, r.comment, p.scratch);
    ++p.entries;
}

// Writes the comma before the member, so something must already stand in the object. The member
// name goes in without escapes and must be one that the script reads from D.
void append_array(std::string& out, std::string_view member, const std::string& items) {
    out += ",\"";
    out += member;
    out += "\":[";
    out += items;
    out += ']';
}

// Text inside an HTML element: its markup characters as references.
void append_html_text(std::string& out, std::string_view utf8) {
    // Going byte by byte is right for UTF-8, since the bytes of a longer character are all 0x80 or
    // above and cannot equal one of the four cases.
    for (char c : utf8) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
}

}  // namespace

// Reads the whole repository before it writes anything. The page stores its data by column, and no
// column is complete until the last entry is in, so the lists are held in memory. It also means
// that a damaged repository is reported before the output is begun. Returns the number of entries.
std::uint64_t export_repository_page(const std::string& repository, const std::string& file) {
    Stream in = open_or_fail(repository, "r");
    PageData p;
    CatalogReader reader(in);
    CatalogEntry entry;
    for (;;) {
        CatalogRead got = read_catalog_entry(reader, entry);
        if (got == CatalogRead::Error) fail_and_exit("read from", repository);
        if (got == CatalogRead::Damaged) fail_damaged(repository);
        if (got != CatalogRead::Entry) break;
        // add_entry copies all it needs out of the row, so entry can be filled again in the next
        // round.
        add_entry(p, row_of(entry));
        // True once every 65536 entries, as the low 16 bits of the count are then 0.
        if ((p.entries & 0xFFFF) == 0) check_break_signal();
    }
    close_stream(in);

    ExportOut out;
    if (!begin_export(out, file)) fail_and_exit("open", file);
    // Used twice with different escapes: as HTML text in the title element and as a JSON string in
    // the data, from which the script fills the heading.
    const std::string title = host_name_as_utf8(repository);
    out.buffer += kPageHead;
    append_html_text(out.buffer, title);
    out.buffer += kPageStyle;
    // Opens the data object. The title has to be its first member, because append_array begins
    // with a comma.
    out.buffer += "{\"title\":";
    append_json_string(out.buffer, title);
    append_array(out.buffer, "volumes", p.volume_list);
    append_array(out.buffer, "dirVolume", p.dir_volume);
    append_array(out.buffer, "dirPath", p.dir_path);
    export_flush_if_full(out);  // a failure stays with out, for finish_export
    // The names are those the script reads. These lists grow with each entry and are by far the
    // longest part of a large page, so the buffer gets a chance to empty after each one.
    for (auto [member, items] : {std::pair{"dir", &p.dir}, std::pair{"name", &p.name}, std::pair{"size", &p.size},
                                 std::pair{"when", &p.when}, std::pair{"comment", &p.comment}}) {
        append_array(out.buffer, member, *items);
        // The list is already copied to the buffer, so its memory is given up before the next one
        // is added; otherwise the lists and the output would be held side by side.
        items->clear();
        items->shrink_to_fit();
        export_flush_if_full(out);
    }
    // Closes the object opened before the title. kPageScript must come straight after it, as its
    // first characters end the data block.
    out.buffer += '}';
    out.buffer += kPageScript;
    // The results of the flushes above were not looked at, so this is the one place where a failed
    // write ends the command.
    if (!finish_export(out)) fail_and_exit("write to", export_name(out));
    return p.entries;
}

}  // namespace wq
