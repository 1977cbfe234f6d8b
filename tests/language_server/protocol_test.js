// zqls driven by vscode-languageserver-protocol and vscode-jsonrpc, the
// libraries that VS Code's own language client is built on: every request
// the server offers, on a copy of the examples, incremental edits included.
'use strict';
const assert = require('node:assert/strict');
const childProcess = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const lsp = require('vscode-languageserver-protocol/node');

const [zqls, examples] = process.argv.slice(2);
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'zqls-protocol-'));
for (const name of fs.readdirSync(examples)) fs.copyFileSync(path.join(examples, name), path.join(folder, name));
const uriOf = (name) => 'file://' + path.join(folder, name);
const blink = uriOf('BLINK.ASC');
const board = uriOf('BOARD.INC');
// The chip's register file comes from beside the tables, beside zqls in the build.
const registers = 'file://' + path.join(path.dirname(path.resolve(zqls)), 'ZQ4729.INC');
const blinkText = fs.readFileSync(path.join(folder, 'BLINK.ASC'), 'latin1');

const server = childProcess.spawn(zqls, ['--stdio'], { stdio: ['pipe', 'pipe', 'inherit'] });
const connection = lsp.createProtocolConnection(
  new lsp.StreamMessageReader(server.stdout), new lsp.StreamMessageWriter(server.stdin));

// The diagnostics as they arrive; a wait for the next set of one file.
const published = new Map();
const waiting = [];
connection.onNotification(lsp.PublishDiagnosticsNotification.type, (params) => {
  published.set(params.uri, params.diagnostics);
  for (const w of waiting.splice(0)) (w.uri === params.uri ? w.resolve : (x) => waiting.push(w))(params.diagnostics);
});
const nextDiagnostics = (uri) => new Promise((resolve) => waiting.push({ uri, resolve }));
let registrations = 0;
connection.onRequest(lsp.RegistrationRequest.type, (params) => {
  registrations += params.registrations.filter((r) => r.method === 'workspace/didChangeWatchedFiles').length;
  return null;
});
const unanswered = [];
connection.onUnhandledNotification((n) => unanswered.push(n.method));
connection.listen();

const doc = { uri: blink };
const at = (line, character) => ({ textDocument: doc, position: { line, character } });
const range = (l1, c1, l2, c2) => ({ start: { line: l1, character: c1 }, end: { line: l2, character: c2 } });

async function main() {
  const init = await connection.sendRequest(lsp.InitializeRequest.type, {
    processId: process.pid, rootUri: null, workspaceFolders: [{ uri: 'file://' + folder, name: 'examples' }],
    capabilities: { workspace: { didChangeWatchedFiles: { dynamicRegistration: true } } },
    initializationOptions: { options: '' },
  });
  assert.equal(init.serverInfo.name, 'zqls');
  assert.equal(init.capabilities.textDocumentSync.change, lsp.TextDocumentSyncKind.Incremental);
  await connection.sendNotification(lsp.InitializedNotification.type, {});

  // Synchronisation and diagnostics: open, edit by a range, mend.
  let diagnostics = nextDiagnostics(blink);
  await connection.sendNotification(lsp.DidOpenTextDocumentNotification.type,
    { textDocument: { uri: blink, languageId: 'zq4729', version: 1, text: blinkText } });
  assert.deepEqual(await diagnostics, []);
  diagnostics = nextDiagnostics(blink);
  await connection.sendNotification(lsp.DidChangeTextDocumentNotification.type, {
    textDocument: { uri: blink, version: 2 }, contentChanges: [{ range: range(12, 20, 12, 20), text: 'X' }] });
  const broken = await diagnostics;
  assert.equal(broken.length, 1);
  assert.equal(broken[0].code, '235');
  assert.deepEqual(broken[0].range, range(12, 15, 12, 21));
  assert.equal(broken[0].message, 'empty term or undefined symbol');
  diagnostics = nextDiagnostics(blink);
  await connection.sendNotification(lsp.DidChangeTextDocumentNotification.type, {
    textDocument: { uri: blink, version: 3 }, contentChanges: [{ range: range(12, 20, 12, 21), text: '' }] });
  assert.deepEqual(await diagnostics, []);
  assert.equal(registrations, 1);

  // Hover: a symbol of the chip's register file with its register, a mnemonic's chosen form.
  const hoverPorta = await connection.sendRequest(lsp.HoverRequest.type, at(12, 16));
  assert.match(hoverPorta.contents.value, /EQU symbol \*\*PORTA\*\* = \$1000 \(4096\), defined in ZQ4729.INC line 8/);
  assert.match(hoverPorta.contents.value, /register \*\*PORTA\*\* at \$1000/);
  const hoverLdaa = await connection.sendRequest(lsp.HoverRequest.type, at(12, 10));
  assert.match(hoverLdaa.contents.value, /\| ▶ \| EXT hh ll \| B6 \| 3 \| 4 \|/);
  const hoverTurns = await connection.sendRequest(lsp.HoverRequest.type, at(16, 17));
  assert.match(hoverTurns.contents.value, /EQU symbol \*\*TURNS\*\* = \$014C \(332\), defined in BLINK.ASC line 9/);

  // Definition, references, highlights.
  assert.deepEqual(await connection.sendRequest(lsp.DefinitionRequest.type, at(12, 16)),
    { uri: registers, range: range(7, 0, 7, 5) });
  assert.deepEqual(await connection.sendRequest(lsp.DefinitionRequest.type, at(11, 17)),
    { uri: board, range: range(3, 0, 3, 5) });
  assert.deepEqual(await connection.sendRequest(lsp.DefinitionRequest.type, at(6, 20)),
    { uri: board, range: range(0, 0, 0, 0) });
  const references = await connection.sendRequest(lsp.ReferencesRequest.type,
    { ...at(12, 16), context: { includeDeclaration: true } });
  assert.deepEqual(references.map((r) => [path.basename(r.uri), r.range.start.line]),
    [['BLINK.ASC', 12], ['BLINK.ASC', 14], ['ZQ4729.INC', 7]]);
  const highlights = await connection.sendRequest(lsp.DocumentHighlightRequest.type, at(17, 2));
  assert.deepEqual(highlights.map((h) => [h.range.start.line, h.kind]), [[17, 3], [18, 2]]);

  // Symbols.
  const symbols = await connection.sendRequest(lsp.DocumentSymbolRequest.type, { textDocument: doc });
  assert.deepEqual(symbols.map((s) => s.name), ['DELAY', 'TURNS', 'START', 'LOOP', 'WAIT', 'INNER']);
  const found = await connection.sendRequest(lsp.WorkspaceSymbolRequest.type, { query: 'tcn' });
  assert.deepEqual(found.map((s) => [s.name, path.basename(s.location.uri)]), [['TCNT', 'ZQ4729.INC']]);

  // Completion in the operation and the operand field.
  const operations = await connection.sendRequest(lsp.CompletionRequest.type, at(13, 9));
  const ldaa = operations.items.find((i) => i.label === 'LDAA');
  assert.equal(ldaa.detail, 'IMM DIR EXT IDX IDY, 2-5 cycles');
  assert.ok(operations.items.find((i) => i.label === 'INCLUDE'));
  const operands = await connection.sendRequest(lsp.CompletionRequest.type, at(12, 15));
  assert.equal(operands.items.find((i) => i.label === 'DELAY').detail, 'EQU symbol $00FA');
  assert.equal(operands.items.find((i) => i.label === 'BAUD').detail, 'EQU symbol $102B');

  // Rename across files, and the refusals.
  assert.deepEqual(await connection.sendRequest(lsp.PrepareRenameRequest.type, at(11, 17)), range(11, 16, 11, 21));
  const edit = await connection.sendRequest(lsp.RenameRequest.type, { ...at(11, 17), newName: 'RAMTOP' });
  assert.deepEqual(Object.keys(edit.changes).map((u) => [path.basename(u), edit.changes[u].length]).sort(),
    [['BLINK.ASC', 1], ['BOARD.INC', 1]]);
  assert.deepEqual(edit.changes[board], [{ range: range(3, 0, 3, 5), newText: 'RAMTOP' }]);
  await assert.rejects(connection.sendRequest(lsp.RenameRequest.type, { ...at(11, 17), newName: 'LOOP' }),
    (e) => /'LOOP' is already defined/.test(e.message));
  await assert.rejects(connection.sendRequest(lsp.RenameRequest.type, { ...at(11, 17), newName: '9X' }),
    (e) => /not a valid symbol name/.test(e.message));
  await assert.rejects(connection.sendRequest(lsp.RenameRequest.type, { ...at(12, 16), newName: 'PORT_A' }),
    (e) => /'PORTA' stands in ZQ4729.INC beside the tables, a file of the tool set: not renamed/.test(e.message));

  // Formatting: the examples are in the listing's columns already but for the comment.
  const edits = await connection.sendRequest(lsp.DocumentFormattingRequest.type,
    { textDocument: doc, options: { tabSize: 8, insertSpaces: true } });
  assert.ok(edits.length > 0);
  assert.equal(edits.find((e) => e.range.start.line === 11).newText,
    'START'.padEnd(10) + 'LDS'.padEnd(10) + '#STACK'.padEnd(22) + 'stack at the top of RAM');
  const ranged = await connection.sendRequest(lsp.DocumentRangeFormattingRequest.type,
    { textDocument: doc, range: range(11, 0, 12, 0), options: { tabSize: 8, insertSpaces: true } });
  assert.deepEqual(ranged.map((e) => e.range.start.line), [11]);

  // Inlay hints and semantic tokens.
  const hints = await connection.sendRequest(lsp.InlayHintRequest.type, { textDocument: doc, range: range(11, 0, 13, 0) });
  assert.deepEqual(hints.map((h) => [h.position.line, h.label]), [[11, '$B600  3 cycles'], [12, '$B603  4 cycles'], [13, '$B606  2 cycles']]);
  const legend = init.capabilities.semanticTokensProvider.legend;
  const tokens = await connection.sendRequest(lsp.SemanticTokensRequest.type, { textDocument: doc });
  const kinds = new Set();
  for (let i = 0; i < tokens.data.length; i += 5) kinds.add(legend.tokenTypes[tokens.data[i + 3]]);
  assert.deepEqual([...kinds].sort(), ['comment', 'function', 'keyword', 'number', 'variable']);
  const some = await connection.sendRequest(lsp.SemanticTokensRangeRequest.type, { textDocument: doc, range: range(11, 0, 11, 80) });
  assert.deepEqual(some.data.slice(0, 5), [11, 0, 5, legend.tokenTypes.indexOf('function'), 1]);

  // An include file changed on disk, the settings, a save, a close.
  fs.writeFileSync(path.join(folder, 'BOARD.INC'), 'MS       EQU   2000\n');
  diagnostics = nextDiagnostics(blink);
  await connection.sendNotification(lsp.DidChangeWatchedFilesNotification.type,
    { changes: [{ uri: board, type: lsp.FileChangeType.Changed }] });
  assert.deepEqual((await diagnostics).map((d) => [d.range.start.line, d.code]), [[11, '235']]);
  diagnostics = nextDiagnostics(blink);
  await connection.sendNotification(lsp.DidChangeConfigurationNotification.type,
    { settings: { zqls: { options: 'STACK=$00FF' } } });
  assert.deepEqual(await diagnostics, []);
  diagnostics = nextDiagnostics(blink);
  await connection.sendNotification(lsp.DidSaveTextDocumentNotification.type, { textDocument: doc });
  assert.deepEqual(await diagnostics, []);
  await connection.sendNotification(lsp.DidCloseTextDocumentNotification.type, { textDocument: doc });

  // A malformed message gets an error and the server goes on; an unknown file an empty answer.
  server.stdin.write('Content-Length: 9\r\n\r\n{"bad":1}');
  server.stdin.write('Content-Length: 4\r\n\r\nnope');
  const unknown = { textDocument: { uri: uriOf('NONE.ASC') }, position: { line: 0, character: 0 } };
  assert.equal(await connection.sendRequest(lsp.HoverRequest.type, unknown), null);
  assert.deepEqual(await connection.sendRequest(lsp.ReferencesRequest.type, { ...unknown, context: { includeDeclaration: true } }), []);

  await connection.sendRequest(lsp.ShutdownRequest.type);
  const exited = new Promise((resolve) => server.on('exit', resolve));
  await connection.sendNotification(lsp.ExitNotification.type);
  assert.equal(await exited, 0);
}

main().then(() => {
  fs.rmSync(folder, { recursive: true, force: true });
  console.log('zqls protocol test: passed');
  process.exit(0);
}, (error) => {
  console.error(error);
  server.kill();
  fs.rmSync(folder, { recursive: true, force: true });
  process.exit(1);
});
