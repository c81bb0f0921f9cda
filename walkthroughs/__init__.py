"""The walk-throughs: a debugger session per program (runner.py runs them)."""
