// The extension's wiring, with VS Code and its language client replaced by
// recorders: the language server zqls started on standard input and output
// for the language of .ASC and .INC files, and zqsim --dap as the adapter of
// the debugger type that the manifest contributes.
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const Module = require('node:module');
const path = require('node:path');

const manifest = require('../package.json');

function loadWithRecorders(settings) {
  const seen = { clients: [], factories: {} };
  const vscode = {
    workspace: {
      getConfiguration: (section) => ({ get: (key, fallback) => settings[`${section}.${key}`] ?? fallback }),
      createFileSystemWatcher: (glob) => ({ glob }),
    },
    window: { showWarningMessage: () => undefined },
    debug: {
      registerDebugAdapterDescriptorFactory: (type, factory) => {
        seen.factories[type] = factory;
        return { dispose() {} };
      },
    },
    DebugAdapterExecutable: class {
      constructor(command, args) {
        Object.assign(this, { command, args });
      }
    },
  };
  const client = {
    TransportKind: { stdio: 0 },
    LanguageClient: class {
      constructor(id, name, server, options) {
        // What vscode-languageclient spawns: it adds --stdio for the stdio transport.
        const spawned = [server.command, ...(server.args || []), ...(server.transport === 0 ? ['--stdio'] : [])];
        Object.assign(this, { id, name, server, options, spawned });
        seen.clients.push(this);
      }
      start() {
        return Promise.resolve();
      }
      stop() {
        return Promise.resolve();
      }
    },
  };
  const resolve = Module._resolveFilename;
  const load = Module._load;
  Module._load = function (request, ...rest) {
    if (request === 'vscode') return vscode;
    if (request === 'vscode-languageclient/node') return client;
    return load.call(this, request, ...rest);
  };
  try {
    const file = path.join(__dirname, '..', 'extension.js');
    delete require.cache[file];
    const extension = require(file);
    const context = { subscriptions: [] };
    extension.activate(context);
    return { seen, context };
  } finally {
    Module._load = load;
    Module._resolveFilename = resolve;
  }
}

test('the language server and the debug adapter it starts', () => {
  const { seen } = loadWithRecorders({ 'zqls.program': 'BLINK.ASC', 'zqls.options': 'X', 'zqsim.path': '/opt/zq/zqsim' });
  assert.strictEqual(seen.clients.length, 1);
  const [client] = seen.clients;
  assert.deepStrictEqual(client.spawned, ['zqls', '--stdio']);
  const language = manifest.contributes.languages[0].id;
  assert.ok(client.options.documentSelector.some((s) => s.language === language && s.scheme === 'file'));
  assert.deepStrictEqual(client.options.initializationOptions, { program: 'BLINK.ASC', includeFolders: [], options: 'X' });
  assert.strictEqual(client.options.synchronize.configurationSection, 'zqls');
  // Include files changed on disk, in any case (VS Code's globs count case on Linux, as path.matchesGlob).
  const watched = client.options.synchronize.fileEvents.glob;
  for (const file of ['src/BLINK.ASC', 'Board.Inc', 'timer.asc']) assert.ok(path.matchesGlob(file, watched), `${file}: ${watched}`);

  const type = manifest.contributes.debuggers[0].type;
  assert.ok(seen.factories[type], `no adapter for the debugger type ${type}`);
  const adapter = seen.factories[type].createDebugAdapterDescriptor({});
  assert.deepStrictEqual([adapter.command, adapter.args], ['/opt/zq/zqsim', ['--dap']]);
});

test('the manifest: one language for .ASC and .INC in any case, with its grammar, snippets and debugger', () => {
  const fs = require('node:fs');
  const [language] = manifest.contributes.languages;
  for (const extension of ['.ASC', '.asc', '.INC', '.inc']) assert.ok(language.extensions.includes(extension), extension);
  for (const part of ['grammars', 'snippets']) {
    const [entry] = manifest.contributes[part];
    assert.strictEqual(entry.language, language.id, part);
    assert.ok(fs.existsSync(path.join(__dirname, '..', entry.path)), entry.path);
  }
  assert.ok(manifest.contributes.debuggers[0].languages.includes(language.id));
  assert.ok(manifest.activationEvents.includes(`onLanguage:${language.id}`));
  assert.ok(fs.existsSync(path.join(__dirname, '..', language.configuration)));
  // The snippets' bodies are VS Code snippet text: '$' escaped where it is the hexadecimal prefix.
  const snippets = JSON.parse(fs.readFileSync(path.join(__dirname, '..', manifest.contributes.snippets[0].path), 'utf8'));
  for (const [name, snippet] of Object.entries(snippets))
    for (const line of snippet.body) assert.doesNotMatch(line, /(^|[^\\])\$[0-9A-F]{2}/, `${name}: ${line}`);
});
