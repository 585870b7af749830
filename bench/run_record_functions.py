#!/usr/bin/python3
"""Counts the functions of the program's headers that take the run record
(record/intensity_data.h) as a mutable reference or pointer.

    bench/run_record_functions.py [SOURCE_DIR]

Prints the number of such functions of all the functions the headers
declare, then one line for each of them (header, name, parameters).

Counted: every free function a header declares or defines (one per
declaration, overloads each once), in the headers of the program's own
folders; the tests, the fuzz targets and the vendored code are left out.
Member functions are not counted (a constructor that copies what it needs
from a const record is no hand-off).  A parameter `intensity_data&` or
`intensity_data*` without `const` before it is a mutable run record.
"""

import pathlib
import re
import sys

FOLDERS = ("util", "record", "kernel", "scans", "simulation", "plot", "indexing", "driver",
           "programs", "python")


def strip_comments_and_literals(text):
    """The text with comments, string and character literals and preprocessor
    lines blanked out (newlines kept)."""
    out = []
    i, n = 0, len(text)
    at_line_start = True
    while i < n:
        c = text[i]
        if at_line_start and c == "#":
            # A preprocessor line, with its continuations.
            while i < n and text[i] != "\n":
                if text[i] == "\\" and i + 1 < n and text[i + 1] == "\n":
                    i += 1
                i += 1
            continue
        if text.startswith("//", i):
            while i < n and text[i] != "\n":
                i += 1
            continue
        if text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("\n" * text.count("\n", i, j))
            i = j
            continue
        if c in "\"'":
            if c == '"' and i > 0 and text[i - 1] == "R":   # raw string R"x(...)x"
                m = re.match(r'"([^(]*)\(', text[i:])
                end = text.find(")" + m.group(1) + '"', i) if m else -1
                if end >= 0:
                    out.append('""')
                    i = end + len(m.group(1)) + 2
                    continue
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
            continue
        if c == "\n":
            at_line_start = True
        elif not c.isspace():
            at_line_start = False
        out.append(c)
        i += 1
    return "".join(out)


def matching(text, i, open_c, close_c):
    """The index just after the bracket that closes the one at i."""
    depth = 0
    for j in range(i, len(text)):
        if text[j] == open_c:
            depth += 1
        elif text[j] == close_c:
            depth -= 1
            if depth == 0:
                return j + 1
    return len(text)


FUNCTION = re.compile(r"(~?[A-Za-z_]\w*|operator\s*\S+?)\s*$")
NOT_FUNCTIONS = {"if", "for", "while", "switch", "return", "sizeof", "alignof", "decltype",
                 "static_assert", "noexcept", "requires", "alignas"}


def functions(text):
    """(name, parameters) of the free functions declared or defined in text at
    namespace scope."""
    found = []

    def scan(body):
        stmt_start = 0
        i = 0
        while i < len(body):
            c = body[i]
            if c == "{":
                head = re.sub(r"^template\s*<.*?>\s*", "", body[stmt_start:i].strip(), flags=re.S)
                end = matching(body, i, "{", "}")
                if re.search(r"(^|[\s)])namespace(\s+[\w:]+)?\s*$", head) or head.startswith('extern ""'):
                    scan(body[i + 1:end - 1])
                elif re.search(r"\b(class|struct|union|enum)\b", head) and "(" not in head:
                    pass   # a type: its members are not counted
                else:
                    declaration(head)
                i = end
                # A type or an initialiser ends with ";", a function body does not.
                if not re.search(r"\b(class|struct|union|enum)\b|=\s*$", head):
                    stmt_start = i
                continue
            if c == ";":
                declaration(body[stmt_start:i].strip())
                stmt_start = i + 1
            elif c == "(":
                i = matching(body, i, "(", ")")
                continue
            i += 1

    def declaration(stmt):
        if not stmt or "(" not in stmt:
            return
        stmt = re.sub(r"^template\s*<.*?>\s*", "", stmt, flags=re.S)
        if re.match(r"^(using|typedef|friend|static_assert|class|struct|enum|union)\b", stmt):
            return
        p = stmt.index("(")
        m = FUNCTION.search(stmt[:p])
        if not m or m.group(1) in NOT_FUNCTIONS:
            return
        prefix = stmt[:m.start()].strip()
        if not prefix and not m.group(1).startswith("operator"):
            return   # a call or a macro, not a declaration (no return type)
        if "=" in stmt[:p]:
            return   # a variable with an initialiser
        params = stmt[p:matching(stmt, p, "(", ")")]
        if re.match(r"^\(\s*[\d\"'{]", params) or re.search(r"\b(constexpr|auto)\s+\w+\s*$", stmt[:p]) \
                and "->" not in stmt:
            if not re.search(r"\bauto\s+\w+\s*$", stmt[:p]):
                return   # a variable initialised by a constructor call
        found.append((m.group(1), " ".join(params.split())))

    scan(text)
    return found


MUTABLE_RECORD = re.compile(r"(?<![\w])(?<!const )(?<!const  )intensity_data\s*[&*]")


def takes_mutable_record(params):
    for piece in split_params(params[1:-1]):
        if MUTABLE_RECORD.search(piece) and not re.search(r"\bconst\s+intensity_data", piece):
            return True
    return False


def split_params(s):
    pieces, depth, cur = [], 0, ""
    for c in s:
        if c in "(<[{":
            depth += 1
        elif c in ")>]}":
            depth -= 1
        if c == "," and depth == 0:
            pieces.append(cur)
            cur = ""
        else:
            cur += c
    pieces.append(cur)
    return pieces


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    total = 0
    mutable = []
    for folder in FOLDERS:
        for header in sorted((root / folder).rglob("*.h")):
            text = strip_comments_and_literals(header.read_text(encoding="utf-8"))
            for name, params in functions(text):
                total += 1
                if takes_mutable_record(params):
                    mutable.append((str(header.relative_to(root)), name, params))
    print(f"{len(mutable)} of {total} header functions take a mutable run record")
    for header, name, params in mutable:
        print(f"  {header}: {name}{params}")


if __name__ == "__main__":
    main()
