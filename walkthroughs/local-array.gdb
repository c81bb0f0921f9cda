# local-array under gdb: where a function's local variables live.
#   gdb -q -batch -x walkthroughs/local-array.gdb build/bin/local-array
# Stop in func once x is set, before its first printf.
break local-array.cpp:9
run

echo \n--- x, a local array, is in func's frame on the stack:\n
print x
print &x
print $sp
echo bytes from the stack pointer to x: 
print (char *) &x - (char *) $sp

echo \n--- for comparison, a global (the C library's stdout) and func's own code:\n
print &stdout
print &func

# value is 5 and never changes, so the compiler needs no memory for it: it adds
# 9 at compile time and passes the constant 14 to printf. In an optimizing build
# (the default one, -Og) the debug info says "constant"; in Debug (-O0) every
# local gets a stack slot, and value is stored there too.
echo \n--- value, and where the debug info says it is:\n
print value
info address value
info address x

continue
