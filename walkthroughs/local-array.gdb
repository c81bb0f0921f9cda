# local-array under gdb: where a function's local variables live.
#   gdb -q -batch -x walkthroughs/local-array.gdb build/bin/local-array
# Stop in func once x is set, at its first printf.
python if not __import__('os').path.isfile('walkthroughs/line.py'): raise gdb.GdbError('No walkthroughs/line.py here: run the walk-through from the project folder, the one that holds walkthroughs/ and programs/ (cd there first).')
source walkthroughs/line.py
set $first_printf = $line("local-array.cpp", "value + 9")
break local-array.cpp:$first_printf
run

echo \n--- func's locals:\n
info locals

# value is 5 and never changes, so the compiler needs no memory for it: it adds
# 9 at compile time and passes the constant 14 to printf. The debug info says
# "constant"; only the Debug build (-O0) gives every local a stack slot. Clang's
# default build goes further: nothing ever changes x either, so it keeps x as
# constant data beside the program's code, not on the stack, and gdb shows it
# as <optimized out>.
echo \n--- where the debug info says they are (fbreg: an offset in func's frame):\n
info scope local-array.cpp:$first_printf

# In GCC's builds x's 2, 3 and 4 lie right at the stack pointer; in Clang's
# Debug build, 16 bytes above it, and value's 5 after them.
echo \n--- the stack pointer, and the six 8-byte words from it up: func's frame:\n
print $sp
x/6gd $sp

echo \n--- for comparison, a global (the C library's stdout) and func's own code:\n
print &stdout
print &func

continue
