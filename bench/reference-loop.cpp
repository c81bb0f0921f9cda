// The yardstick for 05-try's summing loop: the same 2147483647 dependent 32-bit
// additions, one per pass, built for speed. The volatile addend keeps them additions.
#include <cstdint>
#include <cstdio>

int main()
{
    volatile std::uint32_t addend = 2147483647u;
    std::uint32_t sum = 0;
    for (int i = 0; i < 2147483647; i++)
        sum += addend;
    std::printf("%u\n", sum); // printed, so that the loop has a result to keep
    return 0;
}
