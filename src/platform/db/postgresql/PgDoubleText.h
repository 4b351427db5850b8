// A double's text exactly as the server writes it when it writes doubles
// in their shortest form (from version 12 on, with extra_float_digits above
// 0): so that a value read in COPY's binary form gives the text that the
// text form would.
#pragma once

// The fewest significant digits that lie strictly between the double's
// neighbours' midpoints (never on one, which some readers would round
// either way), the closest such digits to the value; written plainly when
// the first digit's decimal exponent is from -4 to 14, else as d.ddde+XX
// (at least two exponent digits). "NaN", "Infinity", "-Infinity", "0" and
// "-0" as such. out has room for kPgDoubleTextSize bytes; returns the end of
// the text (no NUL is written).
inline constexpr int kPgDoubleTextSize = 32;
char* PgDoubleText(double value, char* out);
