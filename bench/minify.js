// The rival of the benchmark: minify-html over the same HTML files as the floor
// program, each written to the same relative path below the target directory.
//
//   node minify.js <source-directory> <target-directory>
//
// minify-html (npm @minify-html/node) is found through NODE_PATH; run.sh sets it.
"use strict";
const fs = require("fs");
const path = require("path");
const { minify } = require("@minify-html/node");

function walk(from, to, cfg, count) {
  fs.mkdirSync(to, { recursive: true });
  for (const entry of fs.readdirSync(from, { withFileTypes: true })) {
    const source = path.join(from, entry.name);
    const target = path.join(to, entry.name);
    if (entry.isDirectory()) {
      count = walk(source, target, cfg, count);
    } else if (entry.isFile() && /\.html?$/i.test(entry.name)) {
      fs.writeFileSync(target, minify(fs.readFileSync(source), cfg));
      count++;
    }
  }
  return count;
}

if (process.argv.length !== 4) {
  console.error("usage: node minify.js <source-directory> <target-directory>");
  process.exit(2);
}
// The defaults: HTML only, no CSS or JavaScript minification, as Pelmo does.
console.log(walk(process.argv[2], process.argv[3], {}, 0) + " HTML files");
