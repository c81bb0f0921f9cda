# hello under gdb: the one write system call that puts ends in.
#   gdb -q -batch -x walkthroughs/hello.gdb build/bin/hello
# puts only copies the line into stdout's buffer; the C library hands the
# buffer to the system with write, at the line feed when stdout is a terminal,
# at the fflush in main when it is a pipe or a file.
# The C library's own sources are not installed: gdb is not to look for them,
# and names only the file and the line ("26 in .../write.c") where it stops.
set source open off
catch syscall write
run

# write(descriptor, address, length): on x86-64 Linux the three go in rdi,
# rsi and rdx.
printf "\n--- write, to descriptor %d (standard output), %d bytes:\n", $rdi, $rdx
print $rdi
print $rdx
print *(char *) $rsi@$rdx
echo \n--- the calls that led to it:\n
backtrace

# The system call's return (gdb stops there too): the number of bytes written.
echo \n--- write returns the number of bytes written in rax; the line is out:\n
continue
print $rax

continue
