# 05-try under gdb: the line read, the loop of additions, and the compare.
#   echo 1337 | gdb -q -batch -x walkthroughs/05-try.gdb build/bin/05-try
# (The program reads gdb's standard input. gdb-tour gives it the first input in
# programs/programs.json; run this from the folder that holds walkthroughs/.)
# It stops right after fgets (where readint looks for the line feed), at the
# loop's addition, and at the compare. In Clang's default build,
# check_password is inlined into main; the lines and variables are the same.
python if not __import__('os').path.isfile('walkthroughs/line.py'): raise gdb.GdbError('No walkthroughs/line.py here: run the walk-through from the project folder, the one that holds walkthroughs/ and programs/ (cd there first).')
source walkthroughs/line.py
set $after_fgets = $line("05-try.cpp", "std::strchr(buf")
set $addition = $line("05-try.cpp", "sum += addend")
set $compare = $line("05-try.cpp", "sum == expected")
break 05-try.cpp:$after_fgets
break 05-try.cpp:$addition
break 05-try.cpp:$compare
run

echo \n--- buf after fgets: the digits, the line feed, and the NUL that ends the text:\n
# $_strlen is gdb's own (it reads buf, calling nothing in the program): as many
# bytes as the line typed has, and its NUL.
eval "x/%dcb buf", $_strlen(buf) + 1

# Three passes of the loop. In the default build i and sum live only in
# registers, and addend, being volatile, in memory. Clang's build counts the
# loop down in a register of its own; gdb works i out from it.
echo \n--- the loop's first passes: i, sum and the addend:\n
continue
info locals
continue
info locals
continue
info locals

# Clang's build keeps sum in a register only while the loop runs: at the
# compare, gdb shows it as <optimized out>; the cmp below still reads it.
# The caption names no number: the input is the one typed, and the compare's
# values are shown below it.
echo \n--- after the loop's last pass, the compare: sum against expected:\n
delete 2
continue
info locals
print expected
set disassembly-flavor intel
x/3i $pc

continue
