// addition: a call of a two-argument function, its operands and its result.
#include <cerrno>
#include <cstdio>
#include <cstring>

int add(int a, int b)
{
    return a + b;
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
    std::printf("%d + %d = %d\n", 3, 4, add(3, 4));
    return output_status("addition");
}
