// 01-memory: where the elements of a global array lie in memory.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

std::uint64_t array[3] = {0x0123456789abcdef, 0xaabbccdd99887766, 0x1111222233445566};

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
    // "%p" takes a void *; its form (prefix, case, digits) is the platform's.
    std::printf("&array = %p\n", static_cast<void *>(array));
    for (int i = 0; i <= 2; i++)
        std::printf("&array[%d] = %p\n", i, static_cast<void *>(&array[i]));
    return output_status("01-memory");
}
