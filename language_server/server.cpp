/*
 * Turns one incoming JSON-RPC message into the list of messages to send back. Handle checks the
 * envelope and the server's state, Dispatch picks the method, and a failure thrown below comes
 * back as an error response. Text and settings messages change the stored state first and then
 * assemble the program again; its run is kept in runs_ under the main source and published as
 * diagnostics. Requests that read a document go through Locate, which finds the run and splits the
 * current text. Positions travel as UTF-16 characters while the code counts bytes, so CharacterOf
 * and ByteOffsetOf stand at that border.
 */
#include "language_server/server.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>

#include "assembler/source_input.h"
#include "common/version.h"
#include "language_server/chip_sheet.h"
#include "language_server/source_text.h"

namespace zq::ls {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

// Clients tell failures apart by these numbers. The first four belong to JSON-RPC, the last two to
// the language server protocol.
constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;
constexpr int kServerNotInitialized = -32002;
constexpr int kRequestFailed = -32803;

// Columns count from 0: padding to 10 makes the operation's first character the eleventh of the
// line.
constexpr int kOperationColumn = 10;   // the listing's fields: 10, 10 and 22 wide
constexpr int kOperandColumn = 20;
constexpr int kCommentColumn = 42;

// Semantic token legend: the types and modifiers, in the order numbered.
const std::vector<std::string> kTokenTypes = {"function", "variable", "keyword", "macro", "number", "comment", "string"};
// A modifier's place in this list is its bit number, so a change of order here must be made in the
// flag constants below too.
const std::vector<std::string> kTokenModifiers = {"declaration", "readonly", "defaultLibrary"};
// The values are indexes into kTokenTypes and go out as they are; a type added in one place and
// not the other shifts the colours.
enum TokenType { kFunction, kVariable, kKeyword, kMacro, kNumber, kComment, kString };
// Bits to be added up: the defining line of an EQU symbol sends declaration and readonly, 1 | 2 =
// 3.
constexpr int kDeclaration = 1, kReadonly = 2, kDefaultLibrary = 4;

// A refusal that becomes an error response.
struct RequestFailure {
  // One of the error constants above. Handle catches the struct and copies both fields into the
  // response; it is no std::exception, so it needs its own handler.
  int Code;
  std::string Message;
};

// The mask keeps the text to four digits, which with the $ and the end mark fits the buffer: 10
// gives $000A.
std::string Hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "$%04X", value & 0xFFFF);
  return text;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  // tolower is undefined for a negative char, so bytes above 127 go through unsigned char first.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string KindText(SymbolKind kind) {
  switch (kind) {
    case SymbolKind::Label: return "label";
    case SymbolKind::Equate: return "EQU symbol";
    case SymbolKind::Variable: return "SET symbol";
    case SymbolKind::Macro: return "macro";
  }
  return "symbol";
}

// at() and get() throw when a member is missing or has the wrong type; Handle turns that into an
// invalid parameters answer, so callers need no check of their own.
TextPosition PositionOf(const json& params) {
  const json& p = params.at("position");
  return {p.at("line").get<int>(), p.at("character").get<int>()};
}


// A line number outside the text gives an empty view, so a position from an outdated client view
// acts like an empty line. The view points into the text that `lines` was split from, which must
// outlive it.
std::string_view LineOf(const std::vector<std::string_view>& lines, int n) {
  return n >= 0 && static_cast<size_t>(n) < lines.size() ? lines[static_cast<size_t>(n)] : std::string_view{};
}

json Position(int line, int character) { return {{"line", line}, {"character", character}}; }

// What stands at a position: the field and the word.
enum class Field { None, Label, Operation, Operand, Comment };

// Start and End are byte offsets, End one past the word. Where can be set while Text is empty, as
// on an operand's number or in a comment; callers test Text to learn whether there is a name.
struct WordAt {
  Field Where = Field::None;
  size_t Start = 0, End = 0;
  std::string Text;
};

// Both ends of a field count as inside, so a cursor just behind a word still finds it: with a
// label in bytes 0 to 4, offset 4 gives that label. The fields are tried from left to right, so
// the earlier one wins at a shared border.
WordAt WordAtOffset(std::string_view line, size_t offset) {
  WordAt w;
  const LineFields f = FieldsOf(line);
  if (f.CommentLine) return w;
  auto take = [&](Field where, size_t start, size_t end) {
    w.Where = where;
    w.Start = start;
    w.End = end;
    w.Text = std::string(line.substr(start, end - start));
  };
  if (f.LabelEnd > f.LabelStart && offset >= f.LabelStart && offset <= f.LabelEnd) {
    take(Field::Label, f.LabelStart, f.LabelEnd);
  } else if (f.OperationEnd > f.OperationStart && offset >= f.OperationStart && offset <= f.OperationEnd) {
    take(Field::Operation, f.OperationStart, f.OperationEnd);
  } else if (offset >= f.OperandStart && offset <= f.OperandEnd && f.OperandEnd > f.OperandStart) {
    // Set before the tokens are looked at: on a number or an operator the field is known though
    // there is no word.
    w.Where = Field::Operand;
    for (const Token& t : OperandTokens(line, f)) {
      if (offset >= t.Start && offset <= t.End && t.Kind == TokenKind::Name) take(Field::Operand, t.Start, t.End);
    }
  } else if (offset >= f.CommentStart) {
    w.Where = Field::Comment;
  }
  return w;
}

// The number under the cursor as zqtran reads it ($ hexadecimal, % binary,
// decimal, 16 bits), or -1 when the operand holds none there.
long NumberAt(std::string_view line, size_t offset) {
  const LineFields f = FieldsOf(line);
  // As with words, the offset right behind the last operand byte still counts as in the operand.
  if (f.CommentLine || offset < f.OperandStart || offset > f.OperandEnd) return -1;
  for (const Token& t : OperandTokens(line, f)) {
    if (t.Kind != TokenKind::Number || offset < t.Start || offset > t.End) continue;
    const std::string_view text = line.substr(t.Start, t.End - t.Start);
    // The prefix decides the base and is cut off for $ and %; a decimal number has none. Reading
    // text[0] relies on a number token holding at least one character.
    const int base = text[0] == '$' ? 16 : text[0] == '%' ? 2 : 10;
    const std::string_view digits = base == 10 ? text : text.substr(1);
    // A prefix without digits is no number.
    if (digits.empty()) return -1;
    unsigned value = 0;
    for (char c : digits) {
      // The `| 0x20` makes a letter lower case, so F and f both give 15. The 99 for other
      // characters is above the three bases and fails the test below, as does a 2 in a binary
      // number.
      const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                        : std::isxdigit(static_cast<unsigned char>(c)) ? (c | 0x20) - 'a' + 10 : 99;
      if (digit >= base) return -1;
      // Cutting to 16 bits at each step gives the same result as cutting at the end and keeps the
      // product from overflowing: 70000 comes out as 4464. For $1F the value goes 1, then 1 * 16 +
      // 15 = 31.
      value = (value * static_cast<unsigned>(base) + static_cast<unsigned>(digit)) & 0xFFFF;
    }
    return static_cast<long>(value);
  }
  return -1;
}

std::string BinaryText(unsigned value) {
  std::string text = "%";
  // Eight digits up to 255, sixteen above: 5 gives %00000101 and 256 gives %0000000100000000.
  const int bits = value > 0xFF ? 16 : 8;
  for (int bit = bits - 1; bit >= 0; --bit) text.push_back((value >> bit) & 1 ? '1' : '0');
  return text;
}

// The lines a request covers: those of its range, else all.
std::pair<int, int> LinesOf(const json& params, const std::vector<std::string_view>& lines, bool range) {
  // Both ends are inclusive. A text without lines gives {0, -1}, which the callers' loops take as
  // nothing to do.
  if (!range) return {0, static_cast<int>(lines.size()) - 1};
  const json& r = params.at("range");
  // These are the client's numbers, unchecked; the callers clamp them to the lines there are.
  return {r.at("start").at("line").get<int>(), r.at("end").at("line").get<int>()};
}

// Text that already reaches the column gets one blank instead, so two fields cannot run together:
// a label of 10 characters padded to column 10 becomes 11 long.
std::string PadTo(std::string text, size_t column) {
  if (text.size() < column) text.append(column - text.size(), ' ');
  else text.push_back(' ');
  return text;
}

// The line with its fields in the listing's columns; a comment line as it is.
// A macro call's operand field stays as it is, trailing blanks included: `\\`
// in the body puts out that whole field. A line the columns would take past what
// zqtran reads stays as written, lest its end be cut off.
std::string FormatLine(std::string_view line) {
  // Blanks are cut from the end alone, so the byte offsets found in `trimmed` hold in `line` too;
  // the macro call branch depends on that.
  std::string_view trimmed = line;
  while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t')) trimmed.remove_suffix(1);
  const LineFields f = FieldsOf(trimmed);
  if (f.CommentLine) return std::string(trimmed);
  std::string out(trimmed.substr(f.LabelStart, f.LabelEnd - f.LabelStart));
  if (f.OperationEnd == f.OperationStart) return out;
  const std::string_view operation = trimmed.substr(f.OperationStart, f.OperationEnd - f.OperationStart);
  // `LOOP LDA #1 note` gets six blanks after LOOP, so LDA starts at 10, then #1 at 20 and note at
  // 42.
  out = PadTo(out, kOperationColumn) + std::string(operation);
  // Decided from the spelling alone, without the symbol table: whatever is neither an instruction
  // nor a directive is handled as a macro call, a misspelt operation included.
  const bool macroCall = FormsOf(operation).empty() && DirectiveNamed(operation) == nullptr;
  const bool operand = f.OperandEnd > f.OperandStart;
  if (macroCall && f.OperandStart < trimmed.size()) {
    // Taken from `line`, not `trimmed`, to keep the trailing blanks. What follows the operand
    // comes along as it stands, so a comment on such a line is not moved to its own column.
    out = PadTo(out, kOperandColumn) + std::string(line.substr(f.OperandStart));
  } else {
    if (operand) out = PadTo(out, kOperandColumn) + std::string(trimmed.substr(f.OperandStart, f.OperandEnd - f.OperandStart));
    // With no operand to stand behind, the comment moves up to the operand column, 20 instead of
    // 42.
    if (f.CommentStart < trimmed.size())
      out = PadTo(out, operand ? kCommentColumn : kOperandColumn) + std::string(trimmed.substr(f.CommentStart));
  }
  // Both tests must hold: a line that was too long before is still formatted as long as that makes
  // it no longer.
  if (out.size() > static_cast<size_t>(kSourceLineCapacity) && out.size() > trimmed.size())
    return std::string(macroCall ? line : trimmed);
  return out;
}

// These are the protocol's symbol kinds. Completion items use another numbering, where for
// instance 14 is a keyword, so the numbers in Completion cannot be taken from here.
int SymbolKindNumber(SymbolKind kind) {
  switch (kind) {
    case SymbolKind::Label: return 12;     // Function
    case SymbolKind::Equate: return 14;    // Constant
    case SymbolKind::Variable: return 13;  // Variable
    case SymbolKind::Macro: return 2;      // Module
  }
  return 13;
}

std::string FormsSummary(const std::vector<const InstructionForm*>& forms) {
  std::string modes;
  // high stays at -1 until a form with a known cycle count is met, which tells a list without
  // counts apart; a negative Cycles means the count is unknown. Forms of 2, 3 and 4 cycles give
  // "2-4 cycles".
  int low = 1000, high = -1;
  for (const InstructionForm* f : forms) {
    if (!modes.empty()) modes += " ";
    modes += f->Mode;
    if (f->Cycles >= 0) {
      low = std::min(low, f->Cycles);
      high = std::max(high, f->Cycles);
    }
  }
  if (high < 0) return modes;
  return modes + ", " + (low == high ? std::to_string(low) : std::to_string(low) + "-" + std::to_string(high)) + " cycles";
}

// `forms` must hold at least one form, as front() is read. `chosen` is null or points into the
// same table as the list: the row to mark is found by comparing addresses, not contents.
std::string MnemonicHover(const std::vector<const InstructionForm*>& forms, const InstructionForm* chosen) {
  std::string text = "**" + forms.front()->Mnemonic + "** " + forms.front()->Operation + "\n\n";
  text += "| | form | opcode | bytes | cycles | flags |\n|---|---|---|---|---|---|\n";
  for (const InstructionForm* f : forms) {
    std::string opcode;
    // Splits the hexadecimal digits into bytes for reading: CE12 becomes CE 12. append stops at
    // the string's end, so an odd last digit does no harm.
    for (size_t i = 0; i < f->Opcode.size(); i += 2) {
      if (i > 0) opcode.push_back(' ');
      opcode.append(f->Opcode, i, 2);
    }
    text += "| " + std::string(f == chosen ? "▶" : "") + " | " + f->Mode + (f->Operand == "-" ? "" : " " + f->Operand) +
            " | " + opcode + " | " + std::to_string(f->Length) + " | " +
            (f->Cycles >= 0 ? std::to_string(f->Cycles) : "-") + " | " + f->Flags + " |\n";
  }
  if (chosen != nullptr) text += "\nThis line: " + chosen->Mode + ", " + std::to_string(chosen->Cycles) + " cycles.";
  return text;
}

std::string RegisterHover(const ChipRegister& r) {
  return "register **" + r.Name + "** at " + Hex4(r.Address) + ": " + r.Bits;
}

}  // namespace

Server::Server(TablePlaces tables) : tables_(std::move(tables)) {}

// The id is null because none could be read from a message that did not parse.
json Server::MalformedMessageError(const std::string& why) {
  return {{"jsonrpc", "2.0"}, {"id", nullptr}, {"error", {{"code", kParseError}, {"message", why}}}};
}

std::vector<json> Server::HandleText(const std::string& body) {
  // With exceptions turned off, a text that does not parse comes back as a discarded value, which
  // the next line tests.
  json message = json::parse(body, nullptr, false);
  if (message.is_discarded()) return {MalformedMessageError("the message is not JSON")};
  return Handle(message);
}

// Each call starts from an empty outbox and returns what it then holds, in sending order; the
// caller has nothing else to collect.
std::vector<json> Server::Handle(const json& message) {
  outbox_.clear();
  spotFiles_.clear();  // the buffers may have changed since
  // True for a whole number or a string. An id of another type, null included, makes this false
  // although the member is there; the test further down refuses such a message instead of taking
  // it for a notification.
  const bool hasId = message.is_object() && message.contains("id") &&
                     (message["id"].is_number_integer() || message["id"].is_string());
  const json id = hasId ? message["id"] : json(nullptr);
  auto fail = [&](int code, const std::string& text) {
    outbox_.push_back({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", text}}}});
  };
  // A message without a method is either the client's answer to us or broken. The broken one is
  // answered even without an id, then with a null id.
  if (!message.is_object() || !message.contains("method") || !message["method"].is_string()) {
    // A response to the server's own request (the watch registration) needs no answer.
    if (message.is_object() && hasId && (message.contains("result") || message.contains("error"))) return outbox_;
    fail(kInvalidRequest, "not a request or notification");
    return outbox_;
  }
  if (message.contains("id") && !hasId) {
    fail(kInvalidRequest, "the id must be a number or a string");
    return outbox_;
  }
  const std::string method = message["method"];
  const json params = message.value("params", json::object());
  // Early requests are refused with an error; early notifications are dropped in silence, since
  // they have no id to answer to.
  if (!initialized_ && method != "initialize" && method != "exit") {
    if (hasId) fail(kServerNotInitialized, "the server is not initialized yet");
    return outbox_;
  }
  // After shutdown only exit counts; the protocol has every request refused.
  if (shutdown_ && method != "exit") {
    if (hasId) fail(kInvalidRequest, "the server is shut down: only exit is expected");
    return outbox_;
  }
  std::vector<json> notifications;
  try {
    // Dispatch clears this when it knows no such method. A null result cannot serve as the sign,
    // as it is a proper answer to shutdown or to a hover on nothing.
    bool handled = true;
    json result = Dispatch(method, params, handled);
    // Assembling may have queued diagnostics already. They are set aside here and in each handler
    // below, so the answer can go first and they are not lost when the request fails.
    notifications.swap(outbox_);
    if (hasId) {
      if (handled) outbox_.push_back({{"jsonrpc", "2.0"}, {"id", id}, {"result", result}});
      else fail(kMethodNotFound, "unknown method " + method);
    }
  } catch (const RequestFailure& refused) {
    notifications.swap(outbox_);
    if (hasId) fail(refused.Code, refused.Message);
  } catch (const json::exception& bad) {
    // json::exception derives from std::exception, so this handler must stand before the general
    // one; otherwise a missing member would be reported as a failed request.
    notifications.swap(outbox_);
    if (hasId) fail(kInvalidParams, std::string("invalid parameters: ") + bad.what());
  } catch (const std::exception& bad) {
    notifications.swap(outbox_);
    if (hasId) fail(kRequestFailed, bad.what());
  }
  // The answer first, then what the message caused.
  for (json& n : notifications) outbox_.push_back(std::move(n));
  return outbox_;
}

// Puts the message in the outbox; it goes out when Handle returns.
void Server::Notify(const std::string& method, const json& params) {
  outbox_.push_back({{"jsonrpc", "2.0"}, {"method", method}, {"params", params}});
}

// Returns the result of a request. Notifications return null, which Handle throws away because
// they carry no id. Errors are thrown, not returned.
json Server::Dispatch(const std::string& method, const json& params, bool& handled) {
  if (method == "initialize") return Initialize(params);
  if (method == "initialized") {
    // Asked for when the client said in initialize that it can register watchers later.
    if (watchRegistration_) {
      json watchers = json::array({{{"globPattern", "**/*.{ASC,INC,asc,inc,Asc,Inc}"}}});
      // This is a request from the server, so it needs an id of its own; the counter keeps two of
      // them apart. Handle recognises the client's reply by its missing method and drops it.
      outbox_.push_back({{"jsonrpc", "2.0"}, {"id", "zqls-watch-" + std::to_string(nextRequestId_++)},
                         {"method", "client/registerCapability"},
                         {"params", {{"registrations", json::array({{{"id", "zqls-sources"},
                                                                     {"method", "workspace/didChangeWatchedFiles"},
                                                                     {"registerOptions", {{"watchers", watchers}}}}})}}}});
    }
    return nullptr;
  }
  if (method == "shutdown") {
    // Handle tests the flag before dispatching, so this message still gets its answer and the
    // refusals begin with the next one.
    shutdown_ = true;
    return nullptr;
  }
  if (method == "exit") {
    exited_ = true;
    return nullptr;
  }
  // The comma runs the handler, which returns nothing, and then yields null as the result.
  if (method == "textDocument/didOpen") return DidOpen(params), nullptr;
  if (method == "textDocument/didChange") return DidChange(params), nullptr;
  if (method == "textDocument/didClose") return DidClose(params), nullptr;
  if (method == "textDocument/didSave" || method == "workspace/didChangeWatchedFiles") {
    // A file changed on disk may have gained or lost an INCLUDE line, so the remembered main
    // sources are dropped before Refresh asks for them again.
    mains_.clear();
    Refresh();
    return nullptr;
  }
  if (method == "workspace/didChangeConfiguration") {
    // The settings come first: the configured program takes part in finding the main source, and
    // the options in the assembly that Refresh starts.
    ReadSettings(params.value("settings", json::object()));
    mains_.clear();
    Refresh();
    return nullptr;
  }
  if (method == "textDocument/hover") return Hover(params);
  if (method == "textDocument/definition") return Definition(params);
  if (method == "textDocument/references") return References(params, false);
  if (method == "textDocument/documentHighlight") return References(params, true);
  if (method == "textDocument/documentSymbol") return DocumentSymbols(params);
  if (method == "workspace/symbol") return WorkspaceSymbols(params);
  if (method == "textDocument/completion") return Completion(params);
  if (method == "textDocument/prepareRename") return PrepareRename(params);
  if (method == "textDocument/rename") return Rename(params);
  if (method == "textDocument/formatting") return Formatting(params, false);
  if (method == "textDocument/rangeFormatting") return Formatting(params, true);
  if (method == "textDocument/inlayHint") return InlayHints(params);
  if (method == "textDocument/semanticTokens/full") return SemanticTokens(params, false);
  if (method == "textDocument/semanticTokens/range") return SemanticTokens(params, true);
  handled = false;  // $/cancelRequest, $/setTrace and the rest: nothing to do
  return nullptr;
}

json Server::Initialize(const json& params) {
  initialized_ = true;
  // workspaceFolders goes before rootUri and rootUri before rootPath; of several folders the first
  // is taken. When the client names none, MainOf searches the folder of the file itself.
  if (params.contains("workspaceFolders") && params["workspaceFolders"].is_array() &&
      !params["workspaceFolders"].empty())
    workspaceFolder_ = PathOfUri(params["workspaceFolders"][0].at("uri").get<std::string>());
  else if (params.contains("rootUri") && params["rootUri"].is_string())
    workspaceFolder_ = PathOfUri(params["rootUri"].get<std::string>());
  else if (params.contains("rootPath") && params["rootPath"].is_string())
    workspaceFolder_ = params["rootPath"].get<std::string>();
  // Must follow the choice of the workspace folder, against which relative include folders are
  // resolved.
  if (params.contains("initializationOptions")) ReadSettings(params["initializationOptions"]);
  const json capabilities = params.value("capabilities", json::object());
  // The JSON pointer walks the nested objects and gives false when a step on the way is missing.
  watchRegistration_ = capabilities.value("/workspace/didChangeWatchedFiles/dynamicRegistration"_json_pointer, false);
  json legend = {{"tokenTypes", kTokenTypes}, {"tokenModifiers", kTokenModifiers}};
  // Each entry promises a method that Dispatch must know. Sync mode 2 has the client send changed
  // ranges instead of whole texts, which DidChange applies; the legend gives meaning to the
  // numbers from SemanticTokens.
  return {{"capabilities",
           {{"positionEncoding", "utf-16"},
            {"textDocumentSync", {{"openClose", true}, {"change", 2}, {"save", {{"includeText", false}}}}},
            {"hoverProvider", true},
            {"definitionProvider", true},
            {"referencesProvider", true},
            {"documentHighlightProvider", true},
            {"documentSymbolProvider", true},
            {"workspaceSymbolProvider", true},
            {"completionProvider", {{"triggerCharacters", json::array()}}},
            {"renameProvider", {{"prepareProvider", true}}},
            {"documentFormattingProvider", true},
            {"documentRangeFormattingProvider", true},
            {"inlayHintProvider", true},
            {"semanticTokensProvider", {{"legend", legend}, {"full", true}, {"range", true}}}}},
          {"serverInfo", {{"name", "zqls"}, {"version", ToolsVersion()}}}};
}

// {"program": "PROG.ASC", "options": "X,COUNT=10"}, also under a "zqls" key.
// Only X and NAME=EXPR are taken: the other items would write files.
void Server::ReadSettings(const json& given) {
  const json settings = given.is_object() && given.contains("zqls") ? given["zqls"] : given;
  // Something other than an object, such as null, leaves the earlier settings in force.
  if (!settings.is_object()) return;
  // An object replaces the settings as a whole: what it leaves out goes back to its default and
  // does not keep the earlier value.
  settings_ = ProgramSettings{};
  configuredProgram_ = settings.contains("program") && settings["program"].is_string() ? settings["program"].get<std::string>() : "";
  if (settings.contains("includeFolders") && settings["includeFolders"].is_array()) {
    for (const json& folder : settings["includeFolders"]) {
      if (!folder.is_string() || folder.get<std::string>().empty()) continue;
      fs::path path(folder.get<std::string>());
      // With the workspace in /work, `lib/../inc` becomes /work/inc. The path is tidied as text,
      // without asking the disk whether it exists.
      if (path.is_relative() && !workspaceFolder_.empty()) path = fs::path(workspaceFolder_) / path;
      settings_.IncludeFolders.push_back(path.lexically_normal().string());
    }
  }
  if (!settings.contains("options") || !settings["options"].is_string()) return;
  const std::string options = settings["options"];
  size_t start = 0;
  // The `<=` lets the loop see the empty item after a final comma; it fits neither form below and
  // is passed over. The last item sets start past the end, which stops the loop.
  while (start <= options.size()) {
    size_t end = options.find(',', start);
    if (end == std::string::npos) end = options.size();
    const std::string item = options.substr(start, end - start);
    // The first equals sign splits the item, so the expression may contain more of them. A name
    // with nothing behind the sign is skipped, as is an item with a blank or a semicolon in it.
    const size_t equals = item.find('=');
    if (item == "X" || item == "x") {
      settings_.BlankIndexMode = true;
    } else if (equals != std::string::npos && IsValidSymbolName(item.substr(0, equals)) &&
               item.find_first_of(" ;") == std::string::npos && equals + 1 < item.size()) {
      settings_.Symbols.emplace_back(item.substr(0, equals), item.substr(equals + 1));
    }
    start = end + 1;
  }
}

void Server::DidOpen(const json& params) {
  const json& document = params.at("textDocument");
  const std::string uri = document.at("uri");
  const std::string path = PathOf(uri);
  documents_.Open(path, uri, document.at("text").get<std::string>(), document.value("version", 0L));
  // The new buffer may hold INCLUDE lines the disk copy lacks, so ownership is worked out anew.
  // The document has to be stored before that, since both the search and the assembly read it.
  mains_.clear();
  Reassemble(path);
}

// The changes are applied in the order given, each to the text the one before left behind, and the
// program is assembled once at the end. mains_ stays as it is: ownership is settled again on open,
// save, close, a watched file or new settings, not while typing.
void Server::DidChange(const json& params) {
  const std::string path = PathOf(params.at("textDocument").at("uri").get<std::string>());
  // A change to a document that is not open has no text to apply to and is ignored.
  if (documents_.Find(path) == nullptr) return;
  const long version = params.at("textDocument").value("version", 0L);
  for (const json& change : params.at("contentChanges")) {
    if (change.contains("range")) {
      const json& range = change["range"];
      const TextPosition start{range.at("start").at("line").get<int>(), range.at("start").at("character").get<int>()};
      const TextPosition end{range.at("end").at("line").get<int>(), range.at("end").at("character").get<int>()};
      documents_.ReplaceRange(path, start, end, change.at("text").get<std::string>());
    } else {
      // A change without a range carries the whole new text.
      documents_.ReplaceText(path, change.at("text").get<std::string>(), version);
    }
  }
  Reassemble(path);
}

void Server::DidClose(const json& params) {
  const std::string path = PathOf(params.at("textDocument").at("uri").get<std::string>());
  if (documents_.Find(path) == nullptr) return;
  documents_.Close(path);
  mains_.clear();
  Reassemble(path);  // the file on disk stands in for the buffer now
}

// The names are gathered before the first assembly because Reassemble writes to runs_, which the
// second loop walks. The set holds a main source once even when several open files share it, and
// runs without an open file are brought up to date as well.
void Server::Refresh() {
  std::set<std::string> mains;
  for (const auto& [path, document] : documents_.All()) mains.insert(MainOf(path));
  for (const auto& [main, run] : runs_) mains.insert(main);
  for (const std::string& main : mains) Reassemble(main);
}

// The answer is remembered because finding it may mean looking through the sources of a folder.
// Whoever changes something it depends on has to clear mains_.
std::string Server::MainOf(const std::string& path) {
  auto found = mains_.find(path);
  if (found != mains_.end()) return found->second;
  const std::string folder = workspaceFolder_.empty() ? fs::path(path).parent_path().string() : workspaceFolder_;
  const std::string main = MainSourceOf(documents_, path, folder, configuredProgram_);
  mains_[path] = main;
  return main;
}

// Takes the path of any file of the program, an include file too. The new run replaces the old one
// whole, so pointers into its symbols or uses end here, and the uses are gathered again when a
// request next needs them.
void Server::Reassemble(const std::string& path) {
  const std::string main = MainOf(path);
  runs_[main] = AssembleProgram(documents_, main, settings_, tables_);
  Publish(runs_[main]);
}

// The success flag is dropped, so callers cannot tell an unreadable file from an empty one.
std::string Server::TextOf(const std::string& path) const {
  std::string text;
  ReadSourceText(documents_, path, text);
  return text;
}

json Server::RangeOf(const SourceSpot& spot) const {
  // Keeps the split text of a file for the length of one message, so a rename with hundreds of
  // uses reads each file once. `read` is true when the entry is new. The lines are views into Text
  // of the same entry, so Text must be filled before it is split and left alone after.
  auto [file, read] = spotFiles_.try_emplace(spot.Path);
  if (read) {
    file->second.Text = TextOf(spot.Path);
    file->second.Lines = SplitLines(file->second.Text);
  }
  const std::string_view line = LineOf(file->second.Lines, spot.Line);
  // Length 0 stands for the whole line, whatever Column says. Otherwise column 10 with length 4
  // covers bytes 10 to 13 and ends at 14.
  const size_t end = spot.Length == 0 ? line.size() : spot.Column + spot.Length;
  return {{"start", Position(spot.Line, CharacterOf(line, spot.Length == 0 ? 0 : spot.Column))},
          {"end", Position(spot.Line, CharacterOf(line, end))}};
}

json Server::LocationOf(const SourceSpot& spot) const { return {{"uri", UriOf(spot.Path)}, {"range", RangeOf(spot)}}; }

std::string Server::PathOf(const std::string& uri) const {
  const std::string path = PathOfUri(uri);
  if (!path.empty()) return path;
  // A buffer without a file (untitled:...) stands in the workspace folder under
  // its URI, so that its include lines are read from there.
  std::string name;
  // A slash would split the name into folders, so `untitled:a/b` becomes the single name
  // `untitled:a%2Fb`.
  for (char c : uri) name += c == '/' ? std::string("%2F") : std::string(1, c);
  if (name.find_first_not_of('.') == std::string::npos) name = "%2E" + name;  // never the folder or its parent
  std::error_code error;
  // The form with an error code gives an empty path instead of throwing when the current folder
  // cannot be read.
  const std::string folder = !workspaceFolder_.empty() ? workspaceFolder_ : fs::current_path(error).string();
  return (fs::path(folder) / name).lexically_normal().string();
}

// An open document goes by the URI the client gave, letter for letter: a differently escaped
// spelling of the same path could look like another document to it.
std::string Server::UriOf(const std::string& path) const {
  const OpenDocument* open = documents_.Find(path);
  return open != nullptr ? open->Uri : UriOfPath(path);
}

void Server::Publish(const ProgramRun& run) {
  std::map<std::string, json> byPath;
  // Files without errors get an empty list, and sending that is what takes the old marks away in
  // the editor.
  for (const std::string& path : run.Files) byPath[path] = json::array();
  // The views in the second part point into the string in the first. That holds because map
  // entries stay where they are and the string is not touched after the split.
  std::map<std::string, std::pair<std::string, std::vector<std::string_view>>> texts;
  for (const ProgramDiagnostic& d : run.Diagnostics) {
    auto& text = texts[d.Spot.Path];
    if (text.second.empty() && text.first.empty()) {
      text.first = TextOf(d.Spot.Path);
      text.second = SplitLines(text.first);
    }
    const std::string_view line = LineOf(text.second, d.Spot.Line);
    // A column beyond the line's end is drawn back to it, and below the end is kept from falling
    // before the start, so the range cannot run backwards.
    const size_t start = d.Spot.Length == 0 ? 0 : std::min(d.Spot.Column, line.size());
    const size_t end = d.Spot.Length == 0 ? line.size() : d.Spot.Column + d.Spot.Length;
    json diagnostic = {{"range", {{"start", Position(d.Spot.Line, CharacterOf(line, start))},
                                  {"end", Position(d.Spot.Line, CharacterOf(line, std::max(end, start)))}}},
                       {"severity", static_cast<int>(d.Level)},
                       {"source", "zqls"},
                       {"message", d.Message}};
    if (d.Number > 0) {
      char code[16];
      // Error 7 is shown as 007. Findings with number 0 go out without a code.
      std::snprintf(code, sizeof code, "%03d", d.Number);
      diagnostic["code"] = code;
    }
    byPath[d.Spot.Path].push_back(diagnostic);
  }
  // The files that had marks after this program's last run. One that is no longer part of the
  // program is missing from run.Files, so it is added with an empty list; otherwise its old marks
  // would stay.
  std::set<std::string>& before = published_[run.MainPath];
  for (const std::string& path : before) byPath.try_emplace(path, json::array());
  before.clear();
  for (auto& [path, diagnostics] : byPath) {
    // Remembers the files that have marks now, for the next call; the set was emptied just above.
    if (!diagnostics.empty()) before.insert(path);
    json params = {{"uri", UriOf(path)}, {"diagnostics", diagnostics}};
    // Lets the client see which state of the buffer the marks belong to.
    if (const OpenDocument* open = documents_.Find(path)) params["version"] = open->Version;
    Notify("textDocument/publishDiagnostics", params);
  }
}

// Null means the path belongs to no known program. The pointer leads into runs_, and its contents
// change with the next assembly of that program.
ProgramRun* Server::RunOf(const std::string& path) {
  if (path.empty()) return nullptr;
  ProgramRun* found = nullptr;
  if (documents_.Find(path) != nullptr) {
    const std::string main = MainOf(path);
    // Assembled on first demand. The diagnostics this queues go out behind the answer to the
    // current request.
    if (runs_.find(main) == runs_.end()) Reassemble(path);
    found = &runs_[main];
  }
  // A file that is not open is looked up in the runs' file lists. When several programs include
  // it, the first one found speaks for it.
  for (auto it = runs_.begin(); found == nullptr && it != runs_.end(); ++it)
    if (std::find(it->second.Files.begin(), it->second.Files.end(), path) != it->second.Files.end()) found = &it->second;
  // Done here rather than in Reassemble, so typing does not wait for the scan of names. Every
  // request that goes through Locate can rely on definitions and uses being there.
  if (found != nullptr) CompleteNames(*found, documents_, scans_);
  return found;
}

// Fills the Place that a request works on. False means there is no run, and the callers answer
// null or an empty list. Requests about a whole document pass withPosition as false, since their
// parameters hold no position to read.
bool Server::Locate(const json& params, Place& place, bool withPosition) {
  place.Path = PathOf(params.at("textDocument").at("uri").get<std::string>());
  place.Run = RunOf(place.Path);
  if (place.Run == nullptr) return false;
  place.Text = TextOf(place.Path);
  // Lines, and Line below, are views into place.Text, so Text must stay unchanged for as long as
  // the Place is used.
  place.Lines = SplitLines(place.Text);
  if (withPosition) {
    place.At = PositionOf(params);
    place.Line = LineOf(place.Lines, place.At.Line);
    place.Offset = ByteOffsetOf(place.Line, place.At.Character);
  }
  return true;
}

json Server::Hover(const json& params) {
  Place place;
  if (!Locate(params, place)) return nullptr;
  const ProgramRun* run = place.Run;
  const std::string& path = place.Path;
  const TextPosition at = place.At;
  const std::string_view line = place.Line;
  const WordAt word = WordAtOffset(line, place.Offset);
  // Zero is a proper number, hence -1 as the sign for none. A name touching the cursor goes before
  // a number.
  if (const long number = NumberAt(line, place.Offset); word.Text.empty() && number >= 0) {
    const unsigned value = static_cast<unsigned>(number);
    return {{"contents", {{"kind", "markdown"},
                          {"value", "number " + Hex4(value) + " = " + std::to_string(value) + " = " + BinaryText(value)}}}};
  }
  if (word.Text.empty()) return nullptr;
  std::string value;
  const LineCode* code = run->CodeAt(path, at.Line);
  const auto symbol = run->Symbols.find(SymbolKey(word.Text));
  if (word.Where == Field::Operation) {
    // Asked before the instruction table: a macro with an instruction's name is shown as the
    // macro, as SemanticTokens colours it.
    if (symbol != run->Symbols.end() && symbol->second.Kind == SymbolKind::Macro) {
      value = "macro **" + symbol->second.Name + "**";
      // Lines count from 0 inside and from 1 for the reader, hence the + 1 in the text.
      if (symbol->second.HasDefinition)
        value += ", defined in " + fs::path(symbol->second.Definition.Path).filename().string() + " line " +
                 std::to_string(symbol->second.Definition.Line + 1);
      if (code != nullptr && !code->Expansion.empty()) {
        value += "\n\n```\n";
        for (const std::string& expanded : code->Expansion) value += expanded + "\n";
        value += "```";
      }
    } else if (const auto& forms = FormsOf(word.Text); !forms.empty()) {
      // The bytes the line put out tell which form was assembled, so its row can be marked. The
      // form is dropped when its mnemonic is not the one under the cursor.
      const InstructionForm* chosen = code != nullptr ? FormOfCode(code->Code) : nullptr;
      if (chosen != nullptr && chosen->Mnemonic != forms.front()->Mnemonic) chosen = nullptr;
      value = MnemonicHover(forms, chosen);
    } else if (const DirectiveInfo* directive = DirectiveNamed(word.Text)) {
      value = "directive **" + std::string(directive->Name) + "**: `" + std::string(directive->Syntax) + "`, " +
              std::string(directive->Text);
    }
  } else {
    if (symbol != run->Symbols.end()) {
      const ProgramSymbol& s = symbol->second;
      value = KindText(s.Kind) + " **" + s.Name + "**";
      if (s.Kind != SymbolKind::Macro) value += " = " + Hex4(s.Value) + " (" + std::to_string(s.Value) + ")";
      if (s.HasDefinition)
        value += ", defined in " + fs::path(s.Definition.Path).filename().string() + " line " +
                 std::to_string(s.Definition.Line + 1);
      else
        value += ", defined in the settings";
    }
    // Appended to what was found above, so a name that is both a symbol and a register shows both.
    if (const ChipRegister* r = RegisterNamed(word.Text)) value += (value.empty() ? "" : "\n\n") + RegisterHover(*r);
  }
  if (value.empty()) return nullptr;
  return {{"contents", {{"kind", "markdown"}, {"value", value}}},
          {"range", {{"start", Position(at.Line, CharacterOf(line, word.Start))},
                     {"end", Position(at.Line, CharacterOf(line, word.End))}}}};
}

json Server::Definition(const json& params) {
  Place place;
  if (!Locate(params, place)) return nullptr;
  const ProgramRun* run = place.Run;
  // INCLUDE lines are looked up by path and line. With the cursor in the operand the answer is the
  // top of the included file, before the name is tried as a symbol.
  const auto include = run->Includes.find({place.Path, place.At.Line});
  const std::string_view line = place.Line;
  const size_t offset = place.Offset;
  const LineFields f = FieldsOf(line);
  if (include != run->Includes.end() && offset >= f.OperandStart && offset <= f.OperandEnd) {
    std::error_code ignored;
    // The run notes the path named even when no such file was found. An open buffer counts as a
    // file here too.
    if (documents_.Find(include->second) == nullptr && !fs::is_regular_file(include->second, ignored)) return nullptr;
    return {{"uri", UriOf(include->second)}, {"range", {{"start", Position(0, 0)}, {"end", Position(0, 0)}}}};
  }
  const WordAt word = WordAtOffset(line, offset);
  const auto symbol = run->Symbols.find(SymbolKey(word.Text));
  // A symbol can exist without a place in a source, as one given in the settings does; then there
  // is nowhere to go.
  if (word.Text.empty() || symbol == run->Symbols.end() || !symbol->second.HasDefinition) return nullptr;
  return LocationOf(symbol->second.Definition);
}

json Server::References(const json& params, bool highlight) {
  Place place;
  if (!Locate(params, place)) return json::array();
  const ProgramRun* run = place.Run;
  const std::string& path = place.Path;
  const WordAt word = WordAtOffset(place.Line, place.Offset);
  // Looked up by key, so two spellings that agree in the counted characters find the same uses.
  const auto uses = run->Uses.find(SymbolKey(word.Text));
  if (word.Text.empty() || uses == run->Uses.end()) return json::array();
  // The context comes with a references request; without it the definition is listed too.
  const bool withDeclaration =
      params.contains("context") ? params["context"].value("includeDeclaration", true) : true;
  json result = json::array();
  for (const NameUse& use : uses->second) {
    if (highlight) {
      if (use.Spot.Path != path) continue;
      // In the protocol's numbering 3 marks a write and 2 a read, so the defining line stands out
      // from the uses.
      result.push_back({{"range", RangeOf(use.Spot)}, {"kind", use.Definition ? 3 : 2}});
    } else if (withDeclaration || !use.Definition) {
      result.push_back(LocationOf(use.Spot));
    }
  }
  return result;
}

json Server::DocumentSymbols(const json& params) {
  Place place;
  if (!Locate(params, place, false)) return json::array();
  const ProgramRun* run = place.Run;
  const std::string& path = place.Path;
  const auto& lines = place.Lines;
  // Macro bodies: from the MACRO line to its ENDM.
  std::vector<std::pair<int, int>> bodies;
  // Finds the bodies from the text. -1 marks one still open; an ENDM closes the latest MACRO line
  // if that is open and is ignored otherwise.
  for (size_t n = 0; n < lines.size(); ++n) {
    const LineFields f = FieldsOf(lines[n]);
    const std::string key = OperationKey(lines[n].substr(f.OperationStart, f.OperationEnd - f.OperationStart));
    if ((key == "MACRO" || key == "MACR") && !f.CommentLine) bodies.push_back({static_cast<int>(n), -1});
    if (key == "ENDM" && !bodies.empty() && bodies.back().second < 0) bodies.back().second = static_cast<int>(n);
  }
  std::vector<const ProgramSymbol*> here;
  for (const auto& [name, symbol] : run->Symbols)
    if (symbol.HasDefinition && symbol.Definition.Path == path) here.push_back(&symbol);
  // The symbol table has no order of its own, and the nesting below works only when the symbols
  // come in line order.
  std::sort(here.begin(), here.end(), [](auto* a, auto* b) { return a->Definition.Line < b->Definition.Line; });
  auto entry = [&](const ProgramSymbol& s, int lastLine) {
    const std::string_view line = LineOf(lines, s.Definition.Line);
    // The protocol wants the selection inside the range, so the range runs from column 0 to the
    // end of the last line.
    json range = {{"start", Position(s.Definition.Line, 0)},
                  {"end", Position(lastLine, CharacterOf(LineOf(lines, lastLine), LineOf(lines, lastLine).size()))}};
    json selection = {{"start", Position(s.Definition.Line, CharacterOf(line, s.Definition.Column))},
                      {"end", Position(s.Definition.Line, CharacterOf(line, s.Definition.Column + s.Definition.Length))}};
    std::string detail = KindText(s.Kind);
    if (s.Kind != SymbolKind::Macro) detail.append(" ").append(Hex4(s.Value));
    return json{{"name", s.Name}, {"detail", detail}, {"kind", SymbolKindNumber(s.Kind)},
                {"range", range}, {"selectionRange", selection}, {"children", json::array()}};
  };
  json result = json::array();
  int openBody = -1;
  int bodyEnd = -1;
  for (const ProgramSymbol* s : here) {
    const int line = s->Definition.Line;
    if (openBody >= 0 && line > bodyEnd) openBody = -1;
    if (s->Kind == SymbolKind::Macro) {
      const auto body = std::find_if(bodies.begin(), bodies.end(), [&](auto& b) { return b.first == line; });
      // A macro whose ENDM is missing covers its own line alone, so the symbols after it are not
      // drawn in.
      bodyEnd = body != bodies.end() && body->second >= 0 ? body->second : line;
      result.push_back(entry(*s, bodyEnd));
      // An index, not a pointer, because adding to the array can move its entries.
      openBody = static_cast<int>(result.size()) - 1;
    } else if (openBody >= 0) {
      result[static_cast<size_t>(openBody)]["children"].push_back(entry(*s, line));
    } else {
      result.push_back(entry(*s, line));
    }
  }
  return result;
}

json Server::WorkspaceSymbols(const json& params) {
  // Letter case does not count, and an empty query is found in every name, which lists the whole
  // table.
  const std::string query = Lower(params.value("query", std::string()));
  json result = json::array();
  // An include file shared by two programs defines the same symbols in both runs; name, path and
  // line together keep such a symbol to one entry.
  std::set<std::tuple<std::string, std::string, int>> seen;
  for (auto& [main, run] : runs_) {
    CompleteNames(run, documents_, scans_);
    for (const auto& [name, s] : run.Symbols) {
      if (!s.HasDefinition || Lower(name).find(query) == std::string::npos) continue;
      if (!seen.insert({name, s.Definition.Path, s.Definition.Line}).second) continue;
      result.push_back({{"name", name}, {"kind", SymbolKindNumber(s.Kind)}, {"location", LocationOf(s.Definition)},
                        {"containerName", fs::path(s.Definition.Path).filename().string()}});
    }
  }
  return result;
}

json Server::Completion(const json& params) {
  Place place;
  if (!Locate(params, place)) return json::array();
  const ProgramRun* run = place.Run;
  // Splitting just the text before the cursor makes the field being typed the last one, whatever
  // stands to the right.
  const std::string_view before = place.Line.substr(0, place.Offset);
  // Which field the cursor is in: count the words before it.
  const LineFields f = FieldsOf(before);
  if (before.empty() || (f.CommentLine && !before.empty() && before.find_first_not_of(" \t") != std::string_view::npos))
    return json::array();
  // No blank so far means the cursor is in the label field, where a new name is made up and
  // nothing can be offered.
  const bool inLabel = before.find_first_of(" \t") == std::string_view::npos;
  if (inLabel) return json::array();
  // True at the end of a half-typed operation or right where one would begin: in `  LD` it covers
  // bytes 2 to 4 and the text is 4 long.
  const bool inOperation = f.OperationEnd == before.size() || f.OperationStart == before.size();
  // Behind an operation without operand the text is already comment, so nothing is offered there.
  const bool inOperand = !inOperation && f.OperandStart <= before.size() && f.CommentStart >= before.size() &&
                         !TakesNoOperand(before.substr(f.OperationStart, f.OperationEnd - f.OperationStart));
  json items = json::array();
  if (inOperation) {
    // The table has a row for each addressing form; the set leaves one entry per mnemonic, in
    // alphabetical order.
    std::set<std::string> names;
    for (const InstructionForm& form : InstructionForms()) names.insert(form.Mnemonic);
    for (const std::string& name : names)
      items.push_back({{"label", name}, {"kind", 14}, {"detail", FormsSummary(FormsOf(name))},
                       {"documentation", FormsOf(name).front()->Operation}});
    for (const DirectiveInfo& d : Directives())
      items.push_back({{"label", std::string(d.Name)}, {"kind", 14}, {"detail", std::string(d.Syntax)},
                       {"documentation", std::string(d.Text)}});
    for (const auto& [name, s] : run->Symbols)
      if (s.Kind == SymbolKind::Macro) items.push_back({{"label", name}, {"kind", 3}, {"detail", "macro"}});
  } else if (inOperand) {
    for (const auto& [name, s] : run->Symbols) {
      if (s.Kind == SymbolKind::Macro) continue;
      items.push_back({{"label", name}, {"kind", s.Kind == SymbolKind::Label ? 18 : 21},
                       {"detail", KindText(s.Kind) + " " + Hex4(s.Value)}});
    }
    for (const ChipRegister& r : ChipRegisters()) {
      // A name the program defines itself is already in the list with the program's value, which
      // is the one that counts.
      if (run->Symbols.count(r.Name) != 0) continue;
      // Shown and filtered by name, but the address is inserted: the program has no symbol of that
      // name to refer to.
      items.push_back({{"label", r.Name}, {"kind", 10}, {"detail", "register " + Hex4(r.Address)},
                       {"documentation", r.Bits}, {"insertText", Hex4(r.Address)}, {"filterText", r.Name}});
    }
  }
  return {{"isIncomplete", false}, {"items", items}};
}

json Server::PrepareRename(const json& params) {
  Place place;
  if (!Locate(params, place)) return nullptr;
  const WordAt word = WordAtOffset(place.Line, place.Offset);
  // Null tells the client that nothing here can be renamed, before the user types a new name.
  if (word.Text.empty() || place.Run->Uses.find(SymbolKey(word.Text)) == place.Run->Uses.end()) return nullptr;
  return {{"start", Position(place.At.Line, CharacterOf(place.Line, word.Start))},
          {"end", Position(place.At.Line, CharacterOf(place.Line, word.End))}};
}

// The refusals are thrown before the first edit is built, so a rename is answered whole or not at
// all.
json Server::Rename(const json& params) {
  Place place;
  if (!Locate(params, place)) return nullptr;
  const ProgramRun* run = place.Run;
  const std::string newName = params.at("newName").get<std::string>();
  const WordAt word = WordAtOffset(place.Line, place.Offset);
  const auto uses = run->Uses.find(SymbolKey(word.Text));
  if (word.Text.empty() || uses == run->Uses.end()) throw RequestFailure{kRequestFailed, "no symbol or macro here to rename"};
  if (!IsValidSymbolName(newName))
    throw RequestFailure{kRequestFailed, "'" + newName + "' is not a valid symbol name: it must begin with a letter, '_' or '.' and hold no blank or operator"};
  // zqtran reads these before any symbol: the renamed name would not reach it.
  if (newName == "NARG" || newName == "narg")
    throw RequestFailure{kRequestFailed, "'" + newName + "' in an operand is the macro call's argument count, not a symbol"};
  const auto renamed = run->Symbols.find(uses->first);
  // Matters for macros alone, because the new name would stand in the operation field, where an
  // instruction or directive takes it.
  if (renamed != run->Symbols.end() && renamed->second.Kind == SymbolKind::Macro &&
      (!FormsOf(newName).empty() || DirectiveNamed(newName) != nullptr))
    throw RequestFailure{kRequestFailed, "'" + newName + "' is an operation of zqtran: a call by that name would not reach the macro"};
  const std::string key = SymbolKey(newName);
  // An unchanged key is allowed: COUNTER12 to COUNTER13 keeps the key COUNTER1, and that is the
  // symbol itself, not a clash with another.
  if (key != uses->first && run->Symbols.count(key) != 0)
    throw RequestFailure{kRequestFailed, "'" + newName + "' is already defined" +
                                             (newName.size() > kSymbolKeyLength ? " (8 characters of a name count)" : "")};
  // The register file beside the tables belongs to the tool set, not to the program.
  for (const NameUse& use : uses->second) {
    for (const std::string& folder : {tables_.Directory, tables_.Installed}) {
      // An empty folder has to be skipped, since every path starts with the empty string and no
      // rename would pass.
      if (!folder.empty() && use.Spot.Path.starts_with(folder))
        throw RequestFailure{kRequestFailed, "'" + word.Text + "' stands in " + fs::path(use.Spot.Path).filename().string() +
                                                 " beside the tables, a file of the tool set: not renamed"};
    }
  }
  json changes = json::object();
  for (const NameUse& use : uses->second)
    changes[UriOf(use.Spot.Path)].push_back({{"range", RangeOf(use.Spot)}, {"newText", newName}});
  return {{"changes", changes}};
}

json Server::Formatting(const json& params, bool range) {
  Place place;
  if (!Locate(params, place, false)) return json::array();
  const auto& lines = place.Lines;
  auto [first, last] = LinesOf(params, lines, range);
  if (range && params.at("range").at("end").at("character").get<int>() == 0 && last > first) --last;
  json edits = json::array();
  for (int n = std::max(first, 0); n <= last && n < static_cast<int>(lines.size()); ++n) {
    const std::string_view line = lines[static_cast<size_t>(n)];
    const std::string formatted = FormatLine(line);
    // Lines already in shape send no edit, so formatting a tidy file changes nothing.
    if (formatted == line) continue;
    edits.push_back({{"range", {{"start", Position(n, 0)}, {"end", Position(n, CharacterOf(line, line.size()))}}},
                     {"newText", formatted}});
  }
  return edits;
}

json Server::InlayHints(const json& params) {
  Place place;
  if (!Locate(params, place, false)) return json::array();
  const auto& lines = place.Lines;
  const auto [first, last] = LinesOf(params, lines, true);
  json hints = json::array();
  const auto file = place.Run->Code.find(place.Path);
  if (file == place.Run->Code.end()) return hints;
  // Bounded by the lines the run has code for, which may differ in number from the text's lines;
  // LineOf covers a line missing from the text.
  for (int n = std::max(first, 0); n <= last && static_cast<size_t>(n) < file->second.size(); ++n) {
    const LineCode& code = file->second[static_cast<size_t>(n)];
    // Lines without an address, such as pure comments, get no hint.
    if (!code.HasAddress) continue;
    std::string label = Hex4(code.Address);
    if (code.HasCycles) label += "  " + std::to_string(code.Cycles) + (code.Cycles == 1 ? " cycle" : " cycles");
    const std::string_view line = LineOf(lines, n);
    hints.push_back({{"position", Position(n, CharacterOf(line, line.size()))},
                     {"label", label}, {"paddingLeft", true}});
  }
  return hints;
}

json Server::SemanticTokens(const json& params, bool range) {
  Place place;
  if (!Locate(params, place, false)) return {{"data", json::array()}};
  const ProgramRun* run = place.Run;
  const auto& lines = place.Lines;
  const auto [first, last] = LinesOf(params, lines, range);
  // Five numbers a token: lines since the last token, start, length, type and modifiers.
  std::vector<int> data;
  int previousLine = 0;
  int previousStart = 0;
  // The tokens of a line come from left to right: counting the UTF-16 units on
  // from the last token's end, not from the line's start, keeps a long line
  // of many tokens linear.
  int cursorLine = -1;
  size_t cursorOffset = 0;
  int cursorCharacter = 0;
  // Turns a byte offset into a UTF-16 column. It starts over on another line or when the offset
  // lies before the last one, so a call out of order is slower but still right.
  auto characterAt = [&](int line, std::string_view text, size_t offset) {
    if (line != cursorLine || offset < cursorOffset) {
      cursorLine = line;
      cursorOffset = 0;
      cursorCharacter = 0;
    }
    // substr throws when it starts past the end, hence the min.
    cursorCharacter += CharacterOf(text.substr(std::min(cursorOffset, text.size())), offset - cursorOffset);
    cursorOffset = offset;
    return cursorCharacter;
  };
  auto push = [&](int line, std::string_view text, size_t start, size_t end, int type, int modifiers) {
    if (end <= start) return;
    const int character = characterAt(line, text, start);
    const int length = characterAt(line, text, end) - character;
    data.insert(data.end(), {line - previousLine, line == previousLine ? character - previousStart : character, length,
                             type, modifiers});
    previousLine = line;
    previousStart = character;
  };
  auto symbolToken = [&](int line, std::string_view text, size_t start, size_t end, bool declaration) {
    const auto s = run->Symbols.find(SymbolKey(text.substr(start, end - start)));
    const int mark = declaration ? kDeclaration : 0;
    // For a name the program does not define, a register name is coloured as a library variable
    // and a label as a function; another unknown name in an operand stays plain.
    if (s == run->Symbols.end()) {
      if (RegisterNamed(text.substr(start, end - start)) != nullptr) push(line, text, start, end, kVariable, kDefaultLibrary);
      else if (declaration) push(line, text, start, end, kFunction, mark);
      return;
    }
    switch (s->second.Kind) {
      case SymbolKind::Label: push(line, text, start, end, kFunction, mark); break;
      case SymbolKind::Equate: push(line, text, start, end, kVariable, mark | kReadonly); break;
      case SymbolKind::Variable: push(line, text, start, end, kVariable, mark); break;
      case SymbolKind::Macro: push(line, text, start, end, kMacro, mark); break;
    }
  };
  for (int n = std::max(first, 0); n <= last && n < static_cast<int>(lines.size()); ++n) {
    const std::string_view line = lines[static_cast<size_t>(n)];
    const LineFields f = FieldsOf(line);
    if (f.CommentLine) {
      push(n, line, f.CommentStart, line.size(), kComment, 0);
      continue;
    }
    // The fields follow in their order on the line: label, operation, operand, comment. An
    // operation that is neither macro, instruction nor directive gets no token.
    symbolToken(n, line, f.LabelStart, f.LabelEnd, true);
    const std::string_view operation = line.substr(f.OperationStart, f.OperationEnd - f.OperationStart);
    const auto macro = run->Symbols.find(SymbolKey(operation));
    if (!operation.empty() && macro != run->Symbols.end() && macro->second.Kind == SymbolKind::Macro)
      push(n, line, f.OperationStart, f.OperationEnd, kMacro, 0);
    else if (!FormsOf(operation).empty())
      push(n, line, f.OperationStart, f.OperationEnd, kKeyword, 0);
    else if (DirectiveNamed(operation) != nullptr)
      push(n, line, f.OperationStart, f.OperationEnd, kKeyword, kDefaultLibrary);
    for (const Token& t : OperandTokens(line, f)) {
      if (t.Kind == TokenKind::Number) push(n, line, t.Start, t.End, kNumber, 0);
      else if (t.Kind == TokenKind::String) push(n, line, t.Start, t.End, kString, 0);
      else symbolToken(n, line, t.Start, t.End, false);
    }
    if (f.CommentStart < line.size()) push(n, line, f.CommentStart, line.size(), kComment, 0);
  }
  return {{"data", data}};
}

}  // namespace zq::ls
