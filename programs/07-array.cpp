// 07-array: a global array changed in place, each element printed after its store.
#include <cerrno>
#include <cstdio>
#include <cstring>

long long array[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

void func()
{
    array[0] = -1;
    for (long long i = 0; i < 10; i++) {
        array[i] = array[i] + 5;
        std::printf("array[%lld] = %lld\n", i, array[i]);
    }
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
    return output_status("07-array");
}
