#!/usr/bin/env python3
"""Writes CODES.ASC and OFFSETS.ASC from the ZQ4729 instruction list.

    tables/make_tables.py [instructions.tsv] [output directory]

defaults: tests/assembler/instruction_set/zq4729-instructions.tsv and tables/.

CODES.ASC: one record per operation name, "class opcode name", the placeholder
of class 199 first, then all names in ascending byte order of their 5-character
padded form. A table-driven instruction (classes 5 to 15) carries the lowest
opcode of its forms; OFFSETS.ASC then gives, per class, what each addressing
mode adds to it (255: the mode does not exist) and the length of each form.
Every name of a class must give the same offsets and lengths, or the class
could not be one row: the script stops when they differ.
"""
import collections
import pathlib
import sys

MODES = ["IMM", "DIR", "EXT", "IDX", "IDY"]
NOT_AVAILABLE = 255
FIRST_TABLE_CLASS = 5
LAST_CLASS = 15

# The assembler's directives and their class codes (the chip reference's list).
DIRECTIVES = [
    ("FILL", 101), ("END", 102), ("ENDM", 103), ("EQU", 104), ("FCB", 105),
    ("DB", 105), ("FCC", 106), ("FDB", 107), ("DW", 107), ("MACRO", 108),
    ("MACR", 108), ("NAM", 109), ("OPT", 110), ("ORG", 111), ("PAGE", 112),
    ("RMB", 113), ("DS", 113), ("SET", 114), ("SPC", 115), ("ENDC", 116),
    ("ENDIF", 116), ("IFC", 117), ("IFNC", 118), ("IFEQ", 119), ("IFNE", 120),
    ("IFGT", 122), ("IFLT", 123), ("INCLU", 124),
]
# Slot 0 is never found by name: an unknown operation takes its class, and
# 199 makes such a statement assemble nothing.
PLACEHOLDER = ("-----", 199, 0)


def read_rows(path):
    lines = pathlib.Path(path).read_text().splitlines()
    header = lines[0].split("\t")
    for line in lines[1:]:
        if line.strip():
            yield dict(zip(header, line.split("\t")))


def opcode_value(text):
    value = 0
    for byte in text.split():
        value = value * 256 + int(byte, 16)
    return value


def build(rows):
    codes = {}                                   # name -> (class, opcode)
    forms = collections.defaultdict(dict)        # name -> mode -> (opcode, length)
    for row in rows:
        name, cls = row["mnemonic"], int(row["class"])
        opcode, length = opcode_value(row["opcode"]), int(row["length"])
        if cls >= FIRST_TABLE_CLASS:
            forms[name][row["mode"]] = (opcode, length)
            codes[name] = (cls, None)
        else:
            codes[name] = (cls, opcode)
    offset_rows = {}
    for name, modes in forms.items():
        cls = codes[name][0]
        base = min(opcode for opcode, _ in modes.values())
        cells = []
        for mode in MODES:
            if mode in modes:
                opcode, length = modes[mode]
                offset = (opcode - base) & 0xFFFF
                if offset == NOT_AVAILABLE:
                    sys.exit(f"{name} {mode}: offset 255 would read as a missing mode")
                cells.append((offset, length))
            else:
                cells.append((NOT_AVAILABLE, 0))
        if offset_rows.setdefault(cls, cells) != cells:
            sys.exit(f"{name}: its forms differ from the other names of class {cls}")
        codes[name] = (cls, base)
    for name, cls in DIRECTIVES:
        codes[name] = (cls, 0)
    return codes, offset_rows


def padded(name):
    return name[:5].ljust(5).encode("ascii")


def codes_text(codes):
    names = sorted(codes, key=padded)
    if len({padded(n) for n in names}) != len(names):
        sys.exit("two names agree in their first five characters")
    records = [PLACEHOLDER] + [(n, *codes[n]) for n in names]
    if len(records) > 179:
        sys.exit("more than 179 records")
    out = []
    for name, cls, opcode in records:
        number = f"${opcode:02X}" if cls <= LAST_CLASS else str(opcode)
        out.append(f"{cls} {number} {name}\r\n")
    return "".join(out)


def offsets_text(offset_rows):
    out = []
    for cls in range(FIRST_TABLE_CLASS, LAST_CLASS + 1):
        cells = offset_rows.get(cls, [(NOT_AVAILABLE, 0)] * len(MODES))
        offsets = [str(o) if o == NOT_AVAILABLE else f"${o:04X}" for o, _ in cells]
        lengths = [str(length) for _, length in cells]
        out.append(" ".join(offsets + lengths) + "\r\n")
    return "".join(out)


def main():
    root = pathlib.Path(__file__).resolve().parent.parent
    tsv = sys.argv[1] if len(sys.argv) > 1 else root / "tests/assembler/instruction_set/zq4729-instructions.tsv"
    target = pathlib.Path(sys.argv[2]) if len(sys.argv) > 2 else root / "tables"
    codes, offset_rows = build(read_rows(tsv))
    (target / "CODES.ASC").write_bytes(codes_text(codes).encode("ascii"))
    (target / "OFFSETS.ASC").write_bytes(offsets_text(offset_rows).encode("ascii"))


if __name__ == "__main__":
    main()
