// addition: a call of a two-argument function, its operands and its result.
#include <cstdio>

int add(int a, int b)
{
    return a + b;
}

int main()
{
    std::printf("%d + %d = %d\n", 3, 4, add(3, 4));

    // A lost output (a full disk) must not exit 0. The flush writes what is still
    // buffered; a write that failed before it left no reason, only the error flag.
    if (std::fflush(stdout) != 0)
        std::perror("addition: write error");
    else if (std::ferror(stdout))
        std::fputs("addition: write error\n", stderr);
    else
        return 0;
    return 1;
}
