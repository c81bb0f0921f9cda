// local-array: a local scalar and a local array, set up afresh on each call.
#include <cstdio>

void func()
{
    long long value = 5;
    long long x[3] = {2, 3, 4};

    std::printf("%lld\n", value + 9);
    for (long long i = 0; i < 3; i++)
        std::printf("x[%lld] = %lld\n", i, x[i]);
}

int main()
{
    func();

    // A lost output (a full disk) must not exit 0. The flush writes what is still
    // buffered; a write that failed before it left no reason, only the error flag.
    if (std::fflush(stdout) != 0)
        std::perror("local-array: write error");
    else if (std::ferror(stdout))
        std::fputs("local-array: write error\n", stderr);
    else
        return 0;
    return 1;
}
