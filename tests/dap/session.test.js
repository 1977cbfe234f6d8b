// zqsim --dap driven by the test client that editors' own debug adapters are
// tested with, through sessions on SESSION.ASC: line breakpoints, stepping
// over a JSR and a macro call, in and out, the call stack through a subroutine
// and the SWI handler, variables, data breakpoints, going back, expressions,
// memory, disassembly, the SCI's output, a fault, bad requests, the TCP port
// and a broken stream.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const cp = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { DebugClient } = require('@vscode/debugadapter-testsupport');

const ZQSIM = process.env.ZQSIM;
const ZQTRAN = process.env.ZQTRAN;
// Generous: the machine may be loaded; nothing here measures time.
const TIMEOUT = 30000;
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'zqsim-dap-'));
const SOURCE = path.join(scratch, 'SESSION.ASC');

// Lines of SESSION.ASC.
const L = { START: 23, CLR: 29, COMMENT: 30, LOOP: 31, TWICE: 32, JSR: 33, SWI: 34, INC: 35, BNE: 38, FAULT: 39,
            PUTCHAR: 42, RTS: 44, SWIISR: 46, STD: 48, INCA: 19 };
const PUTCHAR = 0x8027;

before(() => {
  fs.copyFileSync(path.join(__dirname, 'SESSION.ASC'), SOURCE);
  cp.execFileSync(ZQTRAN, ['--debug', 'SESSION.DBG', 'SESSION'], { cwd: scratch, stdio: 'ignore' });
});
after(() => fs.rmSync(scratch, { recursive: true, force: true }));

const LAUNCH = { program: 'SESSION.REC', lineTable: 'SESSION.DBG', run: 'external' };

function startClient() {
  const dc = new DebugClient(ZQSIM, '--dap', 'zqsim', { cwd: scratch });
  dc.defaultTimeout = TIMEOUT;
  dc.outputs = [];
  dc.on('output', (e) => dc.outputs.push(e.body));
  return dc;
}

// Runs `request` and waits for the stopped event it brings; the event's body.
async function stop(dc, request) {
  const stopped = dc.waitForEvent('stopped');
  await request;
  return (await stopped).body;
}

async function launched(dc, extra = {}) {
  await dc.start();
  await dc.initializeRequest({ adapterID: 'zqsim', linesStartAt1: true, columnsStartAt1: true });
  const initialized = dc.waitForEvent('initialized');
  await dc.launchRequest({ ...LAUNCH, stopOnEntry: true, ...extra });
  await initialized;
  return stop(dc, dc.configurationDoneRequest());
}

async function top(dc) {
  const trace = await dc.stackTraceRequest({ threadId: 1 });
  return trace.body.stackFrames;
}

async function variables(dc, scopeName) {
  const frames = await top(dc);
  const scopes = await dc.scopesRequest({ frameId: frames[0].id });
  const scope = scopes.body.scopes.find((s) => s.name === scopeName);
  const vars = await dc.variablesRequest({ variablesReference: scope.variablesReference });
  return Object.fromEntries(vars.body.variables.map((v) => [v.name, v]));
}

test('breakpoints on lines, stepping over a JSR and a macro call, in and out, the call stack', async () => {
  const dc = startClient();
  try {
    const entry = await launched(dc);
    assert.equal(entry.reason, 'entry');
    assert.equal((await top(dc))[0].line, L.START);

    // A line without code moves to the next line with some, and says so.
    const set = await dc.setBreakpointsRequest({ source: { path: SOURCE }, breakpoints: [{ line: L.COMMENT }, { line: L.SWI }] });
    const [moved, swi] = set.body.breakpoints;
    assert.deepEqual([moved.verified, moved.line, swi.verified, swi.line], [true, L.LOOP, true, L.SWI]);
    assert.match(moved.message, /moved to line 31/);

    let s = await stop(dc, dc.continueRequest({ threadId: 1 }));
    assert.equal(s.reason, 'breakpoint');
    assert.deepEqual(s.hitBreakpointIds, [moved.id]);
    assert.equal((await top(dc))[0].line, L.LOOP);

    // Over the macro call line and the JSR: each a line of its own in the caller.
    for (const line of [L.TWICE, L.JSR, L.SWI]) {
      s = await stop(dc, dc.nextRequest({ threadId: 1 }));
      assert.equal((await top(dc))[0].line, line);
    }
    assert.equal(s.reason, 'breakpoint');

    // Into the SWI handler: the stack shows the interrupt over the program.
    s = await stop(dc, dc.stepInRequest({ threadId: 1 }));
    let frames = await top(dc);
    assert.equal(frames[0].line, L.SWIISR);
    assert.equal(frames.length, 2);
    assert.match(frames[0].name, /interrupt.*SWIISR/);
    // The program's frame stands where the handler returns to.
    assert.equal(frames[1].line, L.INC);
    assert.equal(frames[1].source.path, SOURCE);

    // Out of it, back in the caller after SWI.
    s = await stop(dc, dc.stepOutRequest({ threadId: 1 }));
    assert.equal((await top(dc))[0].line, L.INC);

    // Into the macro's body from its call line, then into the subroutine.
    await dc.setBreakpointsRequest({ source: { path: SOURCE }, breakpoints: [{ line: L.TWICE }] });
    s = await stop(dc, dc.continueRequest({ threadId: 1 }));
    assert.equal((await top(dc))[0].line, L.TWICE);
    s = await stop(dc, dc.stepInRequest({ threadId: 1 }));
    assert.equal((await top(dc))[0].line, L.INCA);
    for (const line of [L.INCA + 1, L.JSR]) {
      await stop(dc, dc.stepInRequest({ threadId: 1 }));
      assert.equal((await top(dc))[0].line, line);
    }
    await stop(dc, dc.stepInRequest({ threadId: 1 }));
    frames = await top(dc);
    assert.equal(frames[0].line, L.PUTCHAR);
    assert.equal(frames[0].name, 'PUTCHAR');
    assert.equal(frames[1].line, L.JSR);
    assert.equal(frames[0].instructionPointerReference, '0x8027');

    // One instruction at a time with granularity instruction.
    s = await stop(dc, dc.nextRequest({ threadId: 1, granularity: 'instruction' }));
    frames = await top(dc);
    assert.ok([L.PUTCHAR, L.PUTCHAR + 1].includes(frames[0].line));
  } finally {
    await dc.stop();
  }
});

test('registers, flags, I/O registers and the program\'s variables; setVariable; evaluate; memory; disassembly', async () => {
  const dc = startClient();
  try {
    await launched(dc);
    await dc.setFunctionBreakpointsRequest({ breakpoints: [{ name: 'SWIISR' }] });
    await stop(dc, dc.continueRequest({ threadId: 1 }));
    let regs = await variables(dc, 'Registers');
    assert.equal(regs.PC.value, '$802E');
    assert.equal(regs.A.value, '$43');
    assert.equal(regs.SP.value, '$00F6');  // SWI pushed nine bytes
    assert.ok(regs.CCR.variablesReference > 0);
    const flags = await dc.variablesRequest({ variablesReference: regs.CCR.variablesReference });
    assert.deepEqual(flags.body.variables.map((v) => v.name), ['S', 'X', 'H', 'I', 'N', 'Z', 'V', 'C']);
    assert.equal(flags.body.variables.find((v) => v.name === 'I').value, '1');

    const io = await variables(dc, 'I/O registers');
    assert.equal(io.BAUD.value, '$30');
    assert.equal(io.SCCR2.value, '$08');
    assert.equal(io.BAUD.memoryReference, '0x102B');

    let vars = await variables(dc, 'Variables');
    assert.deepEqual(Object.keys(vars), ['COUNT', 'TOTAL', 'LINE']);
    assert.equal(vars.COUNT.value, '$00');
    assert.equal(vars.TOTAL.value, '$0000');

    // Writing a register, a flag, a byte and a word variable.
    const setA = await dc.setVariableRequest({ variablesReference: 1, name: 'A', value: '$7F' });
    assert.equal(setA.body.value, '$7F');
    await dc.setVariableRequest({ variablesReference: regs.CCR.variablesReference, name: 'C', value: '1' });
    await dc.setVariableRequest({ variablesReference: 4, name: 'TOTAL', value: '$1234' });
    await dc.setVariableRequest({ variablesReference: 4, name: 'COUNT', value: 'ROUNDS-1' });
    await assert.rejects(dc.setVariableRequest({ variablesReference: 1, name: 'A', value: '$100' }), /8 bits/);
    regs = await variables(dc, 'Registers');
    assert.equal(regs.A.value, '$7F');
    assert.match(regs.CCR.value, /C$/);
    vars = await variables(dc, 'Variables');
    assert.deepEqual([vars.COUNT.value, vars.TOTAL.value], ['$02', '$1234']);

    // Expressions over registers and symbols; a hover over a variable shows what it holds.
    const cases = [
      [{ expression: 'A+1' }, '$80 (128)'],
      [{ expression: 'PUTCHAR' }, '$8027 (32807)'],
      [{ expression: 'TOTAL,w' }, '$1234 at $0081'],
      [{ expression: 'COUNT', context: 'hover' }, '$02 at $0080'],
    ];
    for (const [args, result] of cases) assert.equal((await dc.evaluateRequest(args)).body.result, result, args.expression);
    await assert.rejects(dc.evaluateRequest({ expression: 'NOSUCH+1' }), /NOSUCH/);

    // The bytes of TOTAL and what follows, and a write to RAM.
    const mem = await dc.customRequest('readMemory', { memoryReference: '0x0080', offset: 1, count: 3 });
    assert.equal(mem.body.address, '0x0081');
    assert.deepEqual([...Buffer.from(mem.body.data, 'base64')], [0x12, 0x34, 0x00]);
    await dc.customRequest('writeMemory', { memoryReference: '0x0090', data: Buffer.from([1, 2]).toString('base64') });
    const back = await dc.customRequest('readMemory', { memoryReference: '0x0090', count: 2 });
    assert.deepEqual([...Buffer.from(back.body.data, 'base64')], [1, 2]);

    // Disassembly with names and the source line of each instruction, also before the PC.
    const dis = await dc.disassembleRequest({ memoryReference: '0x8027', instructionOffset: -2, instructionCount: 5, resolveSymbols: true });
    const rows = dis.body.instructions.map((i) => [i.address, i.instruction, i.line]);
    assert.deepEqual(rows, [
      ['0x8022', 'STAA $B600', L.FAULT],
      ['0x8025', 'BRA DONE', L.FAULT + 1],
      ['0x8027', 'BRCLR $2E,X,#$80,PUTCHAR', L.PUTCHAR],
      ['0x802B', 'STAA $2F,X', L.PUTCHAR + 1],
      ['0x802D', 'RTS', L.RTS],
    ]);
    assert.equal(dis.body.instructions[2].symbol, 'PUTCHAR');
  } finally {
    await dc.stop();
  }
});

test('a data breakpoint, stepBack and reverseContinue to the previous breakpoint', async () => {
  const dc = startClient();
  try {
    await launched(dc);
    const info = await dc.dataBreakpointInfoRequest({ variablesReference: 4, name: 'TOTAL' });
    assert.equal(info.body.dataId, '0081:1');
    await dc.setDataBreakpointsRequest({ breakpoints: [{ dataId: '0081:2', accessType: 'write' }] });
    let s = await stop(dc, dc.continueRequest({ threadId: 1 }));
    assert.equal(s.reason, 'data breakpoint');
    // The stop comes after the instruction that wrote: STD TOTAL.
    assert.equal((await top(dc))[0].line, L.STD + 1);
    await dc.setDataBreakpointsRequest({ breakpoints: [] });

    // Back one instruction, then one line: before STD, then before ADDD.
    s = await stop(dc, dc.stepBackRequest({ threadId: 1, granularity: 'instruction' }));
    assert.equal((await top(dc))[0].line, L.STD);
    assert.equal((await variables(dc, 'Variables')).TOTAL.value, '$0000');
    await stop(dc, dc.stepBackRequest({ threadId: 1 }));
    assert.equal((await top(dc))[0].line, L.STD - 1);

    // Breakpoint at PUTCHAR, run on past it twice, then back to the last hit.
    await dc.customRequest('setInstructionBreakpoints', { breakpoints: [{ instructionReference: '0x8027' }] });
    await stop(dc, dc.continueRequest({ threadId: 1 }));
    assert.equal((await variables(dc, 'Variables')).COUNT.value, '$01');
    await stop(dc, dc.continueRequest({ threadId: 1 }));
    assert.equal((await variables(dc, 'Variables')).COUNT.value, '$02');
    await dc.customRequest('setInstructionBreakpoints', { breakpoints: [] });
    await dc.setBreakpointsRequest({ source: { path: SOURCE }, breakpoints: [{ line: L.INC }] });
    await stop(dc, dc.continueRequest({ threadId: 1 }));
    await dc.setBreakpointsRequest({ source: { path: SOURCE }, breakpoints: [{ line: L.PUTCHAR }] });
    s = await stop(dc, dc.reverseContinueRequest({ threadId: 1 }));
    const frames = await top(dc);
    assert.equal(frames[0].line, L.PUTCHAR);
    assert.equal((await variables(dc, 'Variables')).COUNT.value, '$02');
  } finally {
    await dc.stop();
  }
});

test('the SCI\'s output, a conditional breakpoint, a log point, a fault as an exception stop, the end', async () => {
  const dc = startClient();
  try {
    await launched(dc);
    await dc.setBreakpointsRequest({
      source: { path: SOURCE },
      breakpoints: [{ line: L.INC, logMessage: 'round {COUNT}' }, { line: L.BNE, condition: 'A=2' }],
    });
    let s = await stop(dc, dc.continueRequest({ threadId: 1 }));
    assert.equal(s.reason, 'breakpoint');
    assert.equal((await variables(dc, 'Variables')).COUNT.value, '$02');
    await dc.setBreakpointsRequest({ source: { path: SOURCE }, breakpoints: [] });
    s = await stop(dc, dc.continueRequest({ threadId: 1 }));
    assert.equal(s.reason, 'exception');
    assert.match(s.text, /write to internal EEPROM \$B600 with EELAT clear/);
    assert.equal((await top(dc))[0].line, L.FAULT + 1);
    const logs = dc.outputs.filter((o) => o.category === 'console').map((o) => o.output);
    assert.deepEqual(logs.slice(0, 2), ['round $00\n', 'round $01\n']);
    assert.ok(dc.outputs.some((o) => o.category === 'stderr' && /fault at PC \$8022/.test(o.output)));

    // Pause a program that runs for ever, then end the session: exited with status 1 (a fault).
    // The last character leaves the SCI some thousands of cycles after the fault,
    // and a pause on a loaded machine may come sooner: the chip runs on and is
    // paused again until all three have come (each stop sends what came first).
    const program = () => dc.outputs.filter((o) => o.category === 'stdout').map((o) => o.output).join('');
    const until = Date.now() + TIMEOUT;
    do {
      await dc.continueRequest({ threadId: 1 });
      s = await stop(dc, dc.pauseRequest({ threadId: 1 }));
      assert.equal(s.reason, 'pause');
    } while (program().length < 3 && Date.now() < until);
    assert.equal(program(), 'CCC');
    // Requests while it runs are each answered, however close to the run's
    // own stops and starts to serve them they come; the run goes on after them.
    await dc.continueRequest({ threadId: 1 });
    let stopped = false;
    dc.once('stopped', () => { stopped = true; });
    for (let i = 0; i < 500; i++) assert.equal((await dc.evaluateRequest({ expression: '1+1' })).body.result, '$02 (2)');
    assert.equal(stopped, false);
    assert.equal((await stop(dc, dc.pauseRequest({ threadId: 1 }))).reason, 'pause');
    const exited = dc.waitForEvent('exited');
    const terminated = dc.waitForEvent('terminated');
    await dc.terminateRequest();
    assert.equal((await exited).body.exitCode, 1);
    await terminated;
    assert.ok(dc.outputs.some((o) => /zqsim: 1 fault:/.test(o.output)));
  } finally {
    await dc.stop();
  }
});

test('a run that reaches its steps ends the session: exited with zqsim\'s status, then terminated', async () => {
  const dc = startClient();
  try {
    await launched(dc, { steps: 500 });
    // Without the faults filter the fault is reported, but the run goes on.
    await dc.setExceptionBreakpointsRequest({ filters: [] });
    const exited = dc.waitForEvent('exited');
    const terminated = dc.waitForEvent('terminated');
    await dc.continueRequest({ threadId: 1 });
    assert.equal((await exited).body.exitCode, 1);
    await terminated;
    assert.ok(dc.outputs.some((o) => /stopped after 500 instructions/.test(o.output)));
    assert.ok(dc.outputs.some((o) => o.category === 'stderr' && /fault at PC \$8022/.test(o.output)));
  } finally {
    await dc.stop();
  }
});

test('with port the chip waits for its boot load on a pseudo-terminal, and a pause wakes it', async () => {
  const dc = startClient();
  try {
    await dc.start();
    await dc.initializeRequest({ adapterID: 'zqsim' });
    const link = path.join(scratch, 'ttyDAP');
    await dc.launchRequest({ port: link, lineTable: 'SESSION.DBG' });
    await dc.configurationDoneRequest();
    assert.ok(fs.lstatSync(link).isSymbolicLink());
    const s = await stop(dc, dc.pauseRequest({ threadId: 1 }));
    assert.equal(s.reason, 'pause');
    assert.ok(dc.outputs.some((o) => o.output.includes(`linked at ${link}`)));
  } finally {
    await dc.stop();
  }
});

test('restart keeps the breakpoints; unknown and bad requests get errors', async () => {
  const dc = startClient();
  try {
    await launched(dc);
    await dc.setBreakpointsRequest({ source: { path: SOURCE }, breakpoints: [{ line: L.SWI, hitCondition: '2' }] });
    await stop(dc, dc.continueRequest({ threadId: 1 }));
    assert.equal((await variables(dc, 'Variables')).COUNT.value, '$01');
    const again = await stop(dc, dc.restartRequest({ arguments: { ...LAUNCH, stopOnEntry: false } }));
    assert.equal(again.reason, 'breakpoint');
    assert.equal((await variables(dc, 'Variables')).COUNT.value, '$01');

    await assert.rejects(dc.customRequest('frobnicate'), /unknown request frobnicate/);
    await assert.rejects(dc.setBreakpointsRequest({ breakpoints: [] }), /source is missing/);
    await assert.rejects(dc.customRequest('readMemory', { memoryReference: 'here', count: 1 }), /not an address/);
    const bad = await dc.setBreakpointsRequest({ source: { path: SOURCE }, breakpoints: [{ line: 200 }, { line: L.SWI, condition: 'A=' }] });
    assert.deepEqual(bad.body.breakpoints.map((b) => b.verified), [false, false]);
    assert.equal((await dc.threadsRequest()).body.threads.length, 1);

    // The program's sources, and no other file.
    const loaded = await dc.customRequest('loadedSources');
    assert.deepEqual(loaded.body.sources.map((x) => x.path), [SOURCE]);
    const text = await dc.sourceRequest({ source: { path: SOURCE }, sourceReference: 0 });
    assert.match(text.body.content, /^\* SESSION: /);
    await assert.rejects(dc.sourceRequest({ source: { path: '/etc/passwd' }, sourceReference: 0 }), /not a source of the program/);
  } finally {
    await dc.stop();
  }
});

// The raw stream: what the test client would never send.
function rawAdapter(args = ['--dap']) {
  const child = cp.spawn(ZQSIM, args, { cwd: scratch, stdio: ['pipe', 'pipe', 'pipe'] });
  let data = Buffer.alloc(0);
  const waiters = [], arrived = [];
  child.stdout.on('data', (chunk) => {
    data = Buffer.concat([data, chunk]);
    for (;;) {
      const end = data.indexOf('\r\n\r\n');
      if (end < 0) return;
      const length = Number(/Content-Length: (\d+)/.exec(data.subarray(0, end).toString())[1]);
      if (data.length < end + 4 + length) return;
      const message = JSON.parse(data.subarray(end + 4, end + 4 + length).toString());
      data = data.subarray(end + 4 + length);
      if (waiters.length > 0) waiters.shift()(message);
      else arrived.push(message);
    }
  });
  const exit = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  return {
    child,
    exit,
    next: () => new Promise((resolve) => (arrived.length > 0 ? resolve(arrived.shift()) : waiters.push(resolve))),
    send: (text) => child.stdin.write(text),
    frame: (object) => { const body = JSON.stringify(object); return `Content-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`; },
  };
}

test('malformed messages are answered with an error and the adapter goes on; a broken stream ends it with status 2, the EEPROM saved', async () => {
  const a = rawAdapter();
  const cases = [
    ['Content-Length: 7\r\n\r\n{"seq":', /not JSON/],
    [a.frame([1, 2]), /not a JSON object/],
    [a.frame({ seq: 5, type: 'request' }), /without a command/],
    [a.frame({ seq: 6, type: 'request', command: 'launch', arguments: 'x' }), /arguments must be an object/],
    [a.frame({ seq: 7, type: 'request', command: 'launch', arguments: { run: 'sideways' } }), /--run takes internal or external/],
    [a.frame({ seq: 7, type: 'request', command: 'launch', arguments: { ...LAUNCH, steps: -3 } }), /steps has the wrong type/],
    [a.frame({ seq: 7, type: 'request', command: 'launch', arguments: { ...LAUNCH, external: 'X.BIN' } }), /program and external name the same memory/],
  ];
  for (const [text, message] of cases) {
    a.send(text);
    const answer = await a.next();
    assert.equal(answer.type, 'response');
    assert.equal(answer.success, false);
    assert.match(answer.message, message);
  }
  a.send(a.frame({ seq: 8, type: 'request', command: 'initialize', arguments: {} }));
  const init = await a.next();
  assert.equal(init.success, true);
  assert.equal(init.body.supportsStepBack, true);
  // The internal EEPROM from a file, changed by the editor before the run.
  const eeprom = path.join(scratch, 'BROKEN.EE');
  fs.writeFileSync(eeprom, Buffer.alloc(512, 0xff));
  a.send(a.frame({ seq: 9, type: 'request', command: 'launch', arguments: { ...LAUNCH, eeprom: 'BROKEN.EE', stopOnEntry: true } }));
  assert.equal((await a.next()).success, true);
  assert.equal((await a.next()).event, 'initialized');
  a.send(a.frame({ seq: 10, type: 'request', command: 'configurationDone' }));
  assert.equal((await a.next()).success, true);
  assert.equal((await a.next()).body.reason, 'entry');
  a.send(a.frame({ seq: 11, type: 'request', command: 'writeMemory', arguments: { memoryReference: '0xB600', data: 'Qg==' } }));
  assert.equal((await a.next()).body.bytesWritten, 1);
  a.send(a.frame({ seq: 12, type: 'request', command: 'continue', arguments: { threadId: 1 } }));
  assert.equal((await a.next()).success, true);
  // The program runs for ever at DONE; the editor goes away.
  a.child.stdin.end();
  assert.equal(await a.exit, 2);
  const saved = fs.readFileSync(eeprom);
  assert.deepEqual([saved.length, saved[0], saved[1]], [512, 0x42, 0xff]);
});

test('--dap-port serves an editor that attaches over TCP on localhost', async () => {
  const child = cp.spawn(ZQSIM, ['--dap-port', '0'], { cwd: scratch, stdio: ['ignore', 'ignore', 'pipe'] });
  const port = await new Promise((resolve, reject) => {
    let text = '';
    child.stderr.on('data', (chunk) => {
      text += chunk;
      const m = /listening on port (\d+)/.exec(text);
      if (m) resolve(Number(m[1]));
    });
    child.on('exit', () => reject(new Error(`zqsim ended: ${text}`)));
  });
  const exit = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  const dc = new DebugClient('unused', 'unused', 'zqsim');
  dc.defaultTimeout = TIMEOUT;
  await dc.start(port);
  await dc.initializeRequest({ adapterID: 'zqsim' });
  await dc.launchRequest({ ...LAUNCH, stopOnEntry: true });
  const s = await stop(dc, dc.configurationDoneRequest());
  assert.equal(s.reason, 'entry');
  await dc.stop();
  assert.equal(await exit, 0);
});
