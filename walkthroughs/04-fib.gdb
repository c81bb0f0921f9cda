# 04-fib under gdb: the recursion's frames, its calls, and the result that
# becomes the exit status.
#   gdb -q -batch -x walkthroughs/04-fib.gdb build/bin/04-fib
# Breakpoint 1 counts every call to fib without stopping (it ignores the next
# million hits); breakpoint 2 stops at the first call that reaches the base
# case, n < 3, whatever number main asks for.
break fib
ignore 1 1000000
break fib if n < 3
run

# fib(5) calls fib(4), which calls fib(3), which calls fib(2): four frames of
# fib on the stack, each with its own n, above main. (In the default build gdb
# writes n=n@entry=2: n as it was on entry to fib, which gdb can still find
# though the register that brought it has been reused.)
echo \n--- the stack at its deepest:\n
backtrace

# Run the first call, fib(5), the frame just below main's, to its end: its
# result comes back in eax. (The caption names no number: main's argument is
# the program's to change, and gdb shows the value returned below it.)
echo \n--- the first call, main's, returns its result in eax:\n
delete 2
select-frame function main
down-silently
finish
print $eax

# main returns fib's result unchanged: that is the exit status (its lowest 8
# bits, on Linux and macOS).
echo \n--- the exit status, and how many times fib was called:\n
continue
print $_exitcode
info breakpoints 1
