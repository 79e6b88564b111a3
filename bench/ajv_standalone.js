#!/usr/bin/env node
// The workflow documents checked by ajv 8's standalone code, the reference for
// `vorn workflow validate` (bench/validate-ajv.sh runs it).
//
//   node bench/ajv_standalone.js compile DIR        writes DIR/{feature,step,ledger}.js
//   node bench/ajv_standalone.js validate DIR ROOT  checks ROOT's documents and ledger
//
// `compile` merges each schema as `vorn` does (the shared definitions, the ledger's own
// and the section items in `$defs`, references made local) and writes ajv's standalone
// validation code; it needs ajv (installed in DIR/node_modules by the bench script).
// `validate` loads only that generated code, reads and parses every Feature and Step
// document of docs/.vorn/draft and docs/.vorn/steps in name order, checks each against
// its kind's validator, then the ledger, and prints
// "documents invalid unparsable ledger-invalid".
"use strict";
const fs = require("fs");
const path = require("path");

const schemas = path.join(__dirname, "..", "assets", "schemas", "workflow");
const load = (name) => JSON.parse(fs.readFileSync(path.join(schemas, name), "utf8"));

function merged(name, ownDefs) {
  const schema = load(name);
  const defs = Object.assign({}, load("_defs.schema.v1.json").$defs);
  if (ownDefs && schema.$defs) Object.assign(defs, schema.$defs);
  Object.assign(defs, load("section-items.schema.v1.json").$defs);
  schema.$defs = defs;
  return JSON.parse(JSON.stringify(schema).split("_defs.schema.v1.json#/$defs/").join("#/$defs/"));
}

function compile(dir) {
  const req = (m) => require(path.join(path.resolve(dir), "node_modules", m));
  const Ajv2020 = req("ajv/dist/2020").default;
  const standaloneCode = req("ajv/dist/standalone").default;
  const forms = {
    feature: merged("feature-document.schema.v1.json", false),
    step: merged("step-document.schema.v1.json", false),
    ledger: merged("workflow-ledger.schema.v3.json", true),
  };
  for (const [kind, schema] of Object.entries(forms)) {
    const ajv = new Ajv2020({ code: { source: true }, strict: false, validateFormats: false });
    const validate = ajv.compile(schema);
    fs.writeFileSync(path.join(dir, kind + ".js"), standaloneCode(ajv, validate));
  }
}

function validate(dir, root) {
  const v = {
    feature: require(path.resolve(dir, "feature.js")),
    step: require(path.resolve(dir, "step.js")),
  };
  const ledger = require(path.resolve(dir, "ledger.js"));
  let documents = 0, invalid = 0, unparsable = 0, ledgerInvalid = 0;
  for (const sub of ["docs/.vorn/draft", "docs/.vorn/steps"]) {
    const d = path.join(root, sub);
    if (!fs.existsSync(d)) continue;
    for (const name of fs.readdirSync(d).sort()) {
      if (!name.endsWith(".json") || !(name.startsWith("F-VORN-") || name.startsWith("S-VORN-"))) continue;
      documents++;
      let doc;
      try {
        doc = JSON.parse(fs.readFileSync(path.join(d, name), "utf8"));
      } catch (e) {
        unparsable++;
        continue;
      }
      const check = doc && typeof doc === "object" ? v[doc.kind] : undefined;
      if (check && !check(doc)) invalid++;
    }
  }
  const lp = path.join(root, "docs/.vorn/workflow-ledger.json");
  if (fs.existsSync(lp)) {
    try {
      if (!ledger(JSON.parse(fs.readFileSync(lp, "utf8")))) ledgerInvalid++;
    } catch (e) {
      ledgerInvalid++;
    }
  }
  console.log(documents, invalid, unparsable, ledgerInvalid);
}

const [mode, dir, root] = process.argv.slice(2);
if (mode === "compile" && dir) compile(dir);
else if (mode === "validate" && dir && root) validate(dir, root);
else {
  console.error("usage: ajv_standalone.js compile DIR | validate DIR ROOT");
  process.exit(2);
}
