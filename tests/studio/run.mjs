// Runs one case of the studio page's browser tests: node run.mjs CASE. Exit status 0 when it
// passes, 77 when it cannot run here (ctest's SKIP_RETURN_CODE), 1 when it fails.

import { cases } from './cases.mjs';
import { playwright } from './harness.mjs';

const name = process.argv[2];
const body = cases[name];
if (!body) {
  console.error(`no case ${name}; the cases are: ${Object.keys(cases).join(', ')}`);
  process.exit(2);
}
await playwright(); // skips here, before anything is started, where the browser cannot run
try {
  await body();
  console.log(`PASSED: ${name}`);
  process.exit(0);
} catch (error) {
  console.error(`FAILED: ${name}\n${error.stack || error}`);
  process.exit(1);
}
