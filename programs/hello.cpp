// hello: one line of greeting.
#include <cstdio>

int main()
{
    std::puts("Hello, World");

    // A lost output (a full disk) must not exit 0. The flush writes what is still
    // buffered; a write that failed before it left no reason, only the error flag.
    if (std::fflush(stdout) != 0)
        std::perror("hello: write error");
    else if (std::ferror(stdout))
        std::fputs("hello: write error\n", stderr);
    else
        return 0;
    return 1;
}
