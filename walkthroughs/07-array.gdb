# 07-array under gdb: a global array changed in place, one element at a time.
#   gdb -q -batch -x walkthroughs/07-array.gdb build/bin/07-array
break func
run

echo \n--- before func changes it, array holds what its definition says:\n
print array

echo \n--- after array[0] = -1, at the loop's first pass:\n
tbreak 07-array.cpp:10
continue
print array[0]

echo \n--- after array[0] + 5 is stored back, at the first printf: -1 + 5 is 4:\n
tbreak 07-array.cpp:11
continue
print array[0]

echo \n--- after func, every element holds 5 more; array[0] began from -1:\n
finish
print array

continue
