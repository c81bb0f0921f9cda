// 07-array: a global array changed in place, each element printed after its store.
#include <cstdio>

long long array[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

void func()
{
    array[0] = -1;
    for (long long i = 0; i < 10; i++) {
        array[i] = array[i] + 5;
        std::printf("array[%lld] = %lld\n", i, array[i]);
    }
}

int main()
{
    func();

    // A lost output (a full disk) must not exit 0. The flush writes what is still
    // buffered; a write that failed before it left no reason, only the error flag.
    if (std::fflush(stdout) != 0)
        std::perror("07-array: write error");
    else if (std::ferror(stdout))
        std::fputs("07-array: write error\n", stderr);
    else
        return 0;
    return 1;
}
