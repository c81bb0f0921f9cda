// pointer-step: adding 1 to a pointer moves it by the size of what it points to.
#include <cstdint>
#include <cstdio>

std::uint64_t array[3] = {0x0123456789abcdef, 0xaabbccdd99887766, 0x1111222233445566};
char string[] = "Hello";

int main()
{
    std::uint64_t *ptr = array;
    char *p = string;

    std::printf("ptr = %p\n", static_cast<void *>(ptr));
    std::printf("ptr + 1 = %p\n", static_cast<void *>(ptr + 1)); // 8 bytes on: one 64-bit element
    std::printf("p = %p\n", static_cast<void *>(p));
    std::printf("p + 1 = %p\n", static_cast<void *>(p + 1)); // 1 byte on: one char

    // A lost output (a full disk) must not exit 0. The flush writes what is still
    // buffered; a write that failed before it left no reason, only the error flag.
    if (std::fflush(stdout) != 0)
        std::perror("pointer-step: write error");
    else if (std::ferror(stdout))
        std::fputs("pointer-step: write error\n", stderr);
    else
        return 0;
    return 1;
}
