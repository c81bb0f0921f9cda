# 01-memory under gdb: the global array's bytes, as they lie in memory.
#   gdb -q -batch -x walkthroughs/01-memory.gdb build/bin/01-memory
# The array is the program's own data: it is in memory, set, before main runs.
break main
run

echo \n--- array holds three 64-bit words; as numbers:\n
print/x array

echo \n--- its 24 bytes, one by one, from its lowest address up:\n
# x86-64 and ARM are little-endian: each word is stored lowest byte first, so
# 0x0123456789abcdef begins with ef and ends with 01.
x/24xb &array

echo \n--- each element 8 bytes after the one before (sizeof array[0] is 8):\n
print &array[0]
print &array[1]
print &array[2]
print (char *) &array[1] - (char *) &array[0]

echo \n--- the rest of the program prints the same addresses:\n
continue
