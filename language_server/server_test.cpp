// The server as an editor uses it, on a small program with an include file
// and a macro: each request's answer, written by hand from the source.
#include "language_server/server.h"

#include <gtest/gtest.h>

#include "language_server/test_client.h"

namespace zq::ls {
namespace {

using testing::json;
using testing::ScratchFolder;
using testing::TestClient;

// The tests run on the source tree's own tables, so the expected opcodes, cycle counts, register
// names and the ZQ4729.INC lookup depend on what that folder holds. Changing a table there can
// break tests here.
const std::string kTables = std::string(ZQ_SOURCE_DIR) + "/tables/";

const char* const kProgram =
    "* test program\n"                        // 0
    "         INCLUDE PART.INC\n"             // 1
    "COUNT    EQU   3\n"                      // 2
    "         ORG   $100\n"                   // 3
    "START    LDAA  #COUNT      load\n"       // 4
    "LOOP     DECA\n"                         // 5
    "         BNE   LOOP\n"                   // 6
    "TWICE    MACRO\n"                        // 7
    "         NOP\n"                          // 8
    "         NOP\n"                          // 9
    "         ENDM\n"                         // 10
    "         TWICE\n"                        // 11
    "         LDAA  PORTA\n"                  // 12
    "         JMP   START\n"                  // 13
    "         END   START\n";                 // 14
// PORTA is above $FF, so LDAA PORTA takes the three-byte extended form. The hover test's opcode B6
// and the $010A of the JMP in the inlay hint test both rest on this value.
const char* const kPart = "PORTA    EQU   $1000\n";

// Builds a protocol position, with line and character both counted from 0.
json At(int line, int character) { return {{"line", line}, {"character", character}}; }
// The end is exclusive: Range(6, 15, 6, 20) covers the five characters 15 to 19. Equal start and
// end give an empty range, used for an insertion or for the top of a file.
json Range(int l1, int c1, int l2, int c2) { return {{"start", At(l1, c1)}, {"end", At(l2, c2)}}; }

// GoogleTest builds a new fixture object for each test, so files written or changed by one test do
// not reach the next. Clients are made inside the tests because their settings differ and some
// tests need two.
class ServerTest : public ::testing::Test {
 protected:
  // Both files are on disk before a client starts, so a test can open just one of them and leave
  // the server to find the other.
  void SetUp() override {
    folder.Write("PROG.ASC", kProgram);
    folder.Write("PART.INC", kPart);
  }
  json Doc(const std::string& name = "PROG.ASC") { return {{"uri", folder.Uri(name)}}; }
  // Gives the parameters that the position requests share. Tests add what a request needs beyond
  // them, such as newName for a rename or context for references.
  json AtPosition(int line, int character, const std::string& name = "PROG.ASC") {
    return {{"textDocument", Doc(name)}, {"position", At(line, character)}};
  }
  // (line, character, code) of each diagnostic.
  std::vector<std::tuple<int, int, std::string>> Spots(const json& diagnostics) {
    std::vector<std::tuple<int, int, std::string>> spots;
    // A diagnostic without a code yields an empty string. Null also iterates as empty, so this
    // helper cannot tell "nothing published" from "no problems"; tests that care compare
    // Diagnostics with json::array() or json() directly.
    for (const json& d : diagnostics)
      spots.emplace_back(d["range"]["start"]["line"], d["range"]["start"]["character"], d.value("code", ""));
    return spots;
  }
  ScratchFolder folder;
};

TEST_F(ServerTest, DiagnosticsFollowIncrementalEditsAndClearWhenFixed) {
  TestClient client(kTables, folder.Path());
  client.Open(folder.Uri("PROG.ASC"), kProgram);
  // An empty array means that diagnostics were published and there were none, unlike the null of a
  // file that was never assembled.
  EXPECT_EQ(client.Diagnostics(folder.Uri("PROG.ASC")), json::array());
  // "LOOP" on line 6 becomes "LOOPX", then "LDAA" on line 12 becomes "LDAX": two edits in one change.
  client.Notify("textDocument/didChange",
                {{"textDocument", {{"uri", folder.Uri("PROG.ASC")}, {"version", 2}}},
                 {"contentChanges", json::array({{{"range", Range(6, 19, 6, 19)}, {"text", "X"}},
                                                 {{"range", Range(12, 12, 12, 13)}, {"text", "X"}}})}});
  // The first edit is an empty range at 6:19, just after LOOP, so it inserts. The second replaces
  // character 12, the last A of the LDAA that starts at 9. They touch different lines, so neither
  // moves the other's position.
  const json diagnostics = client.Diagnostics(folder.Uri("PROG.ASC"));
  // One mistake can give two diagnostics at the same spot: the undefined branch target has codes
  // 235 and 250, the unknown operation 260 and 238. The comparison fixes their order too.
  EXPECT_EQ(Spots(diagnostics), (std::vector<std::tuple<int, int, std::string>>{{6, 15, "235"}, {6, 15, "250"}, {12, 9, "260"}, {12, 9, "238"}}))
      << diagnostics.dump();
  EXPECT_EQ(diagnostics[0]["message"], "empty term or undefined symbol");
  // The end at 20 takes in the inserted X, which shows that ranges are measured in the edited
  // buffer; the file on disk still says LOOP.
  EXPECT_EQ(diagnostics[0]["range"], Range(6, 15, 6, 20));
  // A change without a range replaces the whole text. The empty list expected afterwards has to be
  // published, since an editor keeps showing the old diagnostics until a new list arrives.
  client.Notify("textDocument/didChange", {{"textDocument", {{"uri", folder.Uri("PROG.ASC")}, {"version", 3}}},
                                           {"contentChanges", json::array({{{"text", kProgram}}})}});
  EXPECT_EQ(client.Diagnostics(folder.Uri("PROG.ASC")), json::array());
}

// Only the include file is opened, with a buffer that differs from the disk. The server must find
// PROG.ASC in the folder, assemble it with that buffer and publish for both files.
TEST_F(ServerTest, IncludeFileAloneIsAssembledWithItsProgramAndItsErrorsShowOnTheIncludeLine) {
  TestClient client(kTables, folder.Path());
  client.Open(folder.Uri("PART.INC"), "PORTA    EQU   $1000\n         FCB   UNKNOWN\n");
  EXPECT_EQ(Spots(client.Diagnostics(folder.Uri("PART.INC"))), (std::vector<std::tuple<int, int, std::string>>{{1, 15, "235"}}));
  const json onInclude = client.Diagnostics(folder.Uri("PROG.ASC"));
  ASSERT_EQ(onInclude.size(), 1u) << onInclude.dump();
  EXPECT_EQ(onInclude[0]["range"], Range(1, 17, 1, 25));
  EXPECT_EQ(onInclude[0]["message"], "1 error in the include file PART.INC, the first at line 2: empty term or undefined symbol");
  // A symbol of the including program is known in the include file.
  EXPECT_EQ(client.Result("textDocument/references", AtPosition(0, 2, "PART.INC")).size(), 2u);
}

// Two programs include PART.INC, so the server has to choose. The first client has neither program
// open and gets the first by name; the second has PROG.ASC open, which outweighs the name order.
TEST_F(ServerTest, AnIncludeFileOfTwoProgramsGoesWithTheOneOpen) {
  folder.Write("OTHER.ASC", "         INCLUDE PART.INC\n         FCB   ONLYHERE\n         END\n");
  TestClient client(kTables, folder.Path());
  client.Open(folder.Uri("PART.INC"), kPart);  // OTHER.ASC comes first by name
  // The single diagnostic is for ONLYHERE, which is defined nowhere, and shows that OTHER.ASC was
  // the program assembled.
  EXPECT_EQ(client.Diagnostics(folder.Uri("OTHER.ASC")).size(), 1u);
  TestClient editing(kTables, folder.Path());
  editing.Open(folder.Uri("PROG.ASC"), kProgram);
  editing.Open(folder.Uri("PART.INC"), kPart);
  // Null, not an empty array: an assembly of OTHER.ASC would have published something for it, at
  // least the error for ONLYHERE.
  EXPECT_EQ(editing.Diagnostics(folder.Uri("OTHER.ASC")), json());  // never assembled
  // The two are the definition in PART.INC and the use in PROG.ASC. The request has no context,
  // and the declaration is then counted.
  EXPECT_EQ(editing.Result("textDocument/references", AtPosition(0, 2, "PART.INC")).size(), 2u);
}

TEST_F(ServerTest, AnUntitledBufferIsAssembledInTheWorkspaceFolder) {
  TestClient client(kTables, folder.Path());
  const std::string uri = "untitled:Untitled-1";
  client.Open(uri, "         INCLUDE PART.INC\n         LDAA  PORTA\n         BADOP\n         END\n");
  EXPECT_EQ(Spots(client.Diagnostics(uri)), (std::vector<std::tuple<int, int, std::string>>{{2, 9, "260"}, {2, 9, "238"}}));
  const json hover = client.Result("textDocument/hover", {{"textDocument", {{"uri", uri}}}, {"position", At(1, 16)}});
  EXPECT_NE(hover["contents"]["value"].get<std::string>().find("defined in PART.INC line 1"), std::string::npos);
  // The answer must carry the editor's own untitled: URI, not a file: URI of the made-up path, or
  // the editor could not match it to its buffer.
  EXPECT_EQ(client.Result("textDocument/references", {{"textDocument", {{"uri", uri}}}, {"position", At(1, 16)},
                                                      {"context", {{"includeDeclaration", false}}}}),
            json::array({{{"uri", uri}, {"range", Range(1, 15, 1, 20)}}}));
  // Used directly as paths, these names would lead out of the workspace folder. The buffers must
  // still assemble, with results published under the exact URI that was opened.
  for (const char* odd : {"..", "untitled:a/../../b"}) {
    client.Open(odd, " NOP\n END\n");
    EXPECT_EQ(client.Diagnostics(odd), json::array()) << odd;
  }
}

TEST_F(ServerTest, MissingIncludeAndLongLineAreReportedAtTheirLines) {
  TestClient client(kTables, folder.Path());
  const std::string longComment(140, 'c');
  // The NOP line has 15 characters before the comment and 140 in it, 155 in all. The warning
  // therefore covers 133 to 155, the part beyond the limit.
  client.Open(folder.Uri("PROG.ASC"), "         INCLUDE NONE.INC\n         NOP   " + longComment + "\n         END\n");
  const json d = client.Diagnostics(folder.Uri("PROG.ASC"));
  ASSERT_EQ(d.size(), 2u) << d.dump();
  // Severity 2 is the protocol's warning. It stands first although it is on a later line than the
  // missing include, so the list is not in line order.
  EXPECT_EQ(d[0]["severity"], 2);
  EXPECT_EQ(d[0]["range"], Range(1, 133, 1, 155));
  EXPECT_EQ(d[0]["message"], "line longer than 133 characters; the rest is ignored");
  EXPECT_EQ(d[1]["range"], Range(0, 17, 0, 25));
  EXPECT_EQ(d[1]["message"], "cannot open include file NONE.INC");
}

// The assembler also finds include files beside the tables: ZQ4729.INC is
// there, and only a file that is nowhere is reported.
TEST_F(ServerTest, RegisterFileBesideTheTablesIsFound) {
  TestClient client(kTables, folder.Path());
  client.Open(folder.Uri("PROG.ASC"), "         INCLUDE ZQ4729.INC\n         INCLUDE NONE.INC\n         LDAA  PORTA\n         END\n");
  const json d = client.Diagnostics(folder.Uri("PROG.ASC"));
  // One diagnostic also means that PORTA is defined, which shows that ZQ4729.INC was read and not
  // merely left unreported.
  ASSERT_EQ(d.size(), 1u) << d.dump();
  EXPECT_EQ(d[0]["range"], Range(1, 17, 1, 25));
  EXPECT_EQ(d[0]["message"], "cannot open include file NONE.INC");
}

TEST_F(ServerTest, HoverTellsSymbolsFormsDirectivesRegistersAndExpansions) {
  TestClient client(kTables, folder.Path());
  client.Open(folder.Uri("PROG.ASC"), kProgram);
  struct Case {
    int line, character;
    std::string expected;  // a piece of the hover text
  };
  // The marked table row is the addressing form the line really uses: LDAA #COUNT is immediate,
  // opcode 86 with 2 bytes and 2 cycles, while LDAA PORTA is extended, B6 with 3 bytes and 4
  // cycles. Numbers show 8 binary digits for 3 and 16 for $100.
  const Case cases[] = {
      {4, 16, "EQU symbol **COUNT** = $0003 (3), defined in PROG.ASC line 3"},
      {13, 16, "label **START** = $0100 (256), defined in PROG.ASC line 5"},
      {12, 16, "EQU symbol **PORTA** = $1000 (4096), defined in PART.INC line 1\n\nregister **PORTA** at $1000: PA0-PA2"},
      {4, 10, "| ▶ | IMM ii | 86 | 2 | 2 | N Z V |"},
      {12, 10, "| ▶ | EXT hh ll | B6 | 3 | 4 | N Z V |"},
      {3, 10, "directive **ORG**: `ORG expression`, sets the location counter"},
      {11, 11, "macro **TWICE**, defined in PROG.ASC line 8\n\n```\n NOP\n NOP\n```"},
      {3, 16, "number $0100 = 256 = %0000000100000000"},
      {2, 15, "number $0003 = 3 = %00000011"},
  };
  for (const Case& c : cases) {
    const json hover = client.Result("textDocument/hover", AtPosition(c.line, c.character));
    // ASSERT ends the test here because the next statement looks up a key, which a null answer
    // does not have.
    ASSERT_TRUE(hover.is_object()) << c.line << ":" << c.character;
    EXPECT_NE(hover["contents"]["value"].get<std::string>().find(c.expected), std::string::npos)
        << c.line << ":" << c.character << " " << hover["contents"]["value"];
  }
  EXPECT_TRUE(client.Result("textDocument/hover", AtPosition(4, 30)).is_null());  // the comment
}

// Covers three kinds of definition target: a symbol leads to its label, an include file name to
// the empty range at the top of that file, and a macro call to the name on its MACRO line.
TEST_F(ServerTest, DefinitionReferencesAndHighlightsAcrossIncludeFiles) {
  TestClient client(kTables, folder.Path());
  client.Open(folder.Uri("PROG.ASC"), kProgram);
  EXPECT_EQ(client.Result("textDocument/definition", AtPosition(12, 17)),
            json({{"uri", folder.Uri("PART.INC")}, {"range", Range(0, 0, 0, 5)}}));
  EXPECT_EQ(client.Result("textDocument/definition", AtPosition(1, 20)),
            json({{"uri", folder.Uri("PART.INC")}, {"range", Range(0, 0, 0, 0)}}));
  EXPECT_EQ(client.Result("textDocument/definition", AtPosition(11, 12)),
            json({{"uri", folder.Uri("PROG.ASC")}, {"range", Range(7, 0, 7, 5)}}));
  json references = AtPosition(4, 1);
  references["context"] = {{"includeDeclaration", false}};
  EXPECT_EQ(client.Result("textDocument/references", references),
            json::array({{{"uri", folder.Uri("PROG.ASC")}, {"range", Range(13, 15, 13, 20)}},
                         {{"uri", folder.Uri("PROG.ASC")}, {"range", Range(14, 15, 14, 20)}}}));
  // Highlight kind 3 is a write and 2 a read, so the label itself is marked apart from the branch
  // to it.
  EXPECT_EQ(client.Result("textDocument/documentHighlight", AtPosition(6, 16)),
            json::array({{{"range", Range(5, 0, 5, 4)}, {"kind", 3}}, {{"range", Range(6, 15, 6, 19)}, {"kind", 2}}}));
  // An include file that is nowhere has no place to go to.
  client.Open(folder.Uri("LOST.ASC"), "         INCLUDE NOWHERE.INC\n         END\n");
  EXPECT_TRUE(client.Result("textDocument/definition", AtPosition(0, 20, "LOST.ASC")).is_null());
}

TEST_F(ServerTest, DocumentAndWorkspaceSymbols) {
  TestClient client(kTables, folder.Path());
  // Both strings are 13 characters long, so the replacement gives the first NOP of the macro body
  // a label without moving anything else.
  client.Open(folder.Uri("PROG.ASC"),
              std::string(kProgram).replace(std::string(kProgram).find("         NOP\n"), 13, "INNER    NOP\n"));
  std::vector<std::string> names;
  for (const json& s : client.Result("textDocument/documentSymbol", {{"textDocument", Doc()}})) {
    std::string entry = s["name"].get<std::string>() + ":" + std::to_string(s["kind"].get<int>());
    // The lookup is on a const value, which needs the key to exist: symbols with nothing nested
    // must carry a children list as well.
    for (const json& child : s["children"]) entry.append("(").append(child["name"].get<std::string>()).append(")");
    names.push_back(entry);
  }
  // Kinds 14, 12 and 2 are the protocol's constant, function and module. INNER appears under its
  // macro and not at the top level, and PORTA is absent because it belongs to PART.INC.
  EXPECT_EQ(names, (std::vector<std::string>{"COUNT:14", "START:12", "LOOP:12", "TWICE:2(INNER)"}));
  // The lower-case query must match PORTA, and the search reaches an include file that no editor
  // window has open.
  const json found = client.Result("workspace/symbol", {{"query", "port"}});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]["name"], "PORTA");
  EXPECT_EQ(found[0]["location"]["uri"], folder.Uri("PART.INC"));
}

TEST_F(ServerTest, CompletionOffersOperationsOrOperandsByField) {
  TestClient client(kTables, folder.Path());
  client.Open(folder.Uri("PROG.ASC"), kProgram);
  // Turns the answer into a map from label to detail, so the order of the items is not tested.
  // value() needs an object, so even an answer without items must be one.
  auto labels = [&](int line, int character) {
    std::map<std::string, std::string> items;
    const json result = client.Result("textDocument/completion", AtPosition(line, character));
    for (const json& item : result.value("items", json::array())) items[item["label"]] = item.value("detail", "");
    return items;
  };
  // Character 10 lies within DECA, the operation field: instructions, directives and macros are
  // offered there, but no symbols. The detail sums up an instruction's forms and its range of
  // cycles.
  const auto operations = labels(5, 10);
  EXPECT_EQ(operations.at("LDAA"), "IMM DIR EXT IDX IDY, 2-5 cycles");
  EXPECT_EQ(operations.at("ORG"), "ORG expression");
  EXPECT_EQ(operations.at("TWICE"), "macro");
  EXPECT_EQ(operations.count("COUNT"), 0u);
  const auto operands = labels(12, 16);
  EXPECT_EQ(operands.at("COUNT"), "EQU symbol $0003");
  EXPECT_EQ(operands.at("START"), "label $0100");
  // TCNT is defined neither in the program nor in PART.INC; registers are offered as operands all
  // the same.
  EXPECT_EQ(operands.at("TCNT"), "register $100E");
  EXPECT_EQ(operands.count("LDAA"), 0u);
  EXPECT_TRUE(labels(4, 30).empty());  // in the comment
}

TEST_F(ServerTest, RenameEditsEveryFileOrIsRefusedWithAReason) {
  TestClient client(kTables, folder.Path());
  client.Open(folder.Uri("PROG.ASC"), kProgram);
  json rename = AtPosition(12, 17);
  rename["newName"] = "PORT_A";
  // The edits are grouped by URI and include PART.INC, which is not open. The server only returns
  // them and its own text stays as it was, so the cases below still start from PORTA.
  EXPECT_EQ(client.Result("textDocument/rename", rename),
            json({{"changes",
                   {{folder.Uri("PART.INC"), json::array({{{"range", Range(0, 0, 0, 5)}, {"newText", "PORT_A"}}})},
                    {folder.Uri("PROG.ASC"), json::array({{{"range", Range(12, 15, 12, 20)}, {"newText", "PORT_A"}}})}}}}));
  const std::pair<std::string, std::string> refused[] = {
      {"1ABC", "'1ABC' is not a valid symbol name"},
      {"A B", "'A B' is not a valid symbol name"},
      {"START", "'START' is already defined"},
      {"STARTING", "'STARTING' is already defined"},  // not: 8 characters count, START is not STARTING
      {"NARG", "'NARG' in an operand is the macro call's argument count"},
      // The macro TWICE: an instruction's or a directive's name would take over its calls.
      {"NOP", "'NOP' is an operation of zqtran"},
      {"fcb", "'fcb' is an operation of zqtran"},
  };
  for (const auto& [name, message] : refused) {
    rename = name == "NOP" || name == "fcb" ? AtPosition(11, 10) : AtPosition(12, 17);
    rename["newName"] = name;
    const json response = client.Request("textDocument/rename", rename);
    if (name == "STARTING") {
      EXPECT_TRUE(response.contains("result")) << response.dump();
      continue;
    }
    ASSERT_TRUE(response.contains("error")) << name;
    EXPECT_NE(response["error"]["message"].get<std::string>().find(message), std::string::npos) << response.dump();
  }
}

// Labels go to column 0, operations to 10, operands to 20 and comments to 42; without an operand
// the comment moves up to 20. A long label pushes its operation along, but the operand returns to
// column 20 if it can. The ORG line is already aligned and gets no edit.
TEST_F(ServerTest, FormattingAlignsTheListingColumns) {
  TestClient client(kTables, folder.Path());
  client.Open(folder.Uri("PROG.ASC"),
              "* comment stays   \n"
              "A LDAA #1 load it\n"
              " NOP  no operand\n"
              "VERYLONGLABEL FCC /a b/ text\n"
              "          ORG       $100\n");
  const json edits = client.Result("textDocument/formatting", {{"textDocument", Doc()}, {"options", {{"tabSize", 8}, {"insertSpaces", true}}}});
  EXPECT_EQ(edits, json::array({
                       {{"range", Range(0, 0, 0, 18)}, {"newText", "* comment stays"}},
                       {{"range", Range(1, 0, 1, 17)}, {"newText", "A         LDAA      #1                    load it"}},
                       {{"range", Range(2, 0, 2, 16)}, {"newText", "          NOP       no operand"}},
                       {{"range", Range(3, 0, 3, 28)}, {"newText", "VERYLONGLABEL FCC   /a b/                 text"}},
                   }))
      << edits.dump(1);
  const json ranged = client.Result("textDocument/rangeFormatting",
                                    {{"textDocument", Doc()}, {"range", Range(2, 0, 3, 0)}, {"options", json::object()}});
  ASSERT_EQ(ranged.size(), 1u);
  EXPECT_EQ(ranged[0]["range"]["start"]["line"], 2);
}

TEST_F(ServerTest, FormattingKeepsWhatTheAssemblyReads) {
  std::string ones = "1";  // 119 characters
  // 1 + 59 * 2 gives 119 characters. After "L FCB " the line ends at column 125, within the limit;
  // with the operand moved to column 20 it would end at 139.
  for (int i = 0; i < 59; ++i) ones += ",1";
  struct Case {
    std::string line, formatted;
  } cases[] = {
      // A closing quote ends the character constant: what follows is the comment.
      {"A LDAA #'A' load it", "A         LDAA      #'A'                  load it"},
      {" LDAA #' ' a blank", "          LDAA      #' '                  a blank"},
      {" LDD #\"AB\" two", "          LDD       #\"AB\"                 two"},
      // A macro call's operand field is the body's \\: its blanks stay.
      {" TWICE A,B   x  ", "          TWICE     A,B   x  "},
      // Aligned, the operand would run past column 133 and be cut.
      {"L FCB " + ones, "L FCB " + ones},
  };
  for (const Case& c : cases) {
    TestClient client(kTables, folder.Path());
    client.Open(folder.Uri("T.ASC"), c.line + "\n");
    const json edits = client.Result("textDocument/formatting", {{"textDocument", Doc("T.ASC")}, {"options", json::object()}});
    // No edits means that the line stays as it is, so the original is compared. The overlong FCB
    // line depends on this.
    const std::string formatted = edits.empty() ? c.line : edits[0].value("newText", "");
    EXPECT_EQ(formatted, c.formatted) << c.line;
  }
}

TEST_F(ServerTest, RenameLeavesCommentsAfterACharacterConstant) {
  TestClient client(kTables, folder.Path());
  client.Open(folder.Uri("T.ASC"), "COUNT    EQU   3\n         LDAA  #'A' COUNT stays\n         LDAB  #COUNT\n         END\n");
  const json edit = client.Result("textDocument/rename", {{"textDocument", Doc("T.ASC")}, {"position", At(0, 1)}, {"newName", "TIMES"}});
  std::vector<int> lines;
  for (const json& e : edit["changes"][folder.Uri("T.ASC")]) lines.push_back(e["range"]["start"]["line"]);
  EXPECT_EQ(lines, (std::vector<int>{0, 2})) << edit.dump();
}

TEST_F(ServerTest, RequestsAfterShutdownAreRefused) {
  TestClient client(kTables, folder.Path());
  client.Open(folder.Uri("PROG.ASC"), kProgram);
  EXPECT_TRUE(client.Request("shutdown", nullptr).contains("result"));
  // -32600 is JSON-RPC's invalid request. The same hover would be answered before the shutdown.
  EXPECT_EQ(client.Request("textDocument/hover", AtPosition(4, 16))["error"]["code"], -32600);
  client.Notify("exit", nullptr);
  EXPECT_TRUE(client.Raw().Exited());
  // The status is 0 because shutdown came before exit; exit alone would give 1.
  EXPECT_EQ(client.Raw().ExitStatus(), 0);
}

TEST_F(ServerTest, InlayHintsGiveAddressAndCyclesOfLinesThatEmitCode) {
  TestClient client(kTables, folder.Path());
  client.Open(folder.Uri("PROG.ASC"), kProgram);
  std::map<int, std::string> hints;
  // The range runs past the last line, 14, and must be accepted as it is.
  for (const json& h : client.Result("textDocument/inlayHint", {{"textDocument", Doc()}, {"range", Range(0, 0, 20, 0)}}))
    hints[h["position"]["line"]] = h["label"];
  EXPECT_EQ(hints, (std::map<int, std::string>{{4, "$0100  2 cycles"},
                                               {5, "$0102  2 cycles"},
                                               {6, "$0103  3 cycles"},
                                               {11, "$0105  4 cycles"},
                                               {12, "$0107  4 cycles"},
                                               {13, "$010A  3 cycles"}}));
}

TEST_F(ServerTest, SemanticTokensMarkEachKind) {
  TestClient client(kTables, folder.Path());
  client.Open(folder.Uri("PROG.ASC"), kProgram);
  const json data = client.Result("textDocument/semanticTokens/full", {{"textDocument", Doc()}})["data"];
  // Decoded: line, character, length, type, modifiers.
  std::vector<std::array<int, 5>> tokens;
  int line = 0, character = 0;
  // The protocol packs a token into five numbers relative to the token before it. The loop stops
  // at an incomplete group.
  for (size_t i = 0; i + 4 < data.size(); i += 5) {
    line += data[i].get<int>();
    character = data[i].get<int>() == 0 ? character + data[i + 1].get<int>() : data[i + 1].get<int>();
    tokens.push_back({line, character, data[i + 2], data[i + 3], data[i + 4]});
  }
  // Tests membership only, so further tokens do not fail the test. Modifiers are bits: the 3 of
  // COUNT is 1 for declaration plus 2 for readonly.
  auto has = [&](std::array<int, 5> token) { return std::find(tokens.begin(), tokens.end(), token) != tokens.end(); };
  EXPECT_TRUE(has({0, 0, 14, 5, 0}));   // the comment line
  EXPECT_TRUE(has({2, 0, 5, 1, 3}));    // COUNT: variable, declaration and readonly
  EXPECT_TRUE(has({3, 9, 3, 2, 4}));    // ORG: directive
  EXPECT_TRUE(has({3, 15, 4, 4, 0}));   // $100
  EXPECT_TRUE(has({4, 0, 5, 0, 1}));    // START: label, declaration
  EXPECT_TRUE(has({4, 9, 4, 2, 0}));    // LDAA: mnemonic
  EXPECT_TRUE(has({11, 9, 5, 3, 0}));   // TWICE: macro call
  EXPECT_TRUE(has({4, 27, 4, 5, 0}));   // the comment after the operand
}

TEST_F(ServerTest, BadMessagesGetErrorsAndUnknownFilesEmptyAnswers) {
  TestClient client(kTables, folder.Path());
  Server& server = client.Raw();
  // In order: no JSON at all, JSON that is not an object, an id without a method, an id that is
  // itself an object, and parameters of the wrong shape. Each must give exactly one error message
  // and not end the server.
  const std::string bad[] = {"{not json", "[1,2]", "{\"jsonrpc\":\"2.0\",\"id\":7}", "{\"jsonrpc\":\"2.0\",\"id\":{},\"method\":\"x\"}",
                             "{\"jsonrpc\":\"2.0\",\"id\":8,\"method\":\"textDocument/hover\",\"params\":{\"position\":3}}"};
  for (const std::string& text : bad) {
    const auto out = server.HandleText(text);
    ASSERT_EQ(out.size(), 1u) << text;
    EXPECT_TRUE(out[0].contains("error")) << text;
  }
  EXPECT_EQ(client.Request("no/suchMethod", json::object())["error"]["code"], -32601);
  const std::string unknown = folder.Uri("NOWHERE.ASC");
  const json position = {{"textDocument", {{"uri", unknown}}}, {"position", At(0, 0)}};
  // Requests for a single thing answer null for an unknown file, and those for a list answer an
  // empty one, so the editor sees no error.
  EXPECT_TRUE(client.Result("textDocument/hover", position).is_null());
  EXPECT_TRUE(client.Result("textDocument/definition", position).is_null());
  EXPECT_EQ(client.Result("textDocument/references", position), json::array());
  EXPECT_EQ(client.Result("textDocument/completion", position), json::array());
  EXPECT_EQ(client.Result("textDocument/documentSymbol", {{"textDocument", {{"uri", unknown}}}}), json::array());
  EXPECT_EQ(client.Result("textDocument/semanticTokens/full", {{"textDocument", {{"uri", "untitled:1"}}}}),
            json({{"data", json::array()}}));
  // And the server goes on.
  client.Open(folder.Uri("PROG.ASC"), kProgram);
  EXPECT_TRUE(client.Result("textDocument/hover", AtPosition(4, 16)).is_object());
}

TEST_F(ServerTest, SettingsGiveSymbolsAndTheProgram) {
  folder.Write("MAIN.ASC", "         INCLUDE PART.INC\n         FCB   LIMIT\n         END\n");
  // LIMIT exists only through the options, so a clean MAIN.ASC shows that they were applied. The
  // program's name is given in lower case and must still find MAIN.ASC.
  TestClient client(kTables, folder.Path(), {{"options", "LIMIT=7,B,L=OUT"}, {"program", "main.asc"}});
  client.Open(folder.Uri("PART.INC"), kPart);
  EXPECT_EQ(client.Diagnostics(folder.Uri("MAIN.ASC")), json::array());
  // The new settings replace the old ones as a whole: they have no options, so LIMIT becomes
  // undefined and the open program is assembled again at once.
  client.Notify("workspace/didChangeConfiguration", {{"settings", {{"zqls", {{"program", "MAIN.ASC"}}}}}});
  EXPECT_EQ(Spots(client.Diagnostics(folder.Uri("MAIN.ASC"))), (std::vector<std::tuple<int, int, std::string>>{{1, 15, "235"}}));
  // The items that would write files were left out: nothing but the sources in the folder.
  EXPECT_FALSE(std::filesystem::exists(folder.File("OUT.LST")));
  EXPECT_FALSE(std::filesystem::exists(folder.File("ZQLSMAIN.REC")));
}

TEST_F(ServerTest, IncludeFoldersFromTheSettings) {
  std::filesystem::create_directory(folder.File("lib"));
  folder.Write("lib/PORTS.INC", "PORTB    EQU   $1004\n");
  const std::string program = "         INCLUDE PORTS.INC\n         LDAA  PORTB\n         END\n";
  TestClient without(kTables, folder.Path());
  without.Open(folder.Uri("MAIN.ASC"), program);
  EXPECT_EQ(without.Diagnostics(folder.Uri("MAIN.ASC")).size(), 2u);  // the include and PORTB
  // The folder is given relative and is taken from the workspace folder. Both the symbol and the
  // include operand must then lead to the file inside it.
  TestClient with(kTables, folder.Path(), {{"includeFolders", {"lib"}}});
  with.Open(folder.Uri("MAIN.ASC"), program);
  EXPECT_EQ(with.Diagnostics(folder.Uri("MAIN.ASC")), json::array());
  EXPECT_EQ(with.Result("textDocument/definition", {{"textDocument", Doc("MAIN.ASC")}, {"position", At(1, 16)}})["uri"],
            folder.Uri("lib/PORTS.INC"));
  EXPECT_EQ(with.Result("textDocument/definition", {{"textDocument", Doc("MAIN.ASC")}, {"position", At(0, 18)}})["uri"],
            folder.Uri("lib/PORTS.INC"));
}

TEST_F(ServerTest, FilesChangedOnDiskAreReadAgain) {
  TestClient client(kTables, folder.Path());
  client.Open(folder.Uri("PROG.ASC"), kProgram);
  EXPECT_EQ(client.Diagnostics(folder.Uri("PROG.ASC")), json::array());
  // PART.INC is not open, so its text comes from the disk. The server learns of the change from
  // the notification that follows and must then drop what it had read.
  folder.Write("PART.INC", "PORTB    EQU   $1004\n");
  client.Notify("workspace/didChangeWatchedFiles", {{"changes", json::array({{{"uri", folder.Uri("PART.INC")}, {"type", 2}}})}});
  EXPECT_EQ(Spots(client.Diagnostics(folder.Uri("PROG.ASC"))), (std::vector<std::tuple<int, int, std::string>>{{12, 15, "235"}}));
}

}  // namespace
}  // namespace zq::ls
