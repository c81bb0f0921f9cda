// 01-memory: where the elements of a global array lie in memory.
#include <cstdint>
#include <cstdio>

std::uint64_t array[3] = {0x0123456789abcdef, 0xaabbccdd99887766, 0x1111222233445566};

int main()
{
    // "%p" takes a void *; its form (prefix, case, digits) is the platform's.
    std::printf("&array = %p\n", static_cast<void *>(array));
    for (int i = 0; i <= 2; i++)
        std::printf("&array[%d] = %p\n", i, static_cast<void *>(&array[i]));

    // A lost output (a full disk) must not exit 0. The flush writes what is still
    // buffered; a write that failed before it left no reason, only the error flag.
    if (std::fflush(stdout) != 0)
        std::perror("01-memory: write error");
    else if (std::ferror(stdout))
        std::fputs("01-memory: write error\n", stderr);
    else
        return 0;
    return 1;
}
