// How soon a stopped event reaches the editor: zqsim --dap runs a loop with a
// breakpoint on its first line; each continue runs one turn (a few
// microseconds of the chip's time) to the breakpoint again. The time from the
// continue request to its stopped event, so at most the delay from the
// breakpoint's instruction to the event, median and worst of 100.
//   node dap_latency.js ZQSIM ZQTRAN (NODE_PATH: the test client's node_modules)
'use strict';
const cp = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { DebugClient } = require('@vscode/debugadapter-testsupport');

const [zqsim, zqtran] = process.argv.slice(2);
const ROUNDS = 100;

async function main() {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'zqsim-dap-bench-'));
  try {
    fs.writeFileSync(path.join(scratch, 'LOOP.ASC'),
      '         ORG   $8000\nSTART    LDS   #$00FF\nLOOP     INC   $80\n         BRA   LOOP\n' +
      '         ORG   $FFFE\n         FDB   START\n         END   START\n');
    cp.execFileSync(zqtran, ['--debug', 'LOOP.DBG', 'LOOP'], { cwd: scratch, stdio: 'ignore' });
    const dc = new DebugClient(zqsim, '--dap', 'zqsim', { cwd: scratch });
    await dc.start();
    await dc.initializeRequest({ adapterID: 'zqsim' });
    await dc.launchRequest({ program: 'LOOP.REC', lineTable: 'LOOP.DBG', run: 'external', stopOnEntry: true });
    let stopped = dc.waitForEvent('stopped');
    await dc.configurationDoneRequest();
    await stopped;
    await dc.setBreakpointsRequest({ source: { path: path.join(scratch, 'LOOP.ASC') }, breakpoints: [{ line: 3 }] });
    const times = [];
    for (let i = 0; i < ROUNDS; ++i) {
      stopped = dc.waitForEvent('stopped');
      const t0 = process.hrtime.bigint();
      dc.continueRequest({ threadId: 1 });
      await stopped;
      times.push(Number(process.hrtime.bigint() - t0) / 1e6);
    }
    await dc.stop();
    times.sort((a, b) => a - b);
    const median = (times[ROUNDS / 2 - 1] + times[ROUNDS / 2]) / 2;
    console.log(`zqsim --dap: continue to the stopped event of a breakpoint, median of ${ROUNDS}: ` +
                `${median.toFixed(2)} ms, worst ${times[ROUNDS - 1].toFixed(2)} ms (at most 10 ms)`);
  } finally {
    fs.rmSync(scratch, { recursive: true, force: true });
  }
}
main().catch((e) => { console.error(e); process.exit(1); });
