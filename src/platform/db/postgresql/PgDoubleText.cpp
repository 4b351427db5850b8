#include "PgDoubleText.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace {

// A decimal number: digits (at most 17 of them) times ten to exponent.
struct CDecimal {
    uint64_t digits = 0;
    int count = 0;     // how many digits were written
    int exponent = 0;  // of the last digit
};

// The decimal that std::to_chars writes in scientific form: d[.ddd]e±X.
CDecimal ParseScientific(const char* text, const char* end) {
    CDecimal decimal;
    const char* p = text;
    for (; p < end && *p != 'e'; ++p) {
        if (*p == '.') continue;
        decimal.digits = decimal.digits * 10 + static_cast<uint64_t>(*p - '0');
        ++decimal.count;
    }
    int exponent = 0;
    std::from_chars(p + 1 + (p[1] == '+'), end, exponent);
    decimal.exponent = exponent - (decimal.count - 1);
    return decimal;
}

// Whether decimal equals odd * 2^power exactly (odd below 2^56). Only small
// exponents can: 5^25 is past every odd mantissa and every 17 digits.
bool EqualsBinary(const CDecimal& decimal, uint64_t odd, int power) {
    uint64_t digits = decimal.digits;
    if (digits == 0) return false;
    const int twos = std::countr_zero(digits);
    digits >>= twos;
    const int exponent = decimal.exponent;
    if (exponent > 24 || exponent < -24 || twos + exponent != power) return false;
    unsigned __int128 fives = 1;
    for (int i = 0; i < std::abs(exponent); ++i) fives *= 5;
    return exponent >= 0 ? digits * fives == odd : digits == odd * fives;
}

// A positive finite double as mantissa * 2^power, and the midpoints between
// it and its neighbours, each as odd * 2^power.
struct CBounds {
    uint64_t lowOdd, highOdd;
    int lowPower, highPower;
};

CBounds BoundsOf(double value) {
    const uint64_t bits = std::bit_cast<uint64_t>(value);
    const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
    const int biased = static_cast<int>(bits >> 52) & 0x7FF;
    const uint64_t mantissa = biased == 0 ? fraction : fraction | (uint64_t{1} << 52);
    const int power = (biased == 0 ? 1 : biased) - 1075;
    CBounds bounds{2 * mantissa - 1, 2 * mantissa + 1, power - 1, power - 1};
    // Below a power of two the neighbour is half as far.
    if (fraction == 0 && biased > 1) {
        bounds.lowOdd = 4 * mantissa - 1;
        bounds.lowPower = power - 2;
    }
    return bounds;
}

bool OnNeitherMidpoint(const CDecimal& decimal, const CBounds& bounds) {
    return !EqualsBinary(decimal, bounds.lowOdd, bounds.lowPower) &&
           !EqualsBinary(decimal, bounds.highOdd, bounds.highPower);
}

// Whether decimal reads back as value and lies on neither midpoint.
bool StrictlyInside(const CDecimal& decimal, double value, const CBounds& bounds) {
    if (!OnNeitherMidpoint(decimal, bounds)) return false;
    char text[40];
    char* p = std::to_chars(text, text + 24, decimal.digits).ptr;
    *p++ = 'e';
    p = std::to_chars(p, text + sizeof text - 1, decimal.exponent).ptr;
    *p = '\0';
    return std::strtod(text, nullptr) == value;
}

// decimal := the decimal of the fewest digits after the point, at most
// six, that reads back as value (below 1e9, where those decimals lie at
// least eight times the value's spacing apart, so that one at most is near
// enough); false when none does. Most values people store are such.
bool FindShortDecimal(double value, CDecimal& decimal) {
    static constexpr double kScales[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6};
    if (!(value < 1e9)) return false;
    for (int places = 0; places < 7; ++places) {
        // Both steps are exact or correctly rounded: the quotient is what
        // reading the decimal gives.
        const double digits = std::nearbyint(value * kScales[places]);
        if (digits / kScales[places] == value) {
            decimal.digits = static_cast<uint64_t>(digits);
            decimal.exponent = -places;
            return true;
        }
    }
    return false;
}

// The shortest decimal strictly inside value's rounding interval, the
// closest to value of its length (value positive and finite).
CDecimal ShortestInside(double value) {
    const CBounds bounds = BoundsOf(value);
    CDecimal decimal;
    if (FindShortDecimal(value, decimal) && OnNeitherMidpoint(decimal, bounds)) return decimal;
    char text[40];
    CDecimal shortest = ParseScientific(text, std::to_chars(text, text + sizeof text, value,
                                                            std::chars_format::scientific).ptr);
    // The shortest that may touch a midpoint (the usual rule) is nearly
    // always inside; where it is not, the same length's other candidate, or
    // more digits, correctly rounded.
    if (OnNeitherMidpoint(shortest, bounds)) return shortest;  // it reads back as value
    CDecimal other = shortest;
    other.digits += std::strtod(text, nullptr) < value ? 1 : -1;
    if (StrictlyInside(other, value, bounds)) return other;
    for (int count = shortest.count + 1; count < 17; ++count) {
        const char* end = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific, count - 1).ptr;
        const CDecimal candidate = ParseScientific(text, end);
        if (StrictlyInside(candidate, value, bounds)) return candidate;
    }
    return ParseScientific(text, std::to_chars(text, text + sizeof text, value, std::chars_format::scientific, 16).ptr);
}

}  // namespace

char* PgDoubleText(double value, char* out) {
    if (std::isnan(value)) return std::copy_n("NaN", 3, out);
    if (std::signbit(value)) *out++ = '-';
    value = std::fabs(value);
    if (std::isinf(value)) return std::copy_n("Infinity", 8, out);
    if (value == 0) return std::copy_n("0", 1, out);
    CDecimal decimal = ShortestInside(value);
    // Trailing zeros are the exponent's.
    while (decimal.digits % 10 == 0) {
        decimal.digits /= 10;
        ++decimal.exponent;
    }
    char digits[20];
    const int count = static_cast<int>(std::to_chars(digits, digits + sizeof digits, decimal.digits).ptr - digits);
    const int leading = decimal.exponent + count - 1;  // the first digit's exponent
    if (leading < -4 || leading >= 15) {
        *out++ = digits[0];
        if (count > 1) {
            *out++ = '.';
            out = std::copy_n(digits + 1, count - 1, out);
        }
        *out++ = 'e';
        *out++ = leading < 0 ? '-' : '+';
        const int magnitude = std::abs(leading);
        if (magnitude < 10) *out++ = '0';
        return std::to_chars(out, out + 4, magnitude).ptr;
    }
    if (leading < 0) {
        *out++ = '0';
        *out++ = '.';
        out = std::fill_n(out, -leading - 1, '0');
        return std::copy_n(digits, count, out);
    }
    if (leading + 1 >= count) {
        out = std::copy_n(digits, count, out);
        return std::fill_n(out, leading + 1 - count, '0');
    }
    out = std::copy_n(digits, leading + 1, out);
    *out++ = '.';
    return std::copy(digits + leading + 1, digits + count, out);
}
