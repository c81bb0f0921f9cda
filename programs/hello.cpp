// hello: one line of greeting.
#include <cerrno>
#include <cstdio>
#include <cstring>

// puts only fills a buffer; the flush tells whether the output reached its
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
    std::puts("Hello, World");
    return output_status("hello");
}
