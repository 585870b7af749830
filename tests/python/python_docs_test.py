"""The chapter of the Python module (docs/python.md) against the module:
every call it writes out as talvo.NAME(...) or as a method of Result or
Plan exists, with each parameter the chapter names, of the kind it gives
(keyword-only after a lone *) and with the default it gives; a signature
that does not end in "..." names every parameter.  Empty parentheses
(`Plan.plot()`) mention a call: it exists.

Run by CTest with Debian's python3 (PYTHONPATH: the module in the build
folder).  Exit status 77 (a skipped test) where the module is not built.
"""

import ast
import inspect
import os
import re
import sys
import unittest

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))

try:
    import talvo
except ImportError as e:  # the module is not built
    talvo = None
    IMPORT_ERROR = e

# `talvo.run(deck, *, energy_kev=None, ...)` and `Plan.plot(figure=None, columns=800)`,
# a signature over several lines of the text included.
SIGNATURE = re.compile(r"`(talvo|Plan|Result)\.(\w+)\(([^`]*)\)`")


def top_level_parts(text):
    """The text split at the commas outside parentheses."""
    parts, depth, current = [], 0, ""
    for c in " ".join(text.split()):
        depth += c == "("
        depth -= c == ")"
        if c == "," and depth == 0:
            parts.append(current.strip())
            current = ""
        else:
            current += c
    if current.strip():
        parts.append(current.strip())
    return parts


def signatures():
    """(owner, name, parameters) of every signature of the chapter."""
    with open(os.path.join(SOURCE, "docs", "python.md"), encoding="utf-8") as f:
        text = f.read()
    return [(m.group(1), m.group(2), top_level_parts(m.group(3))) for m in SIGNATURE.finditer(text)]


def target(owner, name):
    holder = talvo if owner == "talvo" else getattr(talvo, owner)
    return getattr(holder, name, None)


class PythonChapter(unittest.TestCase):
    def test_every_signature_is_the_module_s(self):
        found = signatures()
        self.assertGreater(len(found), 8)
        for owner, name, documented in found:
            with self.subTest(call="%s.%s" % (owner, name)):
                function = target(owner, name)
                self.assertIsNotNone(function, "the module has no %s.%s" % (owner, name))
                actual = inspect.signature(function).parameters
                keyword_only = False
                named = []
                for part in documented:
                    if part == "*":
                        keyword_only = True
                        continue
                    if part == "...":
                        continue
                    word, _, default = part.partition("=")
                    word = word.strip().lstrip("*")
                    named.append(word)
                    self.assertIn(word, actual, "docs/python.md gives %s.%s a parameter %s" % (owner, name, word))
                    p = actual[word]
                    if part.startswith("**"):
                        self.assertEqual(p.kind, inspect.Parameter.VAR_KEYWORD, word)
                    elif keyword_only:
                        self.assertEqual(p.kind, inspect.Parameter.KEYWORD_ONLY, word)
                    if default:
                        try:
                            value = ast.literal_eval(default.strip())
                        except ValueError:   # words for a value, as (START, STOP, STEP)
                            continue
                        self.assertEqual(p.default, value, "the default of %s" % word)
                if documented and "..." not in documented:
                    self.assertEqual([n for n in actual if n != "self"], named)


if __name__ == "__main__":
    if talvo is None:
        print("the module talvo is not built: %s" % IMPORT_ERROR)
        sys.exit(77)
    unittest.main()
