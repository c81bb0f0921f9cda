# 07-array under gdb: a global array changed in place, one element at a time.
#   gdb -q -batch -x walkthroughs/07-array.gdb build/bin/07-array
break func
run

echo \n--- before func changes it, array holds what its definition says:\n
print array

# func's first statement stores -1 into one element (array[0], as written).
# The loop's first pass stops before its first addition.
echo \n--- at the loop's first pass, -1 stands where func's first statement stored it:\n
python if not __import__('os').path.isfile('walkthroughs/line.py'): raise gdb.GdbError('No walkthroughs/line.py here: run the walk-through from the project folder, the one that holds walkthroughs/ and programs/ (cd there first).')
source walkthroughs/line.py
set $addition = $line("07-array.cpp", "array[i] + 5")
tbreak 07-array.cpp:$addition
continue
print array

# Each printf comes right after the loop stored an element + 5 back: at the
# first, element 0 holds its new value (-1 + 5 is 4, as written).
echo \n--- at the first printf, element 0 is 5 more than it was:\n
# (silent: the stop is in the C library, whose sources are not installed.)
tbreak printf
commands
  silent
end
continue
print array

# up: func's frame; finish runs it to its end.
echo \n--- after func, every element holds 5 more than after the first statement:\n
up
finish
print array

continue
