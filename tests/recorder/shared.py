"""What the recorder's tests share: the project's folder (named first on
their command line) on the module path, for the book's modules, and check(), which keeps
each failure for the summary that ends the test."""
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, sys.argv[1])

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition
