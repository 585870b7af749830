#!/usr/bin/env python3
"""Lists the functions of C++ sources longer than a limit of lines.

A function is a brace block whose opening line ends a signature, not
inside another function (member functions defined in a class count, a
lambda counts as part of the function around it): from the line of its
name to its closing brace.  Usage: function_lengths.py LIMIT [PATH...]; a
PATH is a source file or a folder (its .cpp, .h and .hpp files, folders
below included);
without PATH the folders of the product held to the limit, below the
tree this script lies in (FOLDERS).  Prints "FILE:LINE: NAME is N lines"
for each, exit status 1 when any is longer.
"""
import os
import re
import sys

# The folders held to the limit, from the root of the tree: every folder of
# product code, the public interface's headers and the benchmark runners
# included.
FOLDERS = ['util', 'record', 'kernel', 'scans', 'simulation', 'plot', 'indexing', 'driver', 'decks', 'planning',
           'programs', 'python', 'include', 'bench']


def strip(text):
    """The text with comments, strings and character literals blanked (lines kept)."""
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith('//', i):
            j = text.find('\n', i)
            i = n if j < 0 else j
        elif text.startswith('/*', i):
            j = text.find('*/', i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r'[^\n]', ' ', text[i:j]))
            i = j
        elif text.startswith('R"', i):
            m = re.match(r'R"([^(]*)\(', text[i:])
            end = text.find(')' + m.group(1) + '"', i) if m else -1
            j = n if end < 0 else end + len(m.group(1)) + 2
            out.append('""' + re.sub(r'[^\n]', '', text[i:j]))
            i = j
        elif c in '"\'':
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == '\\' else 1
            out.append(c + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return ''.join(out)


def functions(text):
    """(name, first line, line count) of each function body at namespace level."""
    code = strip(text)
    found, depth, kinds, start = [], 0, [], None
    line = 1
    for i, c in enumerate(code):
        if c == '\n':
            line += 1
        elif c == '{':
            head = code[max(0, code.rfind(';', 0, i), code.rfind('}', 0, i), code.rfind('{', 0, i)) + 1:i]
            is_function = bool(re.search(r'\)\s*(const\s*)?(noexcept\s*)?(->[^{]*)?(override\s*)?$', head.strip()
                                         .replace('\n', ' '))) and not re.search(r'\b(if|for|while|switch|catch)\s*\(', head.split('\n')[-1])
            scope = 'namespace' if re.search(r'\b(namespace|extern\s+"")\b[^()]*$', head) else \
                'class' if re.search(r'\b(class|struct|union|enum)\b[^()]*$', head) else \
                'function' if is_function and all(k != 'function' for k in kinds) else 'block'
            if scope == 'function':
                name = re.findall(r'([A-Za-z_][\w:~]*)\s*\(', head)
                first = line - head.strip('\n').count('\n') if head.strip() else line
                start = (name[0] if name else '?', first)
            kinds.append(scope)
        elif c == '}':
            if kinds and kinds.pop() == 'function' and start:
                found.append((start[0], start[1], line - start[1] + 1))
                start = None
    return found


def sources(paths):
    """The source files of the paths, folders walked in name order."""
    out = []
    for path in paths:
        if not os.path.isdir(path):
            out.append(path)
            continue
        for folder, dirs, files in os.walk(path):
            dirs.sort()
            out.extend(os.path.join(folder, f) for f in sorted(files) if f.endswith(('.cpp', '.h', '.hpp')))
    return out


def main():
    limit = int(sys.argv[1])
    paths = sys.argv[2:]
    if not paths:
        root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
        paths = [os.path.join(root, f) for f in FOLDERS]
    long_ones = []
    for path in sources(paths):
        with open(path, encoding='utf-8') as f:
            for name, first, count in functions(f.read()):
                if count > limit:
                    long_ones.append(f'{path}:{first}: {name} is {count} lines')
    for line in long_ones:
        print(line)
    return 1 if long_ones else 0


if __name__ == '__main__':
    sys.exit(main())
