// 05-try: a number read from a line, echoed in hex, and checked by a loop of additions.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The value the sum must reach: a setting, read further below (after the lesson).
extern std::uint32_t expected;

int readint()
{
    char buf[63];
    bool got = std::fgets(buf, 63, stdin) != nullptr;
    // The number comes from the first 62 characters alone. The rest of a longer
    // line is read and dropped, so that it does not reach whoever reads next (at
    // a terminal, the shell, which would run it as a command).
    if (got && std::strchr(buf, '\n') == nullptr && !std::feof(stdin)) {
        int c;
        do
            c = std::getchar();
        while (c != '\n' && c != EOF);
    }
    if (std::ferror(stdin)) { // a failed read is not an empty line
        std::perror("05-try: read error");
        std::exit(1);
    }
    if (!got)
        return 0; // end of input before any character: buf holds nothing to read

    // Like atoi, but where atoi's result is undefined (beyond int's range) this
    // saturates: strtoll at long long's limits, the clamp below at int's.
    long long number = std::strtoll(buf, nullptr, 10);
    if (number > INT_MAX)
        return INT_MAX;
    if (number < INT_MIN)
        return INT_MIN;
    return static_cast<int>(number);
}

void check_password(int input)
{
    // unsigned, so that the sum wraps modulo 2^32: a signed overflow is undefined.
    // volatile, so that every pass reads the addend and adds it: otherwise the
    // compiler may replace the loop by one multiplication or add several at once.
    volatile std::uint32_t addend = static_cast<std::uint32_t>(input);
    std::uint32_t sum = 0;
    for (int i = 0; i < input; i++)
        sum += addend;

    std::printf("So, your input is 0x%x...\n", static_cast<unsigned>(input));
    if (sum == expected)
        std::puts("Good password!");
    else
        std::puts("Nope");
}

// The value the sum must reach: TRY_EXPECTED, given as text. The build sets it
// (CMake's TRY_EXPECTED, by default 1787569, which is 1337 squared), and the
// environment variable TRY_EXPECTED overrides it when the program runs, unless
// the build defines TRY_NO_ENVIRONMENT (the challenge build: the build's value
// alone). One function, read_setting below, reads both: the build's while it is
// compiled.
#ifndef TRY_EXPECTED
#define TRY_EXPECTED "1787569"
#endif
#define SETTING_RULE                                                                               \
    "it takes a 32-bit number: decimal from -2147483648 to 4294967295, or 0x and 1 to 8 "          \
    "hex digits"

constexpr int digit_value(char c, bool hex)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (hex && c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (hex && c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

constexpr std::uint64_t saturated(std::uint64_t number)
{
    return number > 4294967295u ? 4294967296u : number;
}

// Reads a TRY_EXPECTED text into value: decimal from -2147483648 to 4294967295,
// or 0x and 1 to 8 hex digits. Returns what is wrong with it, if anything.
constexpr const char *read_setting(const char *text, std::uint32_t &value)
{
    if (*text == '\0')
        return "is empty";
    bool hex = text[0] == '0' && text[1] == 'x';
    bool negative = text[0] == '-';
    const char *digits = hex ? text + 2 : negative ? text + 1 : text;

    // A loop per base: times a constant, the compiler shifts and adds. (main,
    // into which it may inline this, must hold no multiplication: 05-try's sum
    // is formed by additions alone, and a test looks for any.) Past 2^32 the
    // number stays there: out of range, however many digits follow.
    std::uint64_t number = 0;
    int count = 0;
    if (hex)
        for (; digit_value(digits[count], true) >= 0; count++)
            number = saturated(number * 16 +
                               static_cast<std::uint64_t>(digit_value(digits[count], true)));
    else
        for (; digit_value(digits[count], false) >= 0; count++)
            number = saturated(number * 10 +
                               static_cast<std::uint64_t>(digit_value(digits[count], false)));
    if (count == 0)
        return "is not a number";
    if (digits[count] != '\0')
        return "has characters after the number";
    if (hex && count > 8)
        return "has more than 8 hex digits";
    if (number > (negative ? 2147483648u : 4294967295u))
        return "is out of range";
    value = static_cast<std::uint32_t>(negative ? 0 - number : number);
    return nullptr;
}

constexpr bool setting_is_good(const char *text)
{
    std::uint32_t value = 0;
    return read_setting(text, value) == nullptr;
}

constexpr std::uint32_t setting_value(const char *text)
{
    std::uint32_t value = 0;
    read_setting(text, value);
    return value;
}

static_assert(setting_is_good(TRY_EXPECTED),
              "TRY_EXPECTED: " SETTING_RULE ". Configure again with a valid value "
              "(-D TRY_EXPECTED=1787569 is the default), or start afresh (cmake --fresh).");
std::uint32_t expected = setting_value(TRY_EXPECTED);

#ifndef TRY_NO_ENVIRONMENT
#ifdef _WIN32
// Windows keeps the environment in UTF-16, and getenv sees it converted to the
// code page with a "best fit" that turns some characters into ASCII ones (a
// full-width 1 into 1). Read it as stored; any other character stays one that
// no number holds.
const char *environment_setting()
{
    static char text[32768]; // a variable holds at most 32767 characters
    const wchar_t *wide = _wgetenv(L"TRY_EXPECTED");
    if (wide == nullptr)
        return nullptr;
    std::size_t n = 0;
    for (; wide[n] != L'\0' && n < sizeof text - 1; n++)
        text[n] = wide[n] < 0x80 ? static_cast<char>(wide[n]) : '?';
    text[n] = '\0';
    return text;
}
#else
const char *environment_setting()
{
    return std::getenv("TRY_EXPECTED");
}
#endif
#endif

int main()
{
#ifndef TRY_NO_ENVIRONMENT
    if (const char *text = environment_setting()) {
        if (const char *wrong = read_setting(text, expected)) {
            std::fprintf(stderr, "05-try: TRY_EXPECTED %s; " SETTING_RULE "\n", wrong);
            return 2;
        }
    }
#endif
    std::printf("Input password: ");
    std::fflush(stdout); // the prompt must show before the program waits for the line
    check_password(readint());

    // A lost output (a full disk) must not exit 0. The flush writes what is still
    // buffered; a write that failed before it left no reason, only the error flag.
    if (std::fflush(stdout) != 0)
        std::perror("05-try: write error");
    else if (std::ferror(stdout))
        std::fputs("05-try: write error\n", stderr);
    else
        return 0;
    return 1;
}
