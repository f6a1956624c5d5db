// The page of wqbk x REPO html in a real browser: Debian's chromium, headless,
// driven by puppeteer-core (no browser of its own is downloaded).
//   node page_test.mjs BUILD-DIR [SCREENSHOT.png]       the checks; exit status 1 on a failure
//   node page_test.mjs --bench BUILD-DIR GEN_REPO N...  page size, load and search time
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import puppeteer from "puppeteer-core";

function onPath(name) {
  for (const dir of (process.env.PATH || "").split(":")) {
    const p = path.join(dir, name);
    try { fs.accessSync(p, fs.constants.X_OK); return p; } catch {}
  }
  return null;
}

async function launch(work) {
  const executablePath = onPath("chromium");
  if (!executablePath) throw new Error("no chromium on PATH (.ci/install-deps installs it)");
  const args = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--user-data-dir=" + fs.mkdtempSync(path.join(work, "profile-"))];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  return puppeteer.launch({ executablePath, args, headless: true, defaultViewport: { width: 1100, height: 640 } });
}

const crlf = (s) => s.replace(/\n/g, "\r\n");
// Volumes with subdirectories, a directory entry, an abbreviated size, a code
// page 437 name and comment, and the comments that would be markup or script.
const kRepository = crlf(
  "DISK1:     README.TXT      1234  1995-03-14 12:34\n" +
  "            (root)\n" +
  "            Read me first\n" +
  "DISK1:     GAMES                 1995-03-14 12:34  <DIR>\n" +
  "            (root)\n" +
  "            All the games\n" +
  "DISK1:     DOOM.EXE        715000  1995-03-14 12:34\n" +
  "            \\GAMES\\DOOM\n" +
  "            The game, registered\n" +
  "DISK1:     SUNSET.GIF     64000  1995-03-15 08:00\n" +
  "            \\GAMES\n" +
  "            </script><img src=x onerror=\"window.__pwned=1\"> sunset\n" +
  "DISK1:     AAA.TXT            5  1995-03-16 09:00\n" +
  "            \\GAMES\n" +
  "            \"><img src=x onerror=window.__pwned=2>\n" +
  "CD2:       CAF\x90.DOC       K  9765  03-14-95  1:23p\n" +
  "            \\DOCS\\OLD\n" +
  "            Caf\x82 menu, sunset edition\n" +
  "CD2:       PHOTO.GIF      12345  03-14-95  1:24p\n" +
  "            \\DOCS\n" +
  "            Lake photo\n");

function check(ok, what, failures) {
  console.log((ok ? "ok    " : "FAIL  ") + what);
  if (!ok) failures.push(what);
}

async function ready(page) { await page.waitForSelector("body[data-ready='1']", { timeout: 10000 }); }

async function tests(build, screenshot) {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), "wq-page-"));
  const failures = [];
  const browser = await launch(work);
  try {
    fs.writeFileSync(path.join(work, "STOCK.WQB"), Buffer.from(kRepository, "latin1"));
    execFileSync(path.join(build, "bin", "wqbk"), ["x", "STOCK", "html", "page.html"], { cwd: work });
    const url = "file://" + path.join(work, "page.html");
    const page = await browser.newPage();
    const requests = [];
    page.on("pageerror", (e) => { console.log("page error: " + e.message); failures.push("page error"); });
    page.on("request", (r) => { if (!r.url().startsWith("file:") && !r.url().startsWith("data:")) requests.push(r.url()); });
    await page.goto(url);
    await ready(page);
    const text = (sel) => page.$$eval(sel, (els) => els.map((e) => e.textContent));

    const tops = await text("#tree>ul>li>span .n");
    check(JSON.stringify(tops) === JSON.stringify(["DISK1", "CD2"]), "the tree shows the volumes: " + tops, failures);
    const stats = await text("#tree>ul>li>span .st");
    check(stats[0] === "5 entries, 762.0 KiB", "a volume shows its counts and bytes: " + stats[0], failures);
    const rows = await text("#view tbody td.n");
    check(JSON.stringify(rows) === JSON.stringify(["GAMES", "README.TXT"]), "the first volume's root as a table, by name: " + rows, failures);

    // Open DISK1's GAMES: its files; sorted by name, then by size from the header.
    await page.evaluate(() => [...document.querySelectorAll("#tree span.n")].find((e) => e.textContent === "GAMES").parentElement.click());
    let names = await text("#view tbody td.n");
    check(JSON.stringify(names) === JSON.stringify(["AAA.TXT", "SUNSET.GIF"]), "a directory's table, by name: " + names, failures);
    check(decodeURIComponent(await page.evaluate(() => location.hash)) === "#dir=DISK1:\\GAMES", "the address keeps the directory", failures);
    await page.evaluate(() => [...document.querySelectorAll("#view th")].find((e) => e.textContent.startsWith("Size")).click());
    await page.evaluate(() => [...document.querySelectorAll("#view th")].find((e) => e.textContent.startsWith("Size")).click());
    names = await text("#view tbody td.n");
    check(JSON.stringify(names) === JSON.stringify(["SUNSET.GIF", "AAA.TXT"]), "sorted by size, largest first: " + names, failures);
    const subdirs = await text("#tree li li span .n");
    check(subdirs.includes("DOOM"), "the tree opens to the subdirectories: " + subdirs, failures);

    // Markup and script in comments are text.
    const comments = await text("#view tbody td.c");
    check(comments.includes("</script><img src=x onerror=\"window.__pwned=1\"> sunset") &&
          comments.includes("\"><img src=x onerror=window.__pwned=2>"), "markup in comments shows as text", failures);
    check(await page.evaluate(() => document.querySelectorAll("img").length === 0 && !window.__pwned), "no element or script came from a comment", failures);

    // Search by name, with wildcards, and by comment words, across volumes.
    const search = async (q) => {
      await page.$eval("#q", (e) => { e.value = ""; });
      await page.type("#q", q);
      await page.waitForFunction((q) => document.querySelector("#view h2").textContent === "Search: " + q, { timeout: 5000 }, q);
      return { count: await page.$eval("#count", (e) => e.textContent), hits: await text("#view tbody td.n a") };
    };
    let r = await search("*.gif");
    check(r.count === "2 hits" && r.hits.join() === "DISK1:\\GAMES\\SUNSET.GIF,CD2:\\DOCS\\PHOTO.GIF", "a search by name pattern: " + r.count + " " + r.hits, failures);
    r = await search("sunset");
    check(r.count === "2 hits" && r.hits.join() === "DISK1:\\GAMES\\SUNSET.GIF,CD2:\\DOCS\\OLD\\CAF\u00c9.DOC", "a search by a comment word: " + r.hits, failures);
    r = await search("caf? edition");
    check(r.count === "1 hit" && r.hits.join() === "CD2:\\DOCS\\OLD\\CAF\u00c9.DOC", "words and patterns together, code page 437 as UTF-8: " + r.hits, failures);
    check(decodeURIComponent(await page.evaluate(() => location.hash)) === "#q=caf? edition", "the address keeps the search", failures);

    // A hit's link goes to its directory; a shared address opens where it points.
    await page.evaluate(() => document.querySelector("#view tbody td.n a").click());
    await page.waitForFunction(() => document.querySelector("#view h2").textContent.startsWith("CD2:\\DOCS\\OLD"), { timeout: 5000 });
    check(true, "a hit's link opens its directory", failures);
    const shared = await browser.newPage();
    await shared.goto(url + "#dir=" + encodeURIComponent("DISK1:\\GAMES\\DOOM"));
    await ready(shared);
    names = await shared.$$eval("#view tbody td.n", (els) => els.map((e) => e.textContent));
    check(names.join() === "DOOM.EXE", "an address with a directory opens it: " + names, failures);
    const sel = await shared.$$eval("#tree span.sel .n", (els) => els.map((e) => e.textContent));
    check(sel.join() === "DOOM", "and marks it in the opened tree: " + sel, failures);
    await shared.goto(url + "#q=" + encodeURIComponent("*.exe"));
    await ready(shared);
    check((await shared.$eval("#count", (e) => e.textContent)) === "1 hit", "an address with a search runs it", failures);
    check(requests.length === 0, "nothing is fetched from the network: " + requests, failures);

    if (screenshot) {
      await page.goto(url + "#dir=" + encodeURIComponent("DISK1:\\GAMES"));
      await page.reload();
      await ready(page);
      await page.screenshot({ path: screenshot });
      console.log("screenshot: " + screenshot);
    }
  } finally {
    await browser.close();
    fs.rmSync(work, { recursive: true, force: true });
  }
  if (failures.length) { console.log(failures.length + " failed"); process.exit(1); }
  console.log("all passed");
}

async function bench(build, gen, sizes) {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), "wq-page-bench-"));
  const browser = await launch(work);
  try {
    for (const n of sizes) {
      execFileSync("python3", [gen, String(n), path.join(work, "STOCK.WQB")], { stdio: "ignore" });
      const t0 = process.hrtime.bigint();
      execFileSync(path.join(build, "bin", "wqbk"), ["x", "STOCK", "html", "page.html"], { cwd: work });
      const write = Number(process.hrtime.bigint() - t0) / 1e9;
      const size = fs.statSync(path.join(work, "page.html")).size;
      const page = await browser.newPage();
      const t1 = Date.now();
      await page.goto("file://" + path.join(work, "page.html"), { timeout: 120000 });
      await page.waitForSelector("body[data-ready='1']", { timeout: 120000 });
      const load = (Date.now() - t1) / 1000;
      const times = [];
      for (const q of ["readme", "*.gif game"]) {
        const t = await page.evaluate(async (q) => {
          const box = document.getElementById("q");
          const start = performance.now();
          box.value = q;
          box.dispatchEvent(new Event("input"));
          await new Promise((done) => { const poll = () => (document.querySelector("#view h2").textContent === "Search: " + q ? done() : requestAnimationFrame(poll)); poll(); });
          return { ms: performance.now() - start, hits: document.getElementById("count").textContent };
        }, q);
        times.push(`"${q}" ${(t.ms / 1000).toFixed(3)} s (${t.hits})`);
      }
      console.log(`${n} entries: page ${(size / 1e6).toFixed(1)} MB written in ${write.toFixed(2)} s, loaded in ${load.toFixed(2)} s; search ${times.join(", ")}`);
      await page.close();
    }
  } finally {
    await browser.close();
    fs.rmSync(work, { recursive: true, force: true });
  }
}

const argv = process.argv.slice(2);
if (argv[0] === "--bench") await bench(path.resolve(argv[1]), argv[2], argv.slice(3).map(Number));
else await tests(path.resolve(argv[0] || "build"), argv[1]);
