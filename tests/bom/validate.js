// node validate.js BILL...: checks each CycloneDX bill of materials as
// CycloneDX's own library checks it: against the JSON schema of its
// version, strictly (nothing the schema does not name); every licence
// expression as an SPDX expression and every licence id as an SPDX
// identifier; every package URL as one, whose name and version are the
// component's. Prints one JSON line a bill,
// {"bill": PATH, "problems": [...]}, and exits 0 once all are checked.
'use strict'
const fs = require('fs')
const { Validation, SPDX } = require('@cyclonedx/cyclonedx-library')
const { PackageURL } = require('packageurl-js')

// Every object of the bill that holds a licence, a package URL.
function * walk (value) {
  if (Array.isArray(value)) {
    for (const item of value) yield * walk(item)
  } else if (value && typeof value === 'object') {
    yield value
    for (const item of Object.values(value)) yield * walk(item)
  }
}

async function check (path) {
  const problems = []
  const text = fs.readFileSync(path, 'utf8')
  let bom
  try {
    bom = JSON.parse(text)
  } catch (e) {
    return [`not JSON: ${e.message}`]
  }
  const version = bom.specVersion
  let errors
  try {
    errors = await new Validation.JsonStrictValidator(version).validate(text)
  } catch (e) {
    if (e instanceof Validation.NotImplementedError) {
      return [`specVersion ${version} is not a CycloneDX version the library knows`]
    }
    throw e
  }
  if (errors !== null) {
    problems.push(`not valid against the CycloneDX ${version} schema: ${JSON.stringify(errors)}`)
  }
  for (const object of walk(bom)) {
    if (typeof object.expression === 'string' && !SPDX.isValidSpdxLicenseExpression(object.expression)) {
      problems.push(`not an SPDX expression: ${object.expression}`)
    }
    if (object.license && typeof object.license.id === 'string' && !SPDX.isSupportedSpdxId(object.license.id)) {
      problems.push(`not an SPDX identifier: ${object.license.id}`)
    }
    if (typeof object.purl === 'string') {
      try {
        const parsed = PackageURL.fromString(object.purl)
        if (parsed.name !== object.name || (parsed.version || undefined) !== object.version) {
          problems.push(`package URL ${object.purl} names ${parsed.name} ${parsed.version}, not the component's ${object.name} ${object.version}`)
        }
      } catch (e) {
        problems.push(`not a package URL: ${object.purl}: ${e.message}`)
      }
    }
  }
  return problems
}

(async () => {
  for (const path of process.argv.slice(2)) {
    console.log(JSON.stringify({ bill: path, problems: await check(path) }))
  }
})().catch(e => {
  console.error(`validate.js: ${e.stack || e}`)
  process.exit(2)
})
