// local-array: a local scalar and a local array, set up afresh on each call.
#include <cerrno>
#include <cstdio>
#include <cstring>

void func()
{
    long long value = 5;
    long long x[3] = {2, 3, 4};

    std::printf("%lld\n", value + 9);
    for (long long i = 0; i < 3; i++)
        std::printf("x[%lld] = %lld\n", i, x[i]);
}

// printf only fills a buffer; the flush tells whether the output reached its
// destination (a full disk, say), and a lost output must not exit 0.
int output_status(const char *program)
{
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return 0;
    std::fprintf(stderr, "%s: write error: %s\n", program, std::strerror(errno));
    return 1;
}

int main()
{
    func();
    return output_status("local-array");
}
