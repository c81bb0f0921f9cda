# addition under gdb: a call's arguments and its result, in registers.
#   gdb -q -batch -x walkthroughs/addition.gdb build/bin/addition
# On Linux and macOS (the System V calling convention) an int's first two
# arguments arrive in edi and esi and the result leaves in eax; on Windows x64,
# in ecx and edx, and also eax. Each breakpoint below shows its registers and
# lets the program go on.
break add
commands
  printf "\n--- at add's entry, a = %d in edi and b = %d in esi:\n", a, b
  info registers edi esi
  # main's frame, one up, is at the instruction after its call: where add
  # returns to. A breakpoint there shows what add returns.
  up-silently
  tbreak *$pc
  commands
    echo \n--- back in main, add's result in eax:\n
    info registers eax
    continue
  end
  continue
end
# printf takes the format in rdi and the three numbers in esi, edx and ecx.
# (silent: the stop is in the C library, whose sources are not installed.)
break printf
commands
  silent
  echo \n--- at printf's entry, the two numbers and their sum in esi, edx and ecx:\n
  info registers esi edx ecx
  continue
end
# In Clang's default build (-Og, which Clang takes as -O1) main never calls
# add: Clang adds 3 and 4 itself and passes 7 to printf, so only printf's
# breakpoint stops. The Debug build (-O0) makes the call.
run
