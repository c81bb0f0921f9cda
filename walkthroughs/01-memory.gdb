# 01-memory under gdb: the global array's bytes, as they lie in memory.
#   gdb -q -batch -x walkthroughs/01-memory.gdb build/bin/01-memory
# The array is the program's own data: it is in memory, set, before main runs.
break main
run

# The captions take their numbers from the program (sizeof), so that they stay
# true when the array's type changes.
printf "\n--- array holds %d %d-bit words; as numbers:\n", sizeof array / sizeof array[0], 8 * sizeof array[0]
print/x array

printf "\n--- its %d bytes, one by one, from its lowest address up:\n", sizeof array
# x86-64 and ARM are little-endian: each word is stored lowest byte first, so
# 0x0123456789abcdef begins with ef and ends with 01.
eval "x/%dxb &array", sizeof array

printf "\n--- each element %d bytes, sizeof array[0], after the one before:\n", sizeof array[0]
print &array[0]
print &array[1]
print &array[2]
print (char *) &array[1] - (char *) &array[0]

echo \n--- the rest of the program prints the same addresses:\n
continue
