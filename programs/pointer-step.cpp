// pointer-step: adding 1 to a pointer moves it by the size of what it points to.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

std::uint64_t array[3] = {0x0123456789abcdef, 0xaabbccdd99887766, 0x1111222233445566};
char string[] = "Hello";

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
    std::uint64_t *ptr = array;
    char *p = string;

    std::printf("ptr = %p\n", static_cast<void *>(ptr));
    std::printf("ptr + 1 = %p\n", static_cast<void *>(ptr + 1)); // 8 bytes on: one 64-bit element
    std::printf("p = %p\n", static_cast<void *>(p));
    std::printf("p + 1 = %p\n", static_cast<void *>(p + 1)); // 1 byte on: one char
    return output_status("pointer-step");
}
