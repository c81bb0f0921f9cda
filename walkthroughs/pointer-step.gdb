# pointer-step under gdb: pointer + 1 moves by the size of what the pointer points to.
#   gdb -q -batch -x walkthroughs/pointer-step.gdb build/bin/pointer-step
# Stop at the first printf, where ptr and p are set.
python if not __import__('os').path.isfile('walkthroughs/line.py'): raise gdb.GdbError('No walkthroughs/line.py here: run the walk-through from the project folder, the one that holds walkthroughs/ and programs/ (cd there first).')
source walkthroughs/line.py
set $first_printf = $line("pointer-step.cpp", "\"ptr = %p")
break pointer-step.cpp:$first_printf
run

# ptr holds array's address, p holds string's. Clang's -Og build keeps no copy
# of ptr (and of p only for an instant): it passes the two addresses straight
# to printf, and gdb shows <optimized out>. So the steps are taken below from
# array and string themselves: each is its first element's address, of the
# same type as ptr or p.
echo \n--- ptr and p, as this build keeps them:\n
print ptr
print p

# The captions take their numbers from the program (sizeof), so that they stay
# true when the array's type changes.
printf "\n--- ptr + 1: a pointer to %d-bit words steps %d bytes, to the next word:\n", 8 * sizeof array[0], sizeof array[0]
print array + 1
print (char *) (array + 1) - (char *) array

echo \n--- p + 1: a pointer to chars steps 1 byte, to the next char:\n
print string + 1
print (string + 1) - string

printf "\n--- \"%s\" is %d bytes: its %d letters and the NUL that ends it:\n", string, sizeof string, sizeof string - 1
print sizeof string
eval "x/%dcb string", sizeof string

echo \n--- the program prints the same addresses:\n
continue
