// The pages' folders stand on floors: a file imports from its own folder or
// from a folder on a lower floor, never from one above and never from a
// neighbour on its own floor (the folders of one floor do not know each
// other). A new folder under src/ takes its place in this table.
import { readFileSync, readdirSync, statSync } from "node:fs";
import path from "node:path";

import ts from "typescript";
import { describe, expect, it } from "vitest";

const floors: readonly (readonly string[])[] = [
  ["core", "texts", "view", "styles"],
  ["bridge"],
  ["model"],
  ["kit"],
  ["looks"],
  ["actions", "messages"],
  ["computers"],
  ["account", "browser", "changes", "controls", "pair", "preview", "prompts", "queue", "signin"],
  ["conversation", "first", "watch"],
  ["composer", "settings", "transfer"],
  ["desk"],
  ["window"],
  ["pages"],
];

const src = path.resolve(import.meta.dirname, "../src");
const floorOf = new Map(floors.flatMap((folders, floor) => folders.map((folder) => [folder, floor] as const)));

/** Every module path a file names: imports, re-exports, `import()` calls and `import("…")` types. */
function importsOf(fileName: string, source: string): string[] {
  const file = ts.createSourceFile(fileName, source, ts.ScriptTarget.Latest, false, fileName.endsWith(".tsx") ? ts.ScriptKind.TSX : ts.ScriptKind.TS);
  const found: string[] = [];
  const visit = (node: ts.Node): void => {
    if ((ts.isImportDeclaration(node) || ts.isExportDeclaration(node)) && node.moduleSpecifier && ts.isStringLiteral(node.moduleSpecifier)) {
      found.push(node.moduleSpecifier.text);
    } else if (ts.isCallExpression(node) && node.expression.kind === ts.SyntaxKind.ImportKeyword) {
      const [first] = node.arguments;
      if (first && ts.isStringLiteralLike(first)) found.push(first.text);
    } else if (ts.isImportTypeNode(node) && ts.isLiteralTypeNode(node.argument) && ts.isStringLiteral(node.argument.literal)) {
      found.push(node.argument.literal.text);
    }
    ts.forEachChild(node, visit);
  };
  visit(file);
  return found;
}

const folderOf = (file: string): string => path.relative(src, file).split(path.sep)[0] ?? "";

/** What is wrong with one import of a file under src/, or nothing. */
function breach(file: string, specifier: string): string | undefined {
  // A package is not a folder of the pages (core's own project keeps UI libraries out of core).
  if (!specifier.startsWith(".")) return undefined;
  const from = folderOf(file);
  const target = path.resolve(path.dirname(file), specifier);
  const to = path.relative(src, target).startsWith("..") ? undefined : folderOf(target);
  const where = `${path.relative(src, file)} imports ${specifier}`;
  if (to === undefined) return `${where}: outside src/`;
  if (to === from) return undefined;
  const [fromFloor, toFloor] = [floorOf.get(from), floorOf.get(to)];
  if (fromFloor === undefined || toFloor === undefined) return `${where}: a folder with no floor`;
  if (toFloor > fromFloor) return `${where}: a higher floor`;
  if (toFloor === fromFloor) return `${where}: a neighbour on its floor`;
  return undefined;
}

function sourcesUnder(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const full = path.join(dir, name);
    if (statSync(full).isDirectory()) return sourcesUnder(full);
    return /\.tsx?$/.test(name) ? [full] : [];
  });
}

describe("the floors of src/", () => {
  it("name every folder under src/ once, and only those", () => {
    const named = floors.flat();
    expect(new Set(named).size).toBe(named.length);
    const present = readdirSync(src).filter((name) => statSync(path.join(src, name)).isDirectory());
    expect([...named].sort()).toEqual(present.sort());
  });

  it("hold: no import runs up a floor or across to a neighbour", () => {
    const files = sourcesUnder(src);
    const imports = files.flatMap((file) => importsOf(file, readFileSync(file, "utf8")).map((specifier) => ({ file, specifier })));
    const crossing = imports.filter(
      ({ file, specifier }) => specifier.startsWith("../") && folderOf(path.resolve(path.dirname(file), specifier)) !== folderOf(file),
    );
    // The check reads the tree it guards: the pages' files reach across folders hundreds of times.
    expect(crossing.length).toBeGreaterThan(100);
    expect(imports.map(({ file, specifier }) => breach(file, specifier)).filter((found) => found !== undefined)).toEqual([]);
  });

  it.each([
    ["kit/a.ts", 'import { clock } from "../desk/desk.js";', "a higher floor"],
    ["kit/a.ts", 'import type { DeskProps } from "../desk/desk.js";', "a higher floor"],
    ["model/a.ts", 'export { Desk } from "../window/frame.js";', "a higher floor"],
    ["core/a.ts", 'const page = await import("../pages/client.js");', "a higher floor"],
    ["core/a.ts", 'type Row = import("../model/cache.js").DeskRow;', "a higher floor"],
    ["core/a.ts", 'import { text } from "../texts/texts.js";', "a neighbour on its floor"],
    ["changes/a.tsx", 'import { PreviewSheet } from "../preview/sheet.js";', "a neighbour on its floor"],
    ["kit/a.ts", 'import { x } from "../../tests/support/setup.js";', "outside src/"],
    ["kit/a.ts", 'import { x } from "../attic/old.js";', "a folder with no floor"],
    ["desk/a.tsx", 'import { clock } from "../kit/clock.js";', undefined],
    ["desk/a.tsx", 'import { paneRects } from "./layout.js";', undefined],
    ["core/a.ts", 'import { useState } from "react";', undefined],
  ])("%s: %s", (file, source, fault) => {
    const full = path.join(src, file);
    const found = importsOf(full, source).map((specifier) => breach(full, specifier));
    expect(found).toHaveLength(1);
    if (fault === undefined) expect(found[0]).toBeUndefined();
    else expect(found[0]).toContain(fault);
  });
});
