// 04-fib: a doubly recursive function whose result becomes the exit status.
int fib(int n)
{
    if (n < 3)
        return 1;
    return fib(n - 1) + fib(n - 2);
}

int main()
{
    return fib(5); // the exit status: 5
}
