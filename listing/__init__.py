"""The listings: each program's source lines beside its machine code."""
