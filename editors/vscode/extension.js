// The ZQ4729 extension: starts the language server zqls for zqtran sources,
// and zqsim's debug adapter (zqsim --dap) for the debugger's sessions.
'use strict';

const vscode = require('vscode');
const { LanguageClient, TransportKind } = require('vscode-languageclient/node');

let client;

// The assembly's settings as zqls takes them in initializationOptions; later
// changes reach it under the key zqls in workspace/didChangeConfiguration.
function serverSettings() {
  const settings = vscode.workspace.getConfiguration('zqls');
  return {
    program: settings.get('program', ''),
    includeFolders: settings.get('includeFolders', []),
    options: settings.get('options', ''),
  };
}

function startLanguageServer(context) {
  const command = vscode.workspace.getConfiguration('zqls').get('path', 'zqls');
  // The client itself adds --stdio to the arguments for this transport.
  const server = { command, args: [], transport: TransportKind.stdio };
  const clientOptions = {
    documentSelector: [{ scheme: 'file', language: 'zq4729' }, { scheme: 'untitled', language: 'zq4729' }],
    initializationOptions: serverSettings(),
    synchronize: {
      configurationSection: 'zqls',
      // Include files changed outside the editor change the program.
      // Any case, as zqtran finds them: globs count case on Linux.
      fileEvents: vscode.workspace.createFileSystemWatcher('**/*.{[aA][sS][cC],[iI][nN][cC]}'),
    },
  };
  client = new LanguageClient('zqls', 'ZQ4729 language server (zqls)', server, clientOptions);
  client.start().catch((error) => {
    vscode.window.showWarningMessage(`zqls did not start (${command}): ${error.message}. Set zqls.path.`);
  });
  context.subscriptions.push({ dispose: () => client && client.stop() });
}

// zqsim speaks the Debug Adapter Protocol on its standard input and output.
class ZqsimAdapterFactory {
  createDebugAdapterDescriptor() {
    const command = vscode.workspace.getConfiguration('zqsim').get('path', 'zqsim');
    return new vscode.DebugAdapterExecutable(command, ['--dap']);
  }
}

function activate(context) {
  startLanguageServer(context);
  context.subscriptions.push(
    vscode.debug.registerDebugAdapterDescriptorFactory('zq4729', new ZqsimAdapterFactory()));
}

function deactivate() {
  return client ? client.stop() : undefined;
}

module.exports = { activate, deactivate };
