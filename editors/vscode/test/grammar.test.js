// The TextMate grammar as VS Code runs it (vscode-textmate with the Oniguruma
// engine): the scope of each kind of token on a fixture, every line of the
// examples, and every mnemonic and directive of zqtran's tables.
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const textmate = require('vscode-textmate');
const oniguruma = require('vscode-oniguruma');

const extension = path.join(__dirname, '..');
const source = process.env.ZQ_SOURCE_DIR || path.join(extension, '..', '..');

async function loadGrammar() {
  const wasm = fs.readFileSync(require.resolve('vscode-oniguruma/release/onig.wasm')).buffer;
  await oniguruma.loadWASM(wasm);
  const registry = new textmate.Registry({
    onigLib: Promise.resolve({
      createOnigScanner: (patterns) => new oniguruma.OnigScanner(patterns),
      createOnigString: (text) => new oniguruma.OnigString(text),
    }),
    loadGrammar: async (scopeName) => {
      if (scopeName !== 'source.zq4729') return null;
      const file = path.join(extension, 'syntaxes', 'zq4729.tmLanguage.json');
      return textmate.parseRawGrammar(fs.readFileSync(file, 'utf8'), file);
    },
  });
  return registry.loadGrammar('source.zq4729');
}

// The tokens of each line: its text and its innermost scope.
function tokenize(grammar, text) {
  let state = textmate.INITIAL;
  return text.split(/\r?\n/).map((line) => {
    const result = grammar.tokenizeLine(line, state);
    state = result.ruleStack;
    return result.tokens.map((t) => ({
      text: line.substring(t.startIndex, t.endIndex),
      scope: t.scopes[t.scopes.length - 1],
      start: t.startIndex,
    }));
  });
}

const grammarPromise = loadGrammar();

test('each kind of token has its scope', async () => {
  const grammar = await grammarPromise;
  const lines = tokenize(grammar, fs.readFileSync(path.join(__dirname, 'TOKENS.ASC'), 'utf8'));
  // Line of TOKENS.ASC (from 1), token text, the scope it must have.
  const cases = [
    [1, '* a comment line', 'comment.line.asterisk.zq4729'],
    [2, '! another comment line', 'comment.line.exclamation.zq4729'],
    [3, '   * an indented comment', 'comment.line.asterisk.zq4729'],
    [4, 'START', 'entity.name.label.zq4729'],
    [4, 'LDS', 'keyword.other.mnemonic.zq4729'],
    [4, '#', 'keyword.operator.immediate.zq4729'],
    [4, '$00FF', 'constant.numeric.hex.zq4729'],
    [4, 'stack at the top', 'comment.line.zq4729'],
    [5, 'FLAGS', 'variable.other.symbol.zq4729'],
    [5, '%00000101', 'constant.numeric.binary.zq4729'],
    [6, 'FCB', 'keyword.control.directive.data.zq4729'],
    [6, '-', 'keyword.operator.zq4729'],
    [6, '12', 'constant.numeric.decimal.zq4729'],
    [6, 'length', 'comment.line.zq4729'],
    [7, '/HELLO WORLD/', 'string.quoted.other.zq4729'],
    [7, 'the text', 'comment.line.zq4729'],
    [8, "'A", 'constant.numeric.character.zq4729'],
    [8, 'a character', 'comment.line.zq4729'],
    [9, '"AB', 'constant.numeric.character.zq4729'],
    [10, "' ", 'constant.numeric.character.zq4729'],
    [10, 'a blank', 'comment.line.zq4729'],
    [11, 'NOP', 'keyword.other.mnemonic.zq4729'],
    [11, 'no operand, so all of this is comment', 'comment.line.zq4729'],
    [12, 'PAIR', 'entity.name.function.macro.zq4729'],
    [12, 'MACRO', 'keyword.control.macro.zq4729'],
    [13, '\\0', 'constant.character.escape.macro.zq4729'],
    [13, '\\1{1,2}', 'constant.character.escape.macro.zq4729'],
    [14, '\\.W', 'constant.character.escape.macro.zq4729'],
    [14, 'DECA', 'keyword.other.mnemonic.zq4729'],
    [15, '\\=$1', 'constant.character.escape.macro.zq4729'],
    [16, 'ENDM', 'keyword.control.macro.zq4729'],
    [17, 'IFEQ', 'keyword.control.conditional.zq4729'],
    [17, 'NARG', 'variable.other.symbol.zq4729'],
    [18, 'ENDC', 'keyword.control.conditional.zq4729'],
    [19, 'PAIR', 'entity.name.function.macro.call.zq4729'],
    [19, '7', 'constant.numeric.decimal.zq4729'],
    [19, 'a call', 'comment.line.zq4729'],
    [20, 'INCLUDE', 'keyword.control.directive.include.zq4729'],
    [20, 'REGS.INC', 'string.unquoted.filename.zq4729'],
    [20, 'the registers', 'comment.line.zq4729'],
    [21, 'X', 'variable.language.register.zq4729'],
    [22, '*', 'keyword.operator.zq4729'],
    [23, 'equ', 'keyword.control.directive.zq4729'],
    [24, 'ldaa', 'keyword.other.mnemonic.zq4729'],
    [25, 'LONELY', 'entity.name.label.zq4729'],
    [26, 'END', 'keyword.control.directive.zq4729'],
    [26, 'START', 'variable.other.symbol.zq4729'],
    [27, '?', 'keyword.operator.wildcard.zq4729'],
    [27, '@', 'keyword.operator.wildcard.zq4729'],
  ];
  for (const [line, text, scope] of cases) {
    const tokens = lines[line - 1];
    const token = tokens.find((t) => t.text === text);
    assert.ok(token, `line ${line}: no token '${text}' in ${JSON.stringify(tokens.map((t) => t.text))}`);
    assert.strictEqual(token.scope, scope, `line ${line}: '${text}'`);
  }
});

const kOperationScopes = [
  'keyword.other.mnemonic.zq4729',
  'keyword.control.directive.zq4729',
  'keyword.control.directive.data.zq4729',
  'keyword.control.directive.include.zq4729',
  'keyword.control.conditional.zq4729',
  'keyword.control.macro.zq4729',
  'entity.name.function.macro.call.zq4729',
];

// zqtran's mnemonics (class below 100) and directives, as its table names them.
function tableNames() {
  const table = fs.readFileSync(path.join(source, 'tables', 'CODES.ASC'), 'utf8');
  const names = [];
  for (const entry of table.split(/\r?\n/)) {
    const [classText, , name] = entry.trim().split(/\s+/);
    if (name && /^[A-Z]+$/.test(name) && Number(classText) !== 199) names.push({ name, mnemonic: Number(classText) < 100 });
  }
  return names;
}

test('every line of the examples', async () => {
  const grammar = await grammarPromise;
  const mnemonics = new Set(tableNames().filter((n) => n.mnemonic).map((n) => n.name));
  const folder = path.join(source, 'examples');
  const files = fs.readdirSync(folder).filter((name) => /\.(asc|inc)$/i.test(name));
  assert.ok(files.length >= 3);
  for (const name of files) {
    const text = fs.readFileSync(path.join(folder, name), 'utf8');
    const lines = text.split(/\r?\n/);
    tokenize(grammar, text).forEach((tokens, k) => {
      const line = lines[k];
      const where = `${name}:${k + 1}: ${line}`;
      const words = tokens.filter((t) => t.text.trim() !== '');
      if (words.length === 0) return;
      for (const t of words) assert.notStrictEqual(t.scope, 'source.zq4729', `${where}: '${t.text}' has no scope`);
      if (/^\s*[*!]/.test(line)) {
        assert.ok(words.every((t) => t.scope.startsWith('comment.line.')), where);
        return;
      }
      let field = 0;
      if (!/^\s/.test(line)) {
        assert.match(words[0].scope, /^(entity\.name\.(label|function\.macro)|constant\.character\.escape)/, where);
        field = 1;
      }
      if (words.length <= field) return;
      const operation = words[field];
      assert.ok(kOperationScopes.includes(operation.scope), `${where}: ${operation.scope}`);
      if (mnemonics.has(operation.text.toUpperCase()))
        assert.strictEqual(operation.scope, 'keyword.other.mnemonic.zq4729', where);
      else assert.notStrictEqual(operation.scope, 'keyword.other.mnemonic.zq4729', where);
    });
  }
});

test('the mnemonics and directives of zqtran\'s tables', async () => {
  const grammar = await grammarPromise;
  const names = tableNames();
  assert.ok(names.length > 150, `${names.length} names read from CODES.ASC`);
  for (const { name, mnemonic } of names) {
    const [token] = tokenize(grammar, `         ${name}`)[0].filter((t) => t.text === name);
    assert.ok(token, name);
    if (mnemonic) assert.strictEqual(token.scope, 'keyword.other.mnemonic.zq4729', name);
    else assert.match(token.scope, /^keyword\.control\./, name);
  }
});
