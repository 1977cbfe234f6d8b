"""zqls against zqtran on one program of 20 000 lines with three include files.

After each of N edits (default 200) of the main source, the time until the
main source's diagnostics arrive, beside the time of a whole zqtran run on
the same files; then hover, definition and completion at random places; the
server's peak memory (VmHWM) at the end. Prints median and 99th percentile.
"""
import json
import os
import random
import subprocess
import sys
import tempfile
import time

LINES_PER_FILE = 5000
FILES = ["MAIN.ASC", "PARTA.INC", "PARTB.INC", "PARTC.INC"]


def program_files():
    """Four files of 5000 lines; labels every 25 lines, 800 in all."""
    rng = random.Random(4729)
    files = {}
    label = 0
    for index, name in enumerate(FILES):
        lines = []
        if index == 0:
            lines.append("         ORG   $0100")
            lines += ["         INCLUDE %s" % other for other in FILES[1:]]
        while len(lines) < LINES_PER_FILE - (2 if index == 0 else 0):
            if len(lines) % 25 == 0:
                lines.append("L%04d    LDAA  #$%02X          label %d" % (label, rng.randrange(256), label))
                label += 1
                continue
            target = "L%04d" % max(0, label - 1)
            lines.append(rng.choice([
                "         LDAB  #%d" % rng.randrange(256),
                "         STAA  $%02X" % rng.randrange(256),
                "         LDX   #%s" % target,
                "         ADDA  $%02X,X" % rng.randrange(256),
                "         BNE   %s" % target,
                "         NOP                  nothing",
                "* a comment line",
                "         FCB   1,2,3",
            ]))
        if index == 0:
            lines += ["         JMP   L0000", "         END   L0000"]
        files[name] = "\n".join(lines) + "\n"
    return files


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100.0 * (len(values) - 1))))]


class Client:
    def __init__(self, zqls):
        self.process = subprocess.Popen([zqls, "--stdio"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.next_id = 1

    def send(self, message):
        body = json.dumps(message).encode()
        self.process.stdin.write(b"Content-Length: %d\r\n\r\n" % len(body) + body)
        self.process.stdin.flush()

    def receive(self):
        length = 0
        while True:
            line = self.process.stdout.readline()
            if line in (b"\r\n", b""):
                break
            if line.lower().startswith(b"content-length:"):
                length = int(line.split(b":")[1])
        return json.loads(self.process.stdout.read(length))

    def notify(self, method, params):
        self.send({"jsonrpc": "2.0", "method": method, "params": params})

    def request(self, method, params):
        ident = self.next_id
        self.next_id += 1
        self.send({"jsonrpc": "2.0", "id": ident, "method": method, "params": params})
        while True:
            message = self.receive()
            if message.get("id") == ident and "method" not in message:
                return message

    def wait_diagnostics(self, uri):
        while True:
            message = self.receive()
            if message.get("method") == "textDocument/publishDiagnostics" and message["params"]["uri"] == uri:
                return message["params"]["diagnostics"]


def main():
    zqtran, zqls = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    edits = int(sys.argv[3]) if len(sys.argv) > 3 else 200
    folder = tempfile.mkdtemp(prefix="zqls-bench-")
    files = program_files()
    for name, text in files.items():
        with open(os.path.join(folder, name), "w") as out:
            out.write(text)

    zqtran_times = {"default": [], "-L,-O": []}
    for word, times in (("MAIN", zqtran_times["default"]), ("MAIN;-L,-O", zqtran_times["-L,-O"])):
        for _ in range(31):
            start = time.perf_counter()
            subprocess.run([zqtran, word], cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
            times.append(time.perf_counter() - start)

    client = Client(zqls)
    client.request("initialize", {"processId": os.getpid(), "rootUri": "file://" + folder, "capabilities": {}})
    client.notify("initialized", {})
    uri = "file://" + os.path.join(folder, "MAIN.ASC")
    client.notify("textDocument/didOpen", {"textDocument": {"uri": uri, "languageId": "zq4729", "version": 1,
                                                            "text": files["MAIN.ASC"]}})
    first = client.wait_diagnostics(uri)
    assert first == [], first
    rng = random.Random(17)
    publish = []
    for version in range(2, edits + 2):
        line = 10 + rng.randrange(LINES_PER_FILE - 20)
        start = time.perf_counter()
        # Type a blank at the end of a line: the program changes text, not meaning.
        client.notify("textDocument/didChange", {
            "textDocument": {"uri": uri, "version": version},
            "contentChanges": [{"range": {"start": {"line": line, "character": 40}, "end": {"line": line, "character": 40}},
                                "text": " "}]})
        client.wait_diagnostics(uri)
        publish.append(time.perf_counter() - start)

    # The first request after an edit finds the names' definitions and uses.
    after_edit = []
    for version in range(edits + 2, edits + 2 + edits // 4):
        line = 10 + rng.randrange(LINES_PER_FILE - 20)
        client.notify("textDocument/didChange", {
            "textDocument": {"uri": uri, "version": version},
            "contentChanges": [{"range": {"start": {"line": line, "character": 40}, "end": {"line": line, "character": 40}},
                                "text": " "}]})
        client.wait_diagnostics(uri)
        start = time.perf_counter()
        client.request("textDocument/hover", {"textDocument": {"uri": uri}, "position": {"line": line, "character": 16}})
        after_edit.append(time.perf_counter() - start)

    requests = {"hover": [], "definition": [], "completion": []}
    lines = files["MAIN.ASC"].split("\n")
    for method, times in requests.items():
        for _ in range(edits):
            line = 10 + rng.randrange(LINES_PER_FILE - 20)
            character = 16 if method != "completion" else 9
            start = time.perf_counter()
            answer = client.request("textDocument/" + method,
                                    {"textDocument": {"uri": uri}, "position": {"line": line, "character": character}})
            times.append(time.perf_counter() - start)
            assert "error" not in answer, answer
    with open("/proc/%d/status" % client.process.pid) as status:
        peak = [l for l in status.read().splitlines() if l.startswith("VmHWM")][0].split()[1]
    client.request("shutdown", None)
    client.notify("exit", None)
    client.process.wait()
    for name in FILES:
        for ext in ("", ".REC", ".LST"):
            path = os.path.join(folder, name.split(".")[0] + ext) if ext else os.path.join(folder, name)
            if os.path.exists(path):
                os.remove(path)
    os.rmdir(folder)

    ms = lambda s: "%.2f ms" % (s * 1000)
    print("program: %d lines in 4 files, %d edits" % (LINES_PER_FILE * 4, edits))
    for word, times in zqtran_times.items():
        print("zqtran run (%-8s)             median %s, 99th percentile %s" % (word, ms(percentile(times, 50)), ms(percentile(times, 99))))
    print("zqls diagnostics after an edit: median %s, 99th percentile %s" % (ms(percentile(publish, 50)), ms(percentile(publish, 99))))
    plain = zqtran_times["-L,-O"]
    print("  against zqtran -L,-O:         median %.2fx, 99th percentile %.2fx" % (
        percentile(publish, 50) / percentile(plain, 50), percentile(publish, 99) / percentile(plain, 99)))
    print("zqls hover just after an edit:  median %s, 99th percentile %s" % (ms(percentile(after_edit, 50)), ms(percentile(after_edit, 99))))
    for method, times in requests.items():
        print("zqls %-10s                median %s, 99th percentile %s" % (method, ms(percentile(times, 50)), ms(percentile(times, 99))))
    print("zqls peak memory: %.1f MiB" % (int(peak) / 1024.0))


if __name__ == "__main__":
    main()
